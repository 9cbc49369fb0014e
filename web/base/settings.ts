/// Application settings in `active.json`.
import { links } from './links';
import { jsonText, writeAtomic } from './atomicWrite';
import { readTextIfAny } from './host';
import { activePath, boardReadPath, listProjects, listProjectsWith } from './paths';

type Settings = Record<string, unknown>;

const DEFAULT_FILE_ANYWHERE = 'CommandOrControl+Alt+Shift+N';
const DEFAULT_MAX_CONCURRENT = 3;
/** The relay used when `relays` names none; a setting of the build, never written into the file. */
export const BUILT_IN_RELAY = links.relay;

// The file holds the remote-viewing room secret, so only its owner may read it.
const SETTINGS_MODE = 0o600;

// A window's start asks for the settings from a dozen places at once. While sharing is on they share one read, kept
// in step with this window's writes; a write still reads the file first, so a change made elsewhere is kept.
let sharing = false;
let shared: Promise<Settings> | null = null;

/** Turns the shared read on (for a window's start) or off (every read goes to the file again). */
export function shareSettings(on: boolean): void {
  sharing = on;
  shared = null;
}

/** The whole settings object; a missing file reads as empty, a corrupt one throws the parser's error. */
export async function readSettings(): Promise<Settings> {
  if (!sharing) return readSettingsFile();
  shared ??= readSettingsFile();
  // Callers change what they get: each gets its own copy.
  return structuredClone(await shared);
}

async function readSettingsFile(): Promise<Settings> {
  const path = activePath();
  // Read first: a card's start waits on this file, which is mostly there.
  const text = await readTextIfAny(path);
  if (text === null) return {};
  const value: unknown = JSON.parse(text);
  if (typeof value !== 'object' || value === null || Array.isArray(value)) {
    throw new Error(`${path} does not hold a JSON object.`);
  }
  return value as Settings;
}

async function writeSettings(settings: Settings): Promise<void> {
  await writeAtomic(activePath(), jsonText(settings), { mode: SETTINGS_MODE });
  if (sharing) shared = Promise.resolve(structuredClone(settings));
}

/** Replaces one key (removes it for undefined), keeping every other key and its place. */
async function changeSetting(key: string, value: unknown): Promise<void> {
  const s = await readSettingsFile();
  if (value === undefined) delete s[key];
  else s[key] = value;
  await writeSettings(s);
}

const bool = (v: unknown, dflt: boolean) => (typeof v === 'boolean' ? v : dflt);

export async function getActiveProjectId(): Promise<string | null> {
  const v = (await readSettings()).activeProjectId;
  return typeof v === 'string' ? v : null;
}
export const setActiveProjectId = (id: string | null) => changeSetting('activeProjectId', id);

export async function getOpenProjectIds(): Promise<string[]> {
  const v = (await readSettings()).openProjectIds;
  return Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : [];
}
export const setOpenProjectIds = (ids: string[]) => changeSetting('openProjectIds', ids);

export async function getZoom(): Promise<number> {
  const v = (await readSettings()).zoom;
  return typeof v === 'number' && Number.isFinite(v) ? v : 1;
}
export const setZoom = (zoom: number) => changeSetting('zoom', zoom);

const positive = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v) && v > 0;

/**
 * The working-agent limit. Older boards kept it per project: with no limit in the file yet, the largest of theirs
 * (else 3) becomes the setting, so the scan runs once.
 */
export async function getMaxConcurrent(): Promise<number> {
  const stored = (await readSettings()).maxConcurrent;
  if (positive(stored)) return stored;
  // Start-up and the window's menu both ask at boot: one move serves every caller while it runs, rather than two
  // scans each writing the file.
  moving ??= moveLimit().finally(() => (moving = null));
  return moving;
}
let moving: Promise<number> | null = null;

async function moveLimit(): Promise<number> {
  // The boards are read side by side: the first start after the move waits on this scan.
  const limits = await listProjectsWith(async (id) => {
    try {
      const text = await readTextIfAny(boardReadPath(id));
      return text === null ? undefined : (JSON.parse(text) as { maxConcurrent?: unknown } | null)?.maxConcurrent;
    } catch {
      // An unreadable board has no limit to offer; the board view reports it when it opens.
      return undefined;
    }
  });
  const found = limits.reduce<number>((max, limit) => (positive(limit) && limit > max ? limit : max), 0);
  const limit = found || DEFAULT_MAX_CONCURRENT;
  await changeSetting('maxConcurrent', limit);
  return limit;
}
export const setMaxConcurrent = (n: number) => changeSetting('maxConcurrent', n);

export const getPassLevers = async () => bool((await readSettings()).passLevers, false);
export const setPassLevers = (on: boolean) => changeSetting('passLevers', on);

export const getNotify = async () => bool((await readSettings()).notify, true);
export const setNotify = (on: boolean) => changeSetting('notify', on);

export interface PanelSize {
  width: number;
  height: number;
}
export async function getPanelSize(): Promise<PanelSize | null> {
  const v = (await readSettings()).panelSize as Partial<PanelSize> | null | undefined;
  return v && typeof v === 'object' && typeof v.width === 'number' && typeof v.height === 'number' ? { width: v.width, height: v.height } : null;
}
export const setPanelSize = (size: PanelSize | null) => changeSetting('panelSize', size);

/** The global file-a-task shortcut: its key combination and whether it is on. */
export async function getFileAnywhere(): Promise<{ combination: string; on: boolean }> {
  const s = await readSettings();
  const combo = typeof s.fileAnywhere === 'string' ? s.fileAnywhere : undefined;
  return { combination: combo || DEFAULT_FILE_ANYWHERE, on: combo !== '' && s.fileAnywhereOff !== true };
}

/** Switches the shortcut on or off; the combination itself is only ever edited in the file. */
export async function setFileAnywhereOn(on: boolean): Promise<void> {
  const s = await readSettingsFile();
  if (on) {
    delete s.fileAnywhereOff;
    // An empty combination also means off; switching on falls back to the default one.
    if (s.fileAnywhere === '') delete s.fileAnywhere;
  } else {
    s.fileAnywhereOff = true;
  }
  await writeSettings(s);
}

export async function getRelays(): Promise<string[]> {
  const v = (await readSettings()).relays;
  const list = Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : [];
  return list.length > 0 ? list : [BUILT_IN_RELAY];
}

/** The remote-viewing room secret; made with `make` and stored on first use. */
export async function getRoomSecret(make: () => string): Promise<string> {
  const v = (await readSettings()).roomSecret;
  if (typeof v === 'string' && v !== '') return v;
  const secret = make();
  await changeSetting('roomSecret', secret);
  return secret;
}

/** The first-run question: true at most once, on the first call, and only while no project exists. */
export async function askIntroduced(): Promise<boolean> {
  if ((await readSettings()).introduced === true) return false;
  await changeSetting('introduced', true);
  return (await listProjects()).length === 0;
}
