/// The frame's own state and rules: the notification and shortcut settings, the tray menu's ticks, the zoom, the
/// working-agent limit, the feedback mail and the legal pages.
import { service } from '../base/service';
import { host } from '../base/host';
import { store } from '../base/store';
import {
  getFileAnywhere,
  getMaxConcurrent,
  getNotify,
  getPanelSize,
  getZoom,
  setFileAnywhereOn,
  setMaxConcurrent,
  setNotify,
  setZoom,
  type PanelSize,
} from '../base/settings';
import { errorText, notify } from '../ui/notices';
import { syncMenus as syncTray } from './tray';
import { clampZoom, ZOOM_SAVE_FAILED, zoomStep } from './zoom';

const NOTIFY_SAVE_FAILED = (e: string) => `Could not save the notification setting: ${e}`;
const SHORTCUT_SAVE_FAILED = (e: string) => `Could not save the shortcut setting: ${e}`;
const FEEDBACK_FAILED = (e: string) => `Could not open a feedback draft: ${e}`;
export const LIMIT_SAVE_FAILED = (e: string) => `Could not save how many agents run at once: ${e}`;
export const LINK_FAILED = (e: string) => `Could not open link: ${e}`;
const FEEDBACK_SUBJECT = 'Morvex feedback';

/** The legal pages, in the dialog's order. */
export const LEGAL_PAGES = [
  { key: 'terms', label: 'Terms & EULA' },
  { key: 'refunds', label: 'Purchases & refunds' },
  { key: 'privacy', label: 'Privacy' },
  { key: 'notices', label: 'Third-party notices' },
] as const;
export type LegalKey = (typeof LEGAL_PAGES)[number]['key'];
export const isLegalKey = (k: unknown): k is LegalKey => LEGAL_PAGES.some((p) => p.key === k);
/** The DOM event any part of the page raises to open the legal dialog on a page. */
export const LEGAL_EVENT = 'morvex-legal';

/** One row of the agents list (the working-agent slots fill it). */
export interface AgentRow {
  project: string;
  projectName: string;
  card?: string;
  title: string;
  column?: string;
  /** Why the card needs the person, when it does. */
  reason?: string;
  working: boolean;
}

interface FrameState {
  notifying: boolean;
  shortcut: { combination: string; on: boolean };
  panelSize: PanelSize | null;
  zoom: number;
  limit: number;
  version: string | null;
  kind: string | null;
  update: 'idle' | 'checking' | 'current';
  menu: 'app' | 'projects' | 'agents' | null;
  agents: AgentRow[];
  /** Agents holding a working slot, over every project, turn and other instance. */
  working: number;
}

export const frame = store<FrameState>({
  notifying: true,
  shortcut: { combination: 'CommandOrControl+Alt+Shift+N', on: true },
  panelSize: null,
  zoom: 1,
  limit: 3,
  version: null,
  kind: null,
  update: 'idle',
  menu: null,
  agents: [],
  working: 0,
});
const patch = (p: Partial<FrameState>) => frame.set((s) => ({ ...s, ...p }));

/** What the frame reaches outside the page; bound at boot, replaced in tests. */
interface FrameIo {
  applyZoom(z: number): Promise<void>;
  openUrl(url: string): Promise<void>;
  /** The app menu's check of updates (the update flow shows its own results). */
  checkUpdate(): Promise<void>;
  /** Queued messages go out and waiting cards start after the limit changed. */
  afterLimit(): Promise<void>;
  supportAddress: string;
}

/** What the frame's presses reach outside it: bound at boot; the update check and the limit's refill throw until then. */
export const frameIoService = service<FrameIo>('frameIo', {
  applyZoom: async () => {},
  openUrl: (url) => host().openUrl(url),
  supportAddress: '',
});
const io = () => frameIoService.get();

async function quietly<T>(read: () => Promise<T>, fallback: T): Promise<T> {
  try {
    return await read();
  } catch {
    return fallback;
  }
}

/** The reads the frame needs at start-up; a failed read keeps its default. The zoom applies at once. */
export async function loadFrame(): Promise<void> {
  const s = frame.get();
  const zoom = clampZoom(await quietly(getZoom, 1));
  patch({
    notifying: await quietly(getNotify, s.notifying),
    shortcut: await quietly(getFileAnywhere, s.shortcut),
    panelSize: await quietly(getPanelSize, null),
    zoom,
    limit: await quietly(getMaxConcurrent, s.limit),
    version: await quietly(() => host().invoke<string>('plugin:app|version'), null),
    kind: await quietly(() => host().invoke<string | null>('bundle_kind'), null),
  });
  await io()
    .applyZoom(zoom)
    .catch(() => {});
  await syncMenus();
}

/** Keeps the tray menu's ticks in step with the settings. */
const syncMenus = () => syncTray((text) => notify(text));

/** Reads the two switches again after the tray changed them. */
export async function refreshSwitches(): Promise<void> {
  const s = frame.get();
  patch({ notifying: await quietly(getNotify, s.notifying), shortcut: await quietly(getFileAnywhere, s.shortcut) });
}

