/// The dock's presses on the assistant's chats: new, close, clear and rename a tab, answer or step a proposal, move a
/// card to its next step, and choose the assistant's agent and model.
import { host } from '../base/host';
import { assistantScratchFolder } from '../base/paths';
import { attachmentStore, type AttachmentStore } from '../ui/attachments';
import { assistantTabs, updateBoard, withTab, type Board } from '../board/board';
import { projectById, saveProject } from '../project/project';
import { youAllowed, type Proposal } from '../proposals/intake';
import { answerProposal, dockOf, moveFromPanel, pressProposal, proposalsChanged, stepProposal } from '../proposals/proposals';
import { openProposals } from '../proposals/assistantLog';
import { openEditor } from '../cardForm/taskTab';
import { activeTab, clear, close, conversationOf, existing, setActiveTab } from './conversations';
import { afterClose, newTabRecord, reusesActive, tabOf } from './dock';
import { openDock } from './dock';

const CLEARED = 'cleared';
const NOT_ALLOWED = 'Not allowed.';

const tabIds = (b: Board) => assistantTabs(b).map((t) => t.id);

/** "New conversation": a fresh tab, made active. */
export async function newConversation(project: string): Promise<string> {
  const t = newTabRecord(host().now());
  await updateBoard(project, (b) => withTab(b, t.id, () => t));
  setActiveTab(project, t.id);
  return t.id;
}

/** The new-chat counter (Ctrl+T, "New chat"): as "New conversation", but an untitled, empty active tab is kept. */
export async function newChat(project: string, board: Board): Promise<void> {
  const active = assistantTabs(board).find((t) => t.id === activeTab(project));
  const c = existing(project, activeTab(project));
  const empty = !c || (c.entries.length === 0 && c.intro === null && c.state !== 'working');
  if (!reusesActive(active, empty)) await newConversation(project);
  // The reused tab starts now: a tab never stamped would be filed under "Older".
  else if (active && typeof active.at !== 'string') {
    const at = new Date(host().now()).toISOString();
    await updateBoard(project, (b) => withTab(b, active.id, (t) => ({ ...t, at })));
  }
  await openDock(project, true);
}

/** Refuses the tab's open proposals, those of a card's action left alone. */
async function refuseTab(project: string, tab: string): Promise<void> {
  for (const p of openProposals(project)) if (p.task === undefined && tabOf(p) === tab) await answerProposal(project, p, false, CLEARED);
}

/** "Clear": the tab's proposals refused, its conversation started over. */
export async function clearChat(project: string, tab: string): Promise<void> {
  await refuseTab(project, tab);
  await clear(conversationOf(project, tab));
}

/** Closes a tab: proposals refused, the tab removed (the last one replaced by a fresh one), the conversation closed. */
export async function closeChat(project: string, tab: string): Promise<void> {
  await refuseTab(project, tab);
  let next: string | null = null;
  await updateBoard(project, (b) => {
    const ids = tabIds(b);
    next = afterClose(ids, tab);
    const assistant = { ...(b.assistant as Record<string, unknown> | undefined) };
    const tabs = assistantTabs(b).filter((t) => t.id !== tab);
    if (tabs.length === 0) {
      const fresh = newTabRecord(host().now());
      tabs.push(fresh);
      next = fresh.id;
    }
    return { ...b, assistant: { ...assistant, tabs } };
  });
  const c = existing(project, tab);
  if (next && activeTab(project) === tab) setActiveTab(project, next);
  if (c) await close(c);
}

/** A name typed over the old one: kept unless empty or unchanged; the tab counts as named by the human. */
export async function renameChat(project: string, tab: string, name: string): Promise<void> {
  const title = name.trim();
  await updateBoard(project, (b) => {
    const t = assistantTabs(b).find((x) => x.id === tab);
    if (!t || title === '' || title === t.title) return b;
    return withTab(b, tab, (old) => ({ ...old, title, named: 'human' }));
  });
}

/** "Yes" or "No" on a proposal card; the dock's echo is kept for the card. Answers the refusal or failure text, or null. */
export async function answerInDock(project: string, p: Proposal, ok: boolean, titleOf: (id: string) => string | undefined): Promise<string | null> {
  const refused = await pressProposal(project, p.id, ok);
  if (refused) return refused;
  const dock = dockOf(project);
  const failed = dock.problems.get(p.id);
  if (dock.open.get(p.id)) return failed ?? null;
  dock.echoes.set(p.id, ok ? youAllowed(p, titleOf) : NOT_ALLOWED);
  proposalsChanged();
  return null;
}

/** "Move to <column>" on a waiting card: that card alone; the last one accepts the proposal. */
export async function stepCard(project: string, p: Proposal, card: string, titleOf: (id: string) => string | undefined): Promise<void> {
  await stepProposal(project, p, card);
  const dock = dockOf(project);
  if (!dock.open.get(p.id) && !dock.echoes.has(p.id)) {
    dock.echoes.set(p.id, youAllowed(p, titleOf));
    proposalsChanged();
  }
}

/** A next-step press: the card moved as the step says. */
/** A next step's press; the Task tab's unsaved edits of that card are saved first, as the pane's own press does. */
export async function pressStep(project: string, card: string, to: string) {
  const editor = openEditor.get();
  if (editor?.project === project && editor.card === card) await editor.flush();
  return moveFromPanel(project, card, to);
}

/** The head's chooser: the project's `assistantAgent` and `assistantModel` (an empty model leaves the key out). */
export async function chooseAssistant(project: string, agent: string, model: string): Promise<void> {
  const record = projectById(project);
  if (!record) return;
  const { assistantModel: _old, ...rest } = record;
  await saveProject({ ...rest, assistantAgent: agent, ...(model !== '' ? { assistantModel: model } : {}) });
}

/** "Auto": the board's `assistant.auto`. */
export const setAuto = (project: string, on: boolean) =>
  updateBoard(project, (b) => ({ ...b, assistant: { ...(b.assistant as Record<string, unknown> | undefined), auto: on } }));

/** Each tab's pasted images, kept while the window lives so a switch of tabs loses none. */
const stores = new Map<string, AttachmentStore>();
export function attachmentsOf(project: string, tab: string): AttachmentStore {
  const k = `${project}\n${tab}`;
  let s = stores.get(k);
  if (!s) stores.set(k, (s = attachmentStore(() => assistantScratchFolder(project), k)));
  return s;
}
