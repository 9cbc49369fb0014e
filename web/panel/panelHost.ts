/// The main window's side of the file-a-task panel: the global shortcut, the openings it sends, and filing what
/// the panel hands back.
import { service } from '../base/service';
import { host } from '../base/host';
import { setPanelSize } from '../base/settings';
import { windowState } from '../board/windowState';
import { projectById } from '../project/project';
import { store, type Store } from '../base/store';
import { errorText, notify } from '../ui/notices';
import {
  PANEL_AGAIN,
  PANEL_BOARD,
  PANEL_FILE,
  PANEL_GONE,
  PANEL_OPEN,
  PANEL_PROJECT,
  PANEL_READY,
  PANEL_SIZED,
  PANEL_WROTE,
  type PanelAgent,
  type PanelFiling,
  type PanelOpening,
  type PanelWrote,
  type Size,
} from './panelProtocol';
import { shortcutDisplay } from '../ui/shortcut';

const OPEN_FAILED = (e: string) => `Could not open the capture panel: ${e}`;
const SIZE_FAILED = (e: string) => `Could not remember the capture panel's size: ${e}`;
const BOARD_FAILED = (e: string) => `Could not bring the board back: ${e}`;
export const PROJECT_GONE = 'That project is gone, so there is nowhere to file this.';
const FILE_FAILED = (e: string) => `Could not file the task: ${e}`;
const START_FAILED = (e: string) => `Could not start the task: ${e}`;
const takeFailed = (combination: string, e: string) =>
  `Could not take ${shortcutDisplay(combination)} for filing a task from anywhere: ${e}. Another app may already hold it.`;

/** What the panel needs of the rest of the window; the card editor and the slots bind theirs. */
interface PanelServices {
  /** Files the card; resolves once it is stored, with the start (when asked) still running in `started`. */
  fileNewCard(filing: PanelFiling): Promise<{ started?: Promise<void> }>;
  slotsFree(): boolean;
  defaultAgent(): string;
  /** The agents the panel's picker offers, with their model lists and default models. */
  agentChoices(): Promise<PanelAgent[]>;
  branchesOf(projectId: string): Record<string, string[]>;
  /** The window's panel settings: the size it remembers and the shortcut, followed as they change. */
  settings: Pick<Store<PanelSettings>, 'get' | 'subscribe'>;
  rememberSize(size: Size): void;
}

interface PanelSettings {
  panelSize: Size | null;
  shortcut: { combination: string; on: boolean };
}

/** The window's side of the panel: filing throws until the window binds it; the rest has a harmless answer. */
export const panelService = service<PanelServices>('panelServices', {
  slotsFree: () => true,
  defaultAgent: () => 'claude',
  agentChoices: async () => [],
  branchesOf: () => ({}),
  // Until the window binds its settings, no shortcut is taken.
  settings: store<PanelSettings>({ panelSize: null, shortcut: { combination: '', on: false } }),
  rememberSize: () => {},
});
const services = () => panelService.get();

/** The shell operations the panel host uses; bound at boot. */
export interface PanelShell {
  panelOpen(size: Size | null): Promise<void>;
  panelClose(): Promise<void>;
  windowShow(): Promise<void>;
  register(combination: string, onPress: () => void): Promise<void>;
  unregister(combination: string): Promise<void>;
}

let panelUp = false;
let lastDecision: 'panel' | 'notice' | 'typing' = 'panel';

const emit = (event: string, payload: unknown) => host().invoke('plugin:event|emit', { event, payload });

/** A fresh opening for a project (the open one when none is named). */
export async function opening(projectId?: string): Promise<PanelOpening> {
  const size = services().settings.get().panelSize;
  const { tabs, openId } = windowState.get();
  const id = projectId ?? openId;
  const p = id ? projectById(id) : null;
  if (lastDecision === 'notice' || !p) return { mode: 'notice', size };
  return {
    mode: 'panel',
    size,
    taskId: crypto.randomUUID().slice(0, 8),
    project: p.name,
    projectId: p.id,
    projects: tabs.map((t) => ({ id: t, name: projectById(t)?.name ?? t })),
    repos: p.repos,
    branchesByRepo: p.id === openId ? services().branchesOf(p.id) : {},
    tickets: { ticketBranch: p.ticketBranch, ticketBranches: p.ticketBranches },
    slotsFree: services().slotsFree(),
    agent: services().defaultAgent(),
    agents: await services()
      .agentChoices()
      .catch(() => []),
  };
}

/** The shortcut was pressed. */
export async function shortcutPressed(shell: PanelShell): Promise<void> {
  const decision = panelUp ? 'typing' : windowState.get().openId ? 'panel' : 'notice';
  lastDecision = decision;
  try {
    await shell.panelOpen(services().settings.get().panelSize);
    if (decision === 'typing') await emit(PANEL_AGAIN, null);
  } catch (e) {
    notify(OPEN_FAILED(errorText(e)));
  }
}

async function file(filing: PanelFiling): Promise<PanelWrote> {
  if (!windowState.get().tabs.includes(filing.projectId)) return { error: PROJECT_GONE };
  let started: Promise<void> | undefined;
  try {
    ({ started } = await services().fileNewCard(filing));
  } catch (e) {
    return { error: FILE_FAILED(errorText(e)) };
  }
  started?.catch((e) => notify(START_FAILED(errorText(e)), { task: filing.taskId, card: filing.fields.title }));
  return {};
}

/** Follows the panel's events and keeps the shortcut registered as the settings say; answers the function that stops. */
export async function hostPanel(shell: PanelShell): Promise<() => void> {
  const h = host();
  const offs = await Promise.all([
    h.listen(PANEL_READY, () => {
      panelUp = true;
      void opening().then((o) => emit(PANEL_OPEN, o));
    }),
    h.listen<string>(PANEL_PROJECT, (id) => void opening(id).then((o) => emit(PANEL_OPEN, o))),
    h.listen<Size>(PANEL_SIZED, (size) => {
      services().rememberSize(size);
      setPanelSize(size).catch((e) => notify(SIZE_FAILED(errorText(e))));
    }),
    h.listen<PanelFiling>(PANEL_FILE, (filing) => void file(filing).then((answer) => emit(PANEL_WROTE, answer))),
    h.listen(PANEL_GONE, () => {
      panelUp = false;
    }),
    h.listen(PANEL_BOARD, () => {
      panelUp = false;
      shell
        .windowShow()
        .then(() => shell.panelClose())
        .catch((e) => notify(BOARD_FAILED(errorText(e))));
    }),
  ]);
  // The registration follows the setting; a registration that lands after the page moved on is undone.
  let held: string | null = null;
  let wanted: string | null = null;
  const follow = async () => {
    const { shortcut } = services().settings.get();
    const next = shortcut.on ? shortcut.combination : null;
    if (next === wanted) return;
    wanted = next;
    if (held) {
      const gone = held;
      held = null;
      await shell.unregister(gone).catch(() => {});
    }
    if (!next) return;
    try {
      await shell.register(next, () => void shortcutPressed(shell));
      if (wanted !== next) await shell.unregister(next).catch(() => {});
      else held = next;
    } catch (e) {
      if (wanted === next) notify(takeFailed(next, errorText(e)));
    }
  };
  const unsubscribe = services().settings.subscribe(() => void follow());
  await follow();
  return () => {
    unsubscribe();
    wanted = null;
    if (held) void shell.unregister(held).catch(() => {});
    for (const off of offs) off();
  };
}

/** Forgets the panel's memory (tests). */
export function resetPanelHost(): void {
  panelUp = false;
  lastDecision = 'panel';
}
