// The page's file access and paths, over the shell's file and path plug-ins. Every path must lie in the
// calling window's file scope; a refusal rejects with "forbidden path: <path>". Bytes cross the bridge
// as Base64 text.
import type { FilePiece, FileText, RenameOptions, WatchOptions } from '../base/host';
import { Channel, invoke, invokeWithBody, listen } from './bridge';

/** One entry of a folder listing. */
export interface FolderEntry {
  name: string;
  isDirectory: boolean;
  isFile: boolean;
  isSymlink: boolean;
}

/** Options of a whole-file write. */
export interface WriteOptions {
  /** Permission bits of the file (set on a new file and on one that was there). */
  mode?: number;
  /** Append in one write instead of replacing the file. */
  append?: boolean;
  /** Replace the file whole or not at all (temporary file in the same folder, fsync, rename, folder fsync). */
  atomic?: boolean;
  /** Fail when a file is already there. */
  createNew?: boolean;
}

/** A path's metadata. */
export interface FileInfo {
  isFile: boolean;
  isDirectory: boolean;
  isSymlink: boolean;
  size: number;
  mtime: number;
  atime: number;
  readonly: boolean;
  mode: number;
}

// Chunks keep String.fromCharCode's argument list short for large files.
function toBase64(bytes: Uint8Array): string {
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

/** The bytes of Base64 text through `atob` and a byte loop: for engines without `Uint8Array.fromBase64`. */
export function bytesOfBase64(text: string): Uint8Array {
  const binary = atob(text);
  const out = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
  return out;
}

type NativeBase64 = { fromBase64?: (text: string) => Uint8Array };

// The engine's own decoder skips the binary string and the byte loop: a 4 MB file's read otherwise holds the window
// for most of its time.
function fromBase64(text: string): Uint8Array {
  const native = Uint8Array as unknown as NativeBase64;
  return native.fromBase64 ? native.fromBase64(text) : bytesOfBase64(text);
}

/** True when a file or folder exists at the path. */
export function fileExists(path: string): Promise<boolean> {
  return invoke<boolean>('plugin:fs|exists', { path });
}

/** The file's bytes decoded as UTF-8 (ill-formed bytes read as U+FFFD). */
export function readText(path: string): Promise<string> {
  return invoke<string>('plugin:fs|read_text_file', { path });
}

/** The file's bytes. */
export async function readBytes(path: string): Promise<Uint8Array> {
  return fromBase64(await invoke<string>('plugin:fs|read_file', { path }));
}

/** Up to `length` bytes of the file from `offset`, with its size and version. */
export async function readPiece(path: string, offset: number, length: number): Promise<FilePiece> {
  const got = await invoke<{ data: string; size: number; version: string }>('plugin:fs|read_range', { path, offset, length });
  return { bytes: fromBase64(got.data), size: got.size, version: got.version };
}

/** A path's metadata, following a symbolic link. */
export function fileInfo(path: string): Promise<FileInfo> {
  return invoke<FileInfo>('plugin:fs|stat', { path });
}

/** The file's size in bytes. */
export async function fileSize(path: string): Promise<number> {
  return (await fileInfo(path)).size;
}

/** Writes the text as UTF-8, replacing the file (atomically with `atomic`), or appends it in one write. */
export async function writeText(path: string, text: FileText, options: WriteOptions = {}): Promise<void> {
  await invokeWithBody('plugin:fs|write_text_file', { path, options }, 'data', text);
}

/** Appends the text in one write, creating the file when missing; lines first end a torn last line. */
export function appendText(path: string, text: string): Promise<void> {
  return writeText(path, text, { append: true });
}

/** Writes the bytes, creating or replacing the file. */
export async function writeBytes(path: string, bytes: Uint8Array, options: WriteOptions = {}): Promise<void> {
  await invoke('plugin:fs|write_file', { path, data: toBase64(bytes), options });
}

/** Removes the file (or an empty folder). */
export async function removeFile(path: string): Promise<void> {
  await invoke('plugin:fs|remove', { path });
}

/** Removes the file or the folder with everything in it; links are unlinked, never followed. */
export async function removeTree(path: string): Promise<void> {
  await invoke('plugin:fs|remove', { path, options: { recursive: true } });
}

/** Renames the first path to the second, replacing a file there unless `noReplace` asks it to fail instead. */
export async function renameFile(from: string, to: string, options: RenameOptions = {}): Promise<void> {
  await invoke('plugin:fs|rename', { oldPath: from, newPath: to, options });
}

/** Copies the file, replacing a file at the target. */
export async function copyFile(from: string, to: string): Promise<void> {
  await invoke('plugin:fs|copy_file', { fromPath: from, toPath: to });
}

/**
 * Creates the folder; with `recursive` its missing parents too, and an existing folder is no error. With `within`
 * nothing is made unless that folder (the path itself or one above it) is there already.
 */
export async function makeFolder(path: string, recursive = false, within?: string): Promise<void> {
  await invoke('plugin:fs|mkdir', { path, options: within === undefined ? { recursive } : { recursive, within } });
}

/** The folder's entries, in the order the system gives them. */
export function listFolder(path: string): Promise<FolderEntry[]> {
  return invoke<FolderEntry[]>('plugin:fs|read_dir', { path });
}

/** The parts joined with "/" and normalised (no disk access). */
export function joinPath(...parts: string[]): Promise<string> {
  return invoke<string>('plugin:path|join', { paths: parts });
}

/** The operating system's temporary folder. */
export function tempFolder(): Promise<string> {
  return invoke<string>('plugin:path|resolve_directory', { directory: 'temp' });
}

/** The user's home folder. */
export function homeFolder(): Promise<string> {
  return invoke<string>('plugin:path|resolve_directory', { directory: 'home' });
}

export type { WatchOptions };

/**
 * Watches the paths; after a burst of changes settles for `delayMs`, calls `onChange` once with the
 * changed paths. Answers the function that stops the watch. Watches end with their page.
 */
export async function watchPaths(
  paths: string | string[],
  onChange: (changed: string[]) => void,
  options: WatchOptions,
): Promise<() => Promise<void>> {
  const channel = new Channel<{ paths: string[] }>((m) => onChange(m.paths), { keep: true });
  let rid: number;
  try {
    rid = await invoke<number>('plugin:fs|watch', {
      paths: Array.isArray(paths) ? paths : [paths],
      options: { delayMs: options.delayMs, recursive: options.recursive ?? false, leading: options.leading ?? false },
      onEvent: channel,
    });
  } catch (err) {
    channel.close();
    throw err;
  }
  return async () => {
    channel.close();
    await invoke('plugin:resources|close', { rid });
  };
}

/** Subscribes the handler to the native side's events of that name; answers the unsubscribe function. */
export function listenNative<T = unknown>(event: string, handler: (payload: T) => void): () => void {
  return listen<T>(event, handler);
}
