/// The outside world as web logic sees it: files, native commands, events, the desktop opener, a clock and timers.
/// Production binds it over `web/shell`; unit tests bind it to real temp folders, integration tests to morvex-ctl.

/** One entry of a folder listing. */
export interface FolderEntry {
  name: string;
  isFile: boolean;
  isDirectory: boolean;
  isSymlink: boolean;
}

/** Options of a text write. */
export interface WriteOptions {
  /** Permission bits the file gets before any byte is written (a new file is created with them). */
  mode?: number;
  /** Replace the file whole or not at all: readers and a crash see the old text or the new, never half. */
  atomic?: boolean;
  /** Fail when a file is already there, so a name checked free is never written over. */
  createNew?: boolean;
  /** Add to the end of the file (creating it) instead of replacing it. */
  append?: boolean;
}

export interface RenameOptions {
  /** Fail when something is at the target already, so a name taken meanwhile is never written over. */
  noReplace?: boolean;
}

/**
 * A text to write: one string, or pieces written one after another, so a file of megabytes need not be built as one
 * string first. Pieces never split a surrogate pair.
 */
export type FileText = string | readonly string[];

/** The text as one string. */
export const joinedText = (text: FileText): string => (typeof text === 'string' ? text : text.join(''));

/** A piece of a file's bytes, with the file's size and a version that changes whenever the file is written. */
export interface FilePiece {
  bytes: Uint8Array;
  size: number;
  version: string;
}

/** Options of the desktop's open dialog. */
interface ChooseOptions {
  title?: string;
  multiple?: boolean;
  directory?: boolean;
}

/** Options of the save dialog: the proposed file, and the filters offered. */
export interface SaveOptions {
  defaultPath?: string;
  filters?: { name: string; extensions: string[] }[];
}

/** Options of a watch. */
export interface WatchOptions {
  /** Quiet time after the last change before a burst of changes is reported once. */
  delayMs: number;
  /** Also watch everything below a folder. */
  recursive?: boolean;
  /** A change after a quiet spell is reported at once; those of the next `delayMs` once at its end. */
  leading?: boolean;
}

/** How a command's answer may travel; the answer is the same either way. */
export interface InvokeOptions {
  /** Texts of the answer record the host may carry as raw bytes instead of JSON text (an answer of megabytes). */
  raw?: string[];
}

export interface Host {
  /** True when a file or folder exists at the path. */
  fileExists(path: string): Promise<boolean>;
  /** The file's bytes decoded as UTF-8; ill-formed bytes read as U+FFFD. */
  readText(path: string): Promise<string>;
  /** The file's bytes, exactly as stored. */
  readBytes(path: string): Promise<Uint8Array>;
  /** Up to `length` bytes from `offset`, none past the end; the size and version are the file's after the read. */
  readPiece(path: string, offset: number, length: number): Promise<FilePiece>;
  /** Writes the text whole, replacing the file. */
  writeText(path: string, text: FileText, options?: WriteOptions): Promise<void>;
  /**
   * Appends the text in one write, creating the file when missing. Lines (text ending in a newline) first end an
   * unterminated last line, which a writer killed mid-line left, so they are not glued to it.
   */
  appendText(path: string, text: string): Promise<void>;
  /**
   * Watches the paths; once a burst of changes has settled for `delayMs`, calls `onChange` with the changed paths.
   * Rejects when a path cannot be watched; answers the function that stops the watch.
   */
  watch(paths: string[], onChange: (changed: string[]) => void, options: WatchOptions): Promise<() => Promise<void>>;
  /** The file's size in bytes, following a symbolic link. */
  fileSize(path: string): Promise<number>;
  /**
   * Creates the folder; with `recursive` its missing parents too, and an existing folder is no error. With `within`
   * nothing is made unless that folder (the path itself or one above it) is there already.
   */
  makeFolder(path: string, recursive: boolean, within?: string): Promise<void>;
  /** Writes the bytes, replacing the file (or as the options say). */
  writeBytes(path: string, bytes: Uint8Array, options?: WriteOptions): Promise<void>;
  /** Copies a file, replacing a file at the target. */
  copyFile(from: string, to: string): Promise<void>;
  /** Renames a file or folder, replacing a file at the target; with `noReplace` it fails when the target exists. */
  renameFile(from: string, to: string, options?: RenameOptions): Promise<void>;
  /** Removes one file. */
  removeFile(path: string): Promise<void>;
  /** Removes a file or a folder with everything in it; links inside are unlinked, never followed. */
  removeTree(path: string): Promise<void>;
  /** The folder's entries in the order the system gives them. */
  listFolder(path: string): Promise<FolderEntry[]>;
  /** The user's home folder. */
  userHome(): Promise<string>;
  /** Calls a native command; rejects with its plain error sentence. */
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>, options?: InvokeOptions): Promise<T>;
  /** Subscribes to an event; resolves to the function that ends the subscription. */
  listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<() => void>;
  /** Hands a web address to the desktop's default program. */
  openUrl(url: string): Promise<void>;
  /** Opens the file with the desktop's default program. */
  openWithDefault(path: string): Promise<void>;
  /** The desktop's open dialog: the chosen path, a list when several may be chosen, or null when cancelled. */
  chooseFiles(options: ChooseOptions): Promise<string | string[] | null>;
  /** The desktop's save dialog: the chosen path, which the page may then write, or null when cancelled. */
  saveDialog(options: SaveOptions): Promise<string | null>;
  /** The operating system's temporary folder. */
  tempFolder(): Promise<string>;
  /** Shows the file in the desktop's file manager. */
  revealInFolder(path: string): Promise<void>;
  /** Whether this page's window has the keyboard focus. */
  focused(): Promise<boolean>;
  /** Milliseconds since the epoch. */
  now(): number;
  /** Calls `fn` once after `ms` milliseconds of the host's clock; answers the function that cancels it. */
  setTimer(ms: number, fn: () => void): () => void;
}

