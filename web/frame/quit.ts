/// Quitting from the page: the quit events of the tray, Ctrl+Q, the quit sequence (answer open
/// questions, end the sessions of resting agents, exit) and quit-when-finished with its waiting line.
import { setTakeQuit, takeRunning } from '../base/take';
import { host } from '../base/host';
import { projectsFolder } from '../base/paths';
import { cachedBoard, openProject, readBoard, type Board } from '../board/board';
import { sessionState } from '../events/state';
import { answerQueued, sendQueued } from '../proposals/questions';
import { realTimers, type Timers } from './timers';
import { engineNow } from './engineLoad';

const QUIT_ANSWER = 'Morvex was quit before this was answered.';
const QUIT = 'morvex://quit';
const QUIT_NOW = 'morvex://quit-now';
const QUIT_WHEN_FINISHED = 'morvex://quit-when-finished';
const CANCEL_QUIT = 'morvex://cancel-quit';
const MERGE_QUEUE = 'the merge queue';
const WHEN_FINISHED_EVERY_MS = 5000;
const NAME_LIMIT = 40;
const couldNotQuit = (e: unknown) => `Could not quit: ${String(e)}`;
const couldNotCheckAgents = (e: unknown) => `Could not check which agents are still working: ${String(e)}`;
const SHARED_SESSIONS = new Set(['morvex-actions', 'morvex-shell']);

/** "Quit waits on <name>" or "Quit waits on <name> and <n> more"; long names end in "…". */
export function waitingLine(names: string[]): string {
  const first = [...(names[0] ?? '')];
  const name = first.length > NAME_LIMIT ? first.slice(0, NAME_LIMIT - 1).join('') + '…' : first.join('');
  return names.length > 1 ? `Quit waits on ${name} and ${names.length - 1} more` : `Quit waits on ${name}`;
}

/** A card the window knows, on some project's board. */
interface KnownCard {
  project: string;
  title: string;
}

/** What quitting needs from other parts of the interface. */
export interface QuitParts {
  /** Every card of every board the window knows, by id. */
  knownCards(): Promise<Map<string, KnownCard>>;
  /** The session state derived from the card's log ("working", "idle", "gone", …); null when unknown. */
  sessionState(project: string, card: string): Promise<string | null>;
  /** Whether the merge queue is running. */
  mergeQueueRunning(): boolean;
  /** Titles of cards whose start is still running their repos' set-up commands. */
  settingUp(): string[];
  /** Shows a message as a notice. */
  notice(text: string): void;
  /** Whether the page runs on macOS (no Ctrl+Q there). */
  isMac(): boolean;
  /** Quitting began: the assistant's conversations read no line and send nothing more. */
  onQuit(): void;
  timers?: Timers;
}

async function boardsKnown(): Promise<[string, Board][]> {
  const seen = new Map<string, Board>();
  const open = openProject();
  const cached = open ? cachedBoard(open) : null;
  if (open && cached) seen.set(open, cached);
  const folder = await projectsFolder();
  for (const entry of await host().listFolder(folder)) {
    if (!entry.isDirectory || seen.has(entry.name)) continue;
    try {
      seen.set(entry.name, await readBoard(entry.name));
    } catch {
      // A board that cannot be read has no cards to end.
    }
  }
  return [...seen];
}

const defaultQuitParts: QuitParts = {
  async knownCards() {
    const cards = new Map<string, KnownCard>();
    for (const [project, board] of await boardsKnown())
      for (const c of board.tasks) if (!cards.has(c.id)) cards.set(c.id, { project, title: c.title });
    return cards;
  },
  // The log's own state: a waiting or blocked agent holds a question the person has not answered, so it is not resting.
  sessionState: async (project, card) => (await sessionState(card, project))?.state ?? null,
  // The queue runs only once the engine is in.
  mergeQueueRunning: () => engineNow()?.queueRunning() ?? false,
  settingUp: () => [],
  notice: (text) => console.error(text),
  isMac: () => typeof navigator !== 'undefined' && /Mac/.test(navigator.platform),
  onQuit: () => {},
};

const cardOf = (session: string) => (SHARED_SESSIONS.has(session) || !session.startsWith('morvex-') ? null : session.slice(7));
/** Only an idle or gone agent rests; one waiting on a prompt keeps its session like a working one. */
const resting = (state: string | null) => state === 'idle' || state === 'gone';

/** The page's quit flow. */
export class QuitFlow {
  private parts: QuitParts;
  private timers: Timers;
  private stopWaiting: (() => void) | null = null;
  private checking = false;
  private keyQuitting = false;
  private unlisten: (() => void)[] = [];

  constructor(parts: Partial<QuitParts> = {}) {
    this.parts = { ...defaultQuitParts, ...parts };
    this.timers = parts.timers ?? realTimers;
  }