export async function flipNotify(): Promise<void> {
  const on = !frame.get().notifying;
  try {
    await setNotify(on);
    patch({ notifying: on });
    await syncMenus();
  } catch (e) {
    notify(NOTIFY_SAVE_FAILED(errorText(e)));
  }
}

export async function flipAnywhere(): Promise<void> {
  const { shortcut } = frame.get();
  try {
    await setFileAnywhereOn(!shortcut.on);
    patch({ shortcut: await getFileAnywhere() });
    await syncMenus();
  } catch (e) {
    notify(SHORTCUT_SAVE_FAILED(errorText(e)));
  }
}

export const rememberPanelSize = (size: PanelSize) => patch({ panelSize: size });

/** Control (or Command) with a zoom key; answers whether it acted. */
export function zoomKey(key: string): boolean {
  const next = zoomStep(frame.get().zoom, key);
  if (next === null) return false;
  patch({ zoom: next });
  void io()
    .applyZoom(next)
    .catch(() => {});
  void setZoom(next).catch((e) => notify(ZOOM_SAVE_FAILED(errorText(e))));
  return true;
}

/**
 * A new working-agent limit (never below 1): shown at once, saved to `active.json`, then queued messages go and waiting
 * cards start. Throws when it could not be saved, with the shown limit put back.
 */
export async function setLimit(n: number): Promise<void> {
  const limit = Math.max(1, Math.floor(n));
  const before = frame.get().limit;
  if (limit === before) return;
  patch({ limit });
  try {
    await setMaxConcurrent(limit);
  } catch (e) {
    if (frame.get().limit === limit) patch({ limit: before });
    throw new Error(LIMIT_SAVE_FAILED(errorText(e)));
  }
  await io().afterLimit();
}

/** The stepper: `setLimit`, its failure shown as a notice. */
export async function changeLimit(n: number): Promise<void> {
  try {
    await setLimit(n);
  } catch (e) {
    notify(errorText(e));
  }
}

export const setAgents = (agents: AgentRow[], working: number) => patch({ agents, working });
export const setMenu = (menu: FrameState['menu']) => patch({ menu });
/** Opens the drop-down, or closes it when it is the open one; only one is open at a time. */
export const toggleMenu = (menu: NonNullable<FrameState['menu']>) => frame.set((s) => ({ ...s, menu: s.menu === menu ? null : menu }));

/** The menu row's update check. */
export async function checkUpdates(): Promise<void> {
  try {
    await io().checkUpdate();
  } catch (e) {
    notify(errorText(e));
  }
}

/** The menu row follows the update flow's check: idle, checking, or just found nothing. */
export const showUpdateCheck = (update: FrameState['update']) => patch({ update });

interface MachineOs {
  name: string;
  version: string;
  arch: string;
}

/** The feedback mail's body lines, joined by CRLF. */
export function feedbackBody(version: string, os: MachineOs | null, kind: string | null | undefined): string {
  const system = os ? `${os.name} ${os.version} (${os.arch})` : 'unknown';
  const install = kind === undefined ? 'unknown' : (kind ?? 'unbundled');
  return ['What happened?', '', `Version: ${version}`, `System: ${system}`, `Install: ${install}`].join('\r\n');
}

/** The mailto address of the feedback mail. */
export function feedbackUrl(address: string, body: string): string {
  return `mailto:${address}?subject=${encodeURIComponent(FEEDBACK_SUBJECT)}&body=${encodeURIComponent(body)}`;
}

/** Opens a feedback draft in the desktop's mail program. */
export async function sendFeedback(): Promise<void> {
  const h = host();
  const [version, os, kind] = await Promise.allSettled([
    h.invoke<string>('plugin:app|version'),
    h.invoke<MachineOs>('machine_os'),
    h.invoke<string | null>('bundle_kind'),
  ]);
  const body = feedbackBody(
    version.status === 'fulfilled' ? version.value : 'unknown',
    os.status === 'fulfilled' ? os.value : null,
    kind.status === 'fulfilled' ? kind.value : undefined,
  );
  try {
    await io().openUrl(feedbackUrl(io().supportAddress, body));
  } catch (e) {
    notify(FEEDBACK_FAILED(errorText(e)));
  }
}

/** Opens the legal dialog on a page from anywhere in the page. */
export function openLegal(key: string): void {
  window.dispatchEvent(new CustomEvent(LEGAL_EVENT, { detail: key }));
}

/** What a link inside a legal page does: open outside, switch the page, or follow inside the frame. */
export function legalLink(href: string): { open: string } | { page: LegalKey } | null {
  if (/^(https?:|mailto:)/i.test(href)) return { open: href };
  const m = /(?:^|\/)([a-z]+)\.html(?:[?#].*)?$/.exec(href);
  if (m && isLegalKey(m[1])) return { page: m[1] };
  return null;
}
