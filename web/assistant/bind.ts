/// What the project assistant adds to the window: the conversations behind the proposals' intake, the service that
/// asks the assistant a question, the questions settled on the way out, and the checkouts the git facts refresh
/// moves along. The frame calls `bindAssistant` once at start-up.
import { appendEvent } from '../events/log';
import { adapterOf } from '../agents/registry';
import { onBoardDrawn, openProject } from '../board/board';
import { assistantCheckoutService } from '../merge/gitFacts';
import { awaitAnswer, forgetAnswer, onQuestion, setShownTab, settleQuestion, type AskAnswer } from '../proposals/assistantLog';
import { projectById } from '../project/project';
import { conversationService } from '../proposals/proposals';
import { answerService } from '../proposals/questions';
import { activeTab, assistantAgentOf, boardChanged, conversationOf, existing, pumpAsks, send } from './conversations';
import { chatService } from './conversation';
import { refreshAssistantWorktrees } from './checkouts';
import { openDock } from './dock';
import { notice } from '../ui/notices';
import { assistant } from '../board/services/assistant';
import { errorMessage } from '../base/errors';

/** A question's id: eight hex digits, as every asker makes them. */
const newAskId = () => crypto.randomUUID().replaceAll('-', '').slice(0, 8);

/**
 * Files the text as the human's question to the project assistant (an "ask" line) and opens the dock, unless
 * `keepDock`: a view whose answers come back in place keeps its room.
 */
export async function askAssistant(project: string, text: string, keepDock = false): Promise<void> {
  await appendEvent('assistant', { type: 'ask', id: newAskId(), text }, project);
  if (!keepDock) await openDock(project, true);
}

/** Why the project's assistant cannot take a question: the project gone, or its agent runs no assistant. */
export function assistantRefusal(project: string): string | null {
  if (!projectById(project)) return `there is no project ${project}`;
  const agent = assistantAgentOf(project);
  try {
    if (adapterOf(agent).assistant) return null;
  } catch {
    // An agent this build does not know runs no assistant either.
  }
  return `${agent} runs no project assistant`;
}

/** Files the text as a question (an "ask" line, in a tab of its own with `newTab`); answers once that turn ends. */
export async function askAssistantForReply(project: string, text: string, newTab = false): Promise<AskAnswer> {
  const id = newAskId();
  const answered = awaitAnswer(id);
  try {
    await appendEvent('assistant', { type: 'ask', id, text, ...(newTab ? { newTab: true } : {}) }, project);
  } catch (e) {
    forgetAnswer(id);
    return { error: errorMessage(e) };
  }
  return answered;
}

let unbind: (() => void)[] = [];

/** Binds the assistant's conversations and its service; once per window. */
export function bindAssistant(): void {
  conversationService.bind({
    live: (project, tab) => existing(project, tab)?.turnRan ?? false,
    takeTyped: (project, tab) => {
      const c = existing(project, tab);
      if (!c) return false;
      const move = c.exempt === 'move';
      c.exempt = null;
      return move;
    },
    working: (project, tab) => existing(project, tab)?.state === 'working',
    send: (project, tab, text, from) => send(conversationOf(project, tab), text, undefined, from === 'morvex' ? 'morvex' : 'typed'),
  });
  assistant.bind({ askAssistant, assistantRefusal, askAssistantForReply });
  answerService.bind({ settle: settleQuestion });
  setShownTab(() => {
    const open = openProject();
    return open ? activeTab(open) : null;
  });
  assistantCheckoutService.bind({ refresh: refreshAssistantWorktrees });
  chatService.bind({ openDock: (project) => openDock(project, true), notice });
  for (const stop of unbind) stop();
  unbind = [onQuestion(pumpAsks), onBoardDrawn(boardChanged)];
}