  /** Whether quit-when-finished is on. */
  get waiting(): boolean {
    return this.stopWaiting !== null;
  }

  /** At page start: clears a stale waiting line, sends the open questions and listens to the tray. */
  async start(): Promise<void> {
    const h = host();
    // A take ends the app without asking once its recorder asks.
    if (takeRunning()) setTakeQuit(() => this.quit(false).catch((e) => this.parts.notice(couldNotQuit(e))));
    await h.invoke('quit_waiting', { waiting: null }).catch(() => {});
    await sendQueued().catch(() => {});
    const report = (p: Promise<void>) => p.catch((e) => this.parts.notice(couldNotQuit(e)));
    this.unlisten.push(
      await h.listen(QUIT, () => {
        void h.invoke('quit_heard').catch(() => {});
        void report(this.quit(true));
      }),
      await h.listen(QUIT_NOW, () => {
        void h.invoke('quit_heard').catch(() => {});
        void report(this.quit(false));
      }),
      await h.listen(QUIT_WHEN_FINISHED, () => this.whenFinished()),
      await h.listen(CANCEL_QUIT, () => void this.cancel()),
    );
  }

  /** Ctrl+Q or Meta+Q anywhere in the main window; answers whether the key was ours. */
  onKey(e: { key: string; ctrlKey: boolean; metaKey: boolean; repeat: boolean; preventDefault(): void }): boolean {
    if (this.parts.isMac() || e.key.toLowerCase() !== 'q' || !(e.ctrlKey || e.metaKey)) return false;
    e.preventDefault();
    if (e.repeat || this.keyQuitting) return true;
    this.keyQuitting = true;
    this.quit(true)
      .catch((err) => this.parts.notice(couldNotQuit(err)))
      .finally(() => (this.keyQuitting = false));
    return true;
  }

  /** The quit sequence; `ask` first asks whether agents are owned (never, on this platform). */
  async quit(ask: boolean): Promise<void> {
    const h = host();
    this.parts.onQuit();
    if (ask) await h.invoke<boolean>('owns_agents');
    await answerQueued(QUIT_ANSWER);
    await this.endRestingSessions().catch(() => {});
    await h.invoke('plugin:process|exit', { code: 0 });
  }

  /** The card sessions tmux holds whose card a board knows, with the state derived from its log. */
  private async cardSessions(): Promise<{ id: string; card: KnownCard; state: string | null }[]> {
    const sessions = await host().invoke<string[]>('list_sessions');
    const cards = await this.parts.knownCards();
    const out = [];
    for (const name of sessions) {
      const id = cardOf(name);
      const card = id ? cards.get(id) : undefined;
      if (id && card) out.push({ id, card, state: await this.parts.sessionState(card.project, id) });
    }
    return out;
  }

  private async endRestingSessions(): Promise<void> {
    for (const { id, state } of await this.cardSessions()) if (resting(state)) await host().invoke('kill_session', { task: id });
  }

  /** What quit still waits on: working cards, the merge queue, cards setting up. */
  async waitsOn(): Promise<string[]> {
    const names = (await this.cardSessions()).filter((s) => s.state === null || s.state === 'working').map((s) => s.card.title);
    if (this.parts.mergeQueueRunning()) names.push(MERGE_QUEUE);
    names.push(...this.parts.settingUp());
    return names;
  }

  /** Enters quit-when-finished: checks now and every 5 seconds. */
  whenFinished(): void {
    if (this.stopWaiting) return;
    this.stopWaiting = this.timers.every(WHEN_FINISHED_EVERY_MS, () => void this.tick());
    void this.tick();
  }

  /** Leaves quit-when-finished and clears the waiting line. */
  async cancel(): Promise<void> {
    this.stopWaiting?.();
    this.stopWaiting = null;
    await host()
      .invoke('quit_waiting', { waiting: null })
      .catch(() => {});
  }

  private async tick(): Promise<void> {
    if (this.checking || !this.stopWaiting) return;
    this.checking = true;
    try {
      const names = await this.waitsOn();
      if (!this.stopWaiting) return;
      if (names.length > 0) {
        await host().invoke('quit_waiting', { waiting: waitingLine(names) });
      } else {
        this.stopWaiting();
        this.stopWaiting = null;
        await this.quit(false).catch((e) => this.parts.notice(couldNotQuit(e)));
      }
    } catch (e) {
      this.parts.notice(couldNotCheckAgents(e));
    } finally {
      this.checking = false;
    }
  }

  /** Stops listening and the timer (the page unloads). */
  stop(): void {
    for (const u of this.unlisten.splice(0)) u();
    this.stopWaiting?.();
    this.stopWaiting = null;
  }
}
