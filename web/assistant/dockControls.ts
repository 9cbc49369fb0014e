/// The dock's controls the frame reaches before the dock is drawn: opening and closing it (the board's `dockOpen`, or
/// the full-size flag while the card pane fills the window), its height and shown tab, and the remote-viewing room's
/// presses. Kept apart from the dock's rules so that the first screen does not load those.
import { store } from '../base/store';
import { service } from '../base/service';
import { boardOf, updateBoard } from '../board/board';
import { dockShownOpen, setDockOpen } from '../board/pane';

/** The dock's shown tab per project: the assistant, or a shell tab's number. */
export const dockTab = store<ReadonlyMap<string, 'assistant' | number>>(new Map());

export const showDockTab = (project: string, tab: 'assistant' | number) => dockTab.set((m) => new Map(m).set(project, tab));

/** Opens or closes the open project's dock. */
export async function openDock(project: string, open: boolean): Promise<void> {
  const b = await boardOf(project);
  await setDockOpen(project, typeof b.mode === 'string' ? b.mode : undefined, b.dockOpen, open, (o) =>
    updateBoard(project, (old) => ({ ...old, dockOpen: o })),
  );
}

/** Counts the times the key opened the dock: the chat takes the focus into its composer each time. */
export const composerFocus = store(0);

/** Cmd or Ctrl+J: opens a closed dock and closes an open one. */
export async function toggleDock(project: string): Promise<void> {
  const b = await boardOf(project);
  const open = !dockShownOpen(project, typeof b.mode === 'string' ? b.mode : undefined, b.dockOpen);
  await openDock(project, open);
  if (open) composerFocus.set((n) => n + 1);
}

/** The dock's key, Cmd or Ctrl+J without other modifiers. */
export const isDockKey = (k: { key: string; ctrlKey: boolean; metaKey: boolean; shiftKey: boolean; altKey: boolean }, mac: boolean) =>
  k.key.toLowerCase() === 'j' && (mac ? k.metaKey && !k.ctrlKey : k.ctrlKey && !k.metaKey) && !k.shiftKey && !k.altKey;

/** Stores the dock's height. */
export const storeDockHeight = (project: string, height: number) => updateBoard(project, (b) => ({ ...b, dockHeight: height }));

// ---- Remote viewing ----

export const REMOTE_TITLE = 'Show this chat in a browser, through a relay. Early access. Still in development.';
export const EARLY_ACCESS = 'Early access. Still in development.';
export const CONNECTING = 'connecting…';
export const LINK_TITLE = 'Open this in a browser';
export const viewingLine = (n: number, relay: string) => `${n} viewing · via ${relay} · the link renews itself`;

/** What the dock shows of the remote-viewing room; null while none runs. */
export interface RemoteShown {
  projectId: string;
  url: string | null;
  status: 'connecting' | 'open' | 'taken';
  problem: string | null;
  viewers: number;
  /** The host of the relay held, for the pairing line. */
  relay: string | null;
}

export const remoteShown = store<RemoteShown | null>(null);

/** The room's presses; start-up binds them to the remote-viewing module, loaded on the first "Remote". */
interface RemoteControls {
  start(project: string): Promise<void>;
  stop(): void;
  newLink(): void;
}

export const remoteControlService = service<RemoteControls>('remoteControls');
export const remoteControls = () => remoteControlService.get();

/** Whether the head offers "Stop remote": a room runs, or ended taken, for this project. */
export const remoteRuns = (shown: RemoteShown | null, project: string) => shown !== null && shown.projectId === project && shown.status !== 'taken';
