/// The sentences of the assistant's instructions that differ between the two agents that can be the assistant.

/** The sentences that differ between the two agents that can be the assistant. */
export interface AssistantPrompt {
  /** What the agent's tools are and who else reads the project's allowed tools. */
  tools: string;
  /** Why the agent cannot write, said after "You write no code." */
  noWrites: string;
  /** Whether a shell command counts as a read before a move. */
  shellRead: string;
}

export const CLAUDE_PROMPT: AssistantPrompt = {
  tools:
    "Your tools are Morvex's own, the read tools, the shell and the to-do list. The human's own MCP servers load into this session too, and every tool on them is denied unless the project names it in `assistantAllow`. That list is the project's allowed tools: a change to it reaches your next session, not this one. Others read it as well: a Claude Code card agent calls what it lists without asking, and a Claude Code prompt action may call what it lists and nothing else of the human's; Codex, Grok Build and Antigravity prompt actions do not read it. Name a server of the human's that needs a sign-in only when the request in front of you needs a tool on it.",
  noWrites: 'Edit, Write and NotebookEdit are denied.',
  shellRead: 'A `Bash` command is not a read, so use Read where it will do.',
};

export const CODEX_PROMPT: AssistantPrompt = {
  tools:
    "Your tools are Morvex's own and a shell the sandbox confines. The human's own MCP servers do not load here, and the project's `assistantAllow` list does not reach you. It reaches a Claude Code card agent, which calls what it lists without asking, and a Claude Code prompt action, which may call what it lists and nothing else of the human's.",
  noWrites: 'You run under `--sandbox read-only`, so every write fails.',
  shellRead: 'A shell command is a read.',
};
