/// The card engine as one module, loaded after the first board is drawn (./engineLoad.ts): the card log, slots and
/// sending, the merge queue, review, proposals, the action runner and the assistant. `bindEngine` registers their
/// handlers and services and starts following the card logs.
import { inChain } from '../base/chain';
import { openProject as shownProject } from '../board/board';
import { windowState } from '../board/windowState';
import { errorText, notify } from '../ui/notices';
import {
  bindAssistantLog,
  followAssistantLogs,
  registerLibraryWriter,
  logService,
  stopAssistantLogs,
  unfollowAssistantLog,
} from '../proposals/assistantLog';
import { showInFiles as showFileOf, writeRepoComment } from '../library/repoComments';
import { bindNoteLines } from '../library/cardNotes';
import { writeDocumentComment, writeDocumentReply } from '../library/documentComments';
import { bindAssistant } from '../assistant/bind';
import { bindCardFields } from '../proposals/proposals';
import { bindProjectProposals } from '../proposals/projectChanges';
import { bindReview } from '../review/review';
import { startCardEngine } from '../engine/cardLog';
import { unfollowProject as unfollowCardLogs } from '../engine/cardLogFollowers';
import { startMergeQueue } from '../merge/queue';
import { bindSending, sendBrief } from '../engine/send';
import { bindSlots } from '../engine/slots';
import { bindActions } from '../actions/bind';
import { bindSketches } from '../sketches/bind';
import { bindLibrary } from '../libraryView/bind';
import { bindDashboard } from '../dashboard/bind';
import { frame, setLimit } from './frame';
import type { EngineIo } from './engineLoad';

export { catchUp, settleRequest } from '../engine/cardLog';
export { followProject, stopFollowing } from '../engine/cardLogFollowers';
export { resync } from '../engine/tmuxSync';
export { cardWorks, limitChanged, slotsFree, workingCount } from '../engine/slots';
export { agentsList } from '../engine/agentsList';
export { bringBack, startCard } from '../engine/cardStartFlow';
export { queueRunning } from '../merge/queue';
export { dropAll, releaseChats, releaseIdleChats, stopChats } from '../assistant/conversations';
export { checkTabConversations } from '../assistant/tabConversations';
export { GrantControls, NoticeAsk } from '../actions/view/ActionButtons';
export { sendBrief };

const ENGINE_START_FAILED = (error: string) => `Could not start following the agents: ${error}`;
const ASSISTANT_LOG_FAILED = (error: string) => `Could not follow the assistant's log: ${error}`;

let stops: (() => void)[] = [];

/** Binds the engine's parts, once per window: its line handlers, services and the card logs' followers. */
export async function bindEngine(io: EngineIo): Promise<void> {
  bindSending();
  bindActions();
  bindAssistantLog();
  bindReview();
  bindCardFields();
  bindNoteLines();
  registerLibraryWriter('documentComment', writeDocumentComment);
  registerLibraryWriter('documentReply', writeDocumentReply);
  registerLibraryWriter('repoComment', writeRepoComment);
  bindSketches();
  bindLibrary();
  bindDashboard();
  logService.bind({ showFile: async (repo, path, line, endLine) => showInFiles(repo, path, line, endLine) });
  bindAssistant();
  logService.bind({ select: (card) => void io.selectCard(card) });
  stops.push(followTabsLogs());
  bindProjectProposals({ limit: () => frame.get().limit, setLimit, saved: () => io.showProjects() });
  try {
    await bindSlots();
    stops.push(await startCardEngine(io.onFocus));
  } catch (e) {
    notify(ENGINE_START_FAILED(errorText(e)));
  }
  stops.push(startMergeQueue());
}

/** Stops the followers `bindEngine` started (tests). */
export function unbindEngine(): void {
  for (const stop of stops.splice(0)) stop();
}

/** Hands Files mode the file an agent asked to show in the open project. */
function showInFiles(repo: string, path: string, line?: number, endLine?: number): void {
  const project = shownProject();
  if (project) showFileOf(project, repo, path, line, endLine);
}

/** Stops following a project's card, run and assistant logs: it is being deleted, and no follower may make a log again. */
export function unfollowProject(id: string): void {
  unfollowCardLogs(id);
  unfollowAssistantLog(id);
}

/** The assistant's log of every open tab is followed; a tab closed stops its follower. Answers the stop. */
function followTabsLogs(): () => void {
  let following = '';
  const follow = () => {
    const tabs = windowState.get().tabs;
    if (tabs.join('\n') === following) return;
    following = tabs.join('\n');
    void inChain('assistant-logs', () => followAssistantLogs(tabs)).catch((e) => notify(ASSISTANT_LOG_FAILED(errorText(e))));
  };
  const stop = windowState.subscribe(follow);
  follow();
  return () => {
    stop();
    stopAssistantLogs();
  };
}
