/// The project assistant's welcome in the first chat of the very first project.

export const ASSISTANT_INTRODUCTION = [
  'Welcome to Morvex. This board is your project: each card is a task for an agent.',
  '',
  'Cards move left to right. **Backlog** holds ideas, **Ready** holds work waiting for a free agent, and a card in **Development** has an agent working on it. When the agent is done the card comes to **Review**, where you read the changes and either send comments back or approve it.',
  '',
  'Every card works in its own copy of the repo (a git worktree on its own branch), so agents never step on each other or on your checkout.',
  '',
  '**Approved** cards join the merge queue and land on their base branch one at a time; **Done** cards have landed and their worktrees are cleaned up.',
  '',
  'Ask me to file cards, split a ticket, or explain what is waiting on you. Or press **Suggest a first card** below, and I’ll look at the repo and suggest one.',
].join('\n');