/**
 * What `read` answers for the path, or null when nothing is there. The read comes first and the existence check only
 * when it fails: one round trip where the path is there, as it mostly is, and a start waits on each. A path that is
 * there but cannot be read fails as the read failed.
 */
async function readIfAny<T>(path: string, read: (h: Host) => Promise<T>): Promise<T | null> {
  const h = host();
  try {
    return await read(h);
  } catch (e) {
    if (!(await h.fileExists(path))) return null;
    throw e;
  }
}
/** The file's text, or null when there is no file. */
export const readTextIfAny = (path: string) => readIfAny(path, (h) => h.readText(path));
/** The folder's entries, or null when there is no folder. */
export const listFolderIfAny = (path: string) => readIfAny(path, (h) => h.listFolder(path));

// What this run wrote, or found already holding the text it would write, by path: a later ask for the same text
// costs no round trip. Forgotten when a write fails, so the next ask tries again.
const kept = new Map<string, { text: string; done: Promise<void> }>();

/**
 * Makes the file hold the text, writing it only when it is missing or holds something else, and only once a run for
 * the same text. For files every start asks for and that seldom change (the agents' scripts): a running agent may be
 * reading one, and rewriting it in place for nothing would let it read a half-written file.
 */
export function writeKept(path: string, text: string): Promise<void> {
  const held = kept.get(path);
  if (held?.text === text) return held.done;
  const done = (async () => {
    const h = host();
    if ((await readTextIfAny(path).catch(() => null)) !== text) await h.writeText(path, text);
  })();
  const entry = { text, done };
  kept.set(path, entry);
  done.catch(() => {
    if (kept.get(path) === entry) kept.delete(path);
  });
  return done;
}

/**
 * An answer of the host that holds for the whole run (a program's path), asked once for each bound host and shared; a
 * failed ask is forgotten, so the next call asks again.
 */
export function askedOnce<T>(ask: () => Promise<T>): () => Promise<T> {
  let held: { host: Host; answer: Promise<T> } | null = null;
  return () => {
    const h = host();
    if (held?.host === h) return held.answer;
    const asking = { host: h, answer: ask() };
    held = asking;
    asking.answer.catch(() => held === asking && (held = null));
    return asking.answer;
  };
}

/** Resolves after `ms` milliseconds of the host's clock. */
export const sleep = (ms: number) => new Promise<void>((resolve) => host().setTimer(ms, resolve));

let bound: Host | null = null;

/** Binds the host for this window (once at boot, or per test). */
export function setHost(h: Host): void {
  bound = h;
  // A new host is a new run: what the last one wrote is not known to be there.
  kept.clear();
}

/** The host of this window. */
export function host(): Host {
  if (!bound) throw new Error('No host is bound.');
  return bound;
}
