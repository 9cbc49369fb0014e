/// Self-update as the page runs it: the start-up and daily checks, the app menu's and the tray's
/// checks, the update notice's state and the install with its progress.
import { host } from '../base/host';
import { realTimers, type Timers } from './timers';

/** An update the service offers, as the updater's check answers it. */
interface UpdateRecord {
  version: string;
  currentVersion?: string;
  date?: string;
  body?: string;
  rawJson?: unknown;
}

/** One progress message of `install_update`. */
export type Progress =
  { event: 'Started'; data: { contentLength: number | null } } | { event: 'Progress'; data: { chunkLength: number } } | { event: 'Finished' };

/** The app menu's check: idle, running, or just found nothing. */
type MenuCheck = '' | 'checking' | 'current';

interface UpdateState {
  known: UpdateRecord | null;
  running: string;
  kind: string | null;
  lastCheck: number | null;
  menu: MenuCheck;
  status: string;
}

const CHECK_EVERY_MS = 3_600_000;
const CHECK_SPACING_MS = 86_400_000;
const UP_TO_DATE_MS = 4000;

const DOWNLOADING = 'Downloading…';
const INSTALLING = 'Installing…';
const UP_TO_DATE = 'Up to date';
const CHECKING = 'Checking…';
const CHECK_ITEM = 'Check for updates…';
const UPDATE_TOAST = 'Update';
const RESTART_ANSWER = 'Morvex restarted for an update before this was answered.';
const downloadingPercent = (p: number) => `Downloading ${p}%`;
const couldNotCheck = (e: unknown) => `Could not check for an update: ${String(e)}`;
const couldNotInstall = (version: string, e: unknown) => `Could not install ${version}: ${String(e)}`;
const couldNotStart = (e: unknown) => `Could not start the update: ${String(e)}`;
const isOut = (version: string) => `Morvex ${version} is out.`;
const IS_CURRENT = 'Morvex is up to date.';
const DEB_NOTE = ' This copy came from the .deb, so it cannot replace itself.';
export const DOWNLOAD_BUTTON = 'Download the new one';
export const UPDATE_BUTTON = 'Update and restart';
export const noticeText = (s: UpdateState) => `Morvex ${s.known?.version ?? ''} is out. This is ${s.running}.` + (s.kind === 'deb' ? DEB_NOTE : '');

/** What the flow needs around it. */
export interface UpdateParts {
  /** A channel for `install_update`'s progress, passed as the `onEvent` argument. */
  channel(onMessage: (m: Progress) => void): unknown;
  /** Shows a message as a notice. */
  notice(text: string): void;
  /** Adds a toast with a title. */
  toast(title: string, text: string): void;
  /** Answers every queued question of the project assistant in every project with `text`. */
  answerQueued(text: string): Promise<void>;
  /** Restarts the app through the process plug-in. */
  restart(): Promise<void>;
  timers?: Timers;
}

/** The update state of one page, with listeners for the views. */
export class UpdateFlow {
  state: UpdateState = { known: null, running: '', kind: null, lastCheck: null, menu: '', status: '' };
  private listeners = new Set<(s: UpdateState) => void>();
  private stops: (() => void)[] = [];
  private timers: Timers;

  constructor(private parts: UpdateParts) {
    this.timers = parts.timers ?? realTimers;
  }

  /** Calls `fn` on every change; answers the unsubscriber. */
  subscribe(fn: (s: UpdateState) => void): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  private set(patch: Partial<UpdateState>): void {
    this.state = { ...this.state, ...patch };
    for (const fn of [...this.listeners]) fn(this.state);
  }

  /** Asks the updater; the answer becomes the known update and the time is recorded. */
  async check(): Promise<UpdateRecord | null> {
    const found = (await host().invoke<UpdateRecord | null>('plugin:updater|check')) ?? null;
    this.set({ known: found, lastCheck: host().now() });
    return found;
  }

  /** At start-up: the running version and package kind, a first silent check, then the hourly timer. */
  async boot(): Promise<void> {
    const [running, kind] = await Promise.all([
      host()
        .invoke<string>('plugin:app|version')
        .catch(() => ''),
      host()
        .invoke<string | null>('bundle_kind')
        .catch(() => null),
    ]);
    this.set({ running, kind });
    this.stops.push(this.timers.every(CHECK_EVERY_MS, () => void this.scheduled()));
    await this.check().catch(() => {});
  }

  /** The hourly tick: checks only when no install runs and a day has passed since the last check. */
  async scheduled(): Promise<void> {
    const { status, lastCheck } = this.state;
    if (status !== '') return;
    if (lastCheck !== null && host().now() - lastCheck < CHECK_SPACING_MS) return;
    await this.check().catch(() => {});
  }

  /** "Check for updates…" in the app menu. */
  async menuCheck(): Promise<void> {
    if (this.state.menu === 'checking') return;
    this.set({ menu: 'checking' });
    try {
      const found = await this.check();
      this.set({ menu: found ? '' : 'current' });
      if (!found)
        this.stops.push(
          this.timers.after(UP_TO_DATE_MS, () => {
            if (this.state.menu === 'current') this.set({ menu: '' });
          }),
        );
    } catch (e) {
      this.set({ menu: '' });
      this.parts.notice(couldNotCheck(e));
    }
  }

  /** The tray's "Check for updates…". */
  async trayCheck(): Promise<void> {
    try {
      const found = await this.check();
      this.parts.toast(UPDATE_TOAST, found ? isOut(found.version) : IS_CURRENT);
    } catch (e) {
      this.parts.notice(couldNotCheck(e));
    }
  }

  /** "Update and restart": download, check and install, then answer the queued questions and restart. */
  async install(): Promise<void> {
    const known = this.state.known;
    if (!known || this.state.status !== '') return;
    this.set({ status: DOWNLOADING });
    let total = 0;
    let received = 0;
    let installing: Promise<unknown>;
    try {
      const channel = this.parts.channel((m) => {
        if (m.event === 'Started') {
          total = m.data.contentLength ?? 0;
          this.set({ status: DOWNLOADING });
        } else if (m.event === 'Progress') {
          received += m.data.chunkLength;
          this.set({ status: total > 0 ? downloadingPercent(Math.round((received / total) * 100)) : DOWNLOADING });
        } else if (m.event === 'Finished') {
          this.set({ status: INSTALLING });
        }
      });
      installing = host().invoke('install_update', { onEvent: channel });
    } catch (e) {
      this.set({ status: '' });
      this.parts.notice(couldNotStart(e));
      return;
    }
    try {
      await installing;
    } catch (e) {
      this.set({ status: '' });
      this.parts.notice(couldNotInstall(known.version, e));
      return;
    }
    await this.parts.answerQueued(RESTART_ANSWER).catch(() => {});
    try {
      await this.parts.restart();
    } catch (e) {
      this.set({ status: '' });
      this.parts.notice(couldNotInstall(known.version, e));
    }
  }

  /** The label of the app menu's item. */
  menuLabel(): string {
    return this.state.menu === 'checking' ? CHECKING : this.state.menu === 'current' ? UP_TO_DATE : CHECK_ITEM;
  }

  /** Stops the timers (the page unloads). */
  stop(): void {
    for (const s of this.stops.splice(0)) s();
  }
}
