/// Files the human keeps in the Library (`files/<name>`): their name rules, adding them from the open dialog or a
/// drop, renaming, removing, opening them with the desktop's program, and reading one for the viewer.
import { host } from '../base/host';
import { filesFolder, uploadPath } from '../base/paths';
import { collator } from './repo';
import { languageOf } from '../base/languages';

export const NEEDS_NAME = 'A file needs a name.';
export const NO_SLASH = 'A file name cannot hold a slash.';
export const NO_DOT = 'A file name cannot start with a dot.';
export const NO_CONTROL = 'A file name cannot hold a control character.';
export const TOO_LONG = 'A file name takes 255 bytes at most.';
export const TOO_BIG = 'Too big to draw here.';
export const NOT_TEXT = 'Not a text file.';
const PICK_TITLE = 'Add files to the Library';

/** 1 MiB: the most a table or text is drawn from. */
const VIEW_BYTES = 1048576;
const VIEW_LINES = 5000;
/** Pictures and PDFs above this are not read into the page: one message that big takes the window down. */
const DRAW_BYTES = 64 * 1048576;
/** Drops are written in pieces of this many bytes. */
const PIECE = 4 * 1048576;

/** The most bytes a file name takes on the file systems the Library lives on. */
const NAME_BYTES = 255;
// DEL and the line separators (NEL, U+2028, U+2029) break a name across lines wherever it is shown, as the controls do.
const BREAKING = new Set([0x7f, 0x85, 0x2028, 0x2029]);

/** The rule a file name breaks, or null. */
export function checkFileName(name: string): string | null {
  if (name.trim() === '') return NEEDS_NAME;
  if (name.includes('/') || name.includes('\\')) return NO_SLASH;
  if (name.startsWith('.')) return NO_DOT;
  for (const ch of name) if (ch.charCodeAt(0) < 32 || BREAKING.has(ch.charCodeAt(0))) return NO_CONTROL;
  if (new TextEncoder().encode(name).length > NAME_BYTES) return TOO_LONG;
  return null;
}

/** A name in the one form it is stored under (NFC), so names that look the same are the same name. */
const storedName = (name: string) => name.normalize('NFC');

/** The text after the last "." (lower-case) when that dot is not the first character. */
function extensionOf(name: string): string | null {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : null;
}

const PICTURES: Record<string, string> = {
  avif: 'image/avif',
  bmp: 'image/bmp',
  gif: 'image/gif',
  ico: 'image/x-icon',
  jpeg: 'image/jpeg',
  jpg: 'image/jpeg',
  png: 'image/png',
  svg: 'image/svg+xml',
  webp: 'image/webp',
};
const TEXTS = ['txt', 'text', 'log', 'csv', 'tsv', 'env', 'ini', 'conf', 'cfg'];

type FileKind = { kind: 'picture'; type: string } | { kind: 'pdf' } | { kind: 'table' } | { kind: 'text' } | { kind: 'other' };

export function fileKind(name: string): FileKind {
  const ext = extensionOf(name) ?? '';
  if (PICTURES[ext]) return { kind: 'picture', type: PICTURES[ext]! };
  if (ext === 'pdf') return { kind: 'pdf' };
  if (ext === 'csv' || ext === 'tsv') return { kind: 'table' };
  if (TEXTS.includes(ext) || languageOf(name)) return { kind: 'text' };
  return { kind: 'other' };
}

/** The name, or base-2.ext, base-3.ext… until no taken name equals it ignoring case and Unicode normal form. */
export function uniqueFileName(name: string, taken: Iterable<string>): string {
  const used = new Set([...taken].map((t) => storedName(t).toLowerCase()));
  if (!used.has(storedName(name).toLowerCase())) return name;
  const dot = name.lastIndexOf('.');
  const [base, ext] = dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, ''];
  for (let n = 2; ; n++) {
    const next = `${base}-${n}${ext}`;
    if (!used.has(storedName(next).toLowerCase())) return next;
  }
}

/** The folder's files (no folders, none hidden), by name. */
export async function listUploads(project: string): Promise<{ name: string; title: string }[]> {
  const entries = await host().listFolder(await filesFolder(project));
  return entries
    .filter((e) => !e.isDirectory && !e.name.startsWith('.'))
    .map((e) => e.name)
    .sort((a, b) => collator.compare(a, b))
    .map((name) => ({ name, title: name }));
}

export async function pickFilesToAdd(): Promise<string[]> {
  const chosen = await host().chooseFiles({ multiple: true, directory: false, title: PICK_TITLE });
  if (chosen === null) return [];
  return Array.isArray(chosen) ? chosen : [chosen];
}

const baseName = (path: string) => path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);

// The names in the folder now, with those the caller knew: a file put there since the list loaded keeps its name.
async function namesNow(project: string, known: Iterable<string>): Promise<string[]> {
  return [...known, ...(await listUploads(project)).map((u) => u.name)];
}

// Where a file is put together before it takes its name, so a copy cut short never shows under one; the app's start
// removes those a stop left.
const addingPath = (project: string) => uploadPath(project, `.adding-${crypto.randomUUID().slice(0, 8)}`);

/**
 * Fills a hidden file through `fill`, then gives it the first free name in one step that never replaces a file: the
 * name shows only once the whole file is there. A name taken meanwhile is skipped for the next free one. Answers the
 * name; on a failure the hidden file goes.
 */
async function place(project: string, original: string, taken: string[], fill: (path: string) => Promise<void>): Promise<string> {
  const hidden = await addingPath(project);
  try {
    await fill(hidden);
    for (;;) {
      const name = uniqueFileName(storedName(original), taken);
      const refused = checkFileName(name);
      if (refused) throw new Error(`${original}: ${refused}`);
      const path = await uploadPath(project, name);
      try {
        await host().renameFile(hidden, path, { noReplace: true });
        return name;
      } catch (e) {
        if (!(await host().fileExists(path))) throw e;
        taken.push(name);
      }
    }
  } catch (e) {
    await host()
      .removeFile(hidden)
      .catch(() => {});
    throw e;
  }
}

async function addEach<T>(
  project: string,
  sources: readonly T[],
  existing: Iterable<string>,
  nameOf: (s: T) => string,
  fill: (s: T, path: string) => Promise<void>,
): Promise<string[]> {
  const taken = await namesNow(project, existing);
  const added: string[] = [];
  for (const s of sources) {
    const original = nameOf(s);
    const refused = checkFileName(uniqueFileName(storedName(original), taken));
    if (refused) throw Object.assign(new Error(`${original}: ${refused}`), { added });
    let name: string;
    try {
      name = await place(project, original, taken, (path) => fill(s, path));
    } catch (e) {
      throw Object.assign(e instanceof Error ? e : new Error(String(e)), { added });
    }
    taken.push(name);
    added.push(name);
  }
  return added;
}

/** Copies the files into the Library; stops at the first refused name, keeping those added before (on the error as `added`). */
export function addFilesByPath(project: string, paths: readonly string[], existing: Iterable<string>): Promise<string[]> {
  return addEach(project, paths, existing, baseName, (from, to) => host().copyFile(from, to));
}

/** What a drop hands over: a name and the bytes, read piece by piece. */
export interface DroppedFile {
  name: string;
  size: number;
  slice(start: number, end: number): Promise<Uint8Array>;
}

/** Writes dropped files in pieces, each to a hidden file that takes its name once whole. */
export function addDroppedFiles(project: string, files: readonly DroppedFile[], existing: Iterable<string>): Promise<string[]> {
  return addEach(
    project,
    files,
    existing,
    (f) => f.name,
    async (f, to) => {
      await host().writeBytes(to, new Uint8Array(), { createNew: true });
      for (let at = 0; at < f.size; at += PIECE) await host().writeBytes(to, await f.slice(at, Math.min(f.size, at + PIECE)), { append: true });
    },
  );
}

/** Renames a file to the typed text (keeping the old extension when none is typed); answers the resulting name. */
export async function renameUpload(project: string, old: string, typed: string, existing: Iterable<string>): Promise<string> {
  let name = storedName(typed.trim());
  const refused = checkFileName(name);
  if (refused) throw new Error(refused);
  const ext = extensionOf(old);
  if (extensionOf(name) === null && ext !== null) name = `${name}.${ext}`;
  if (name === old) return old;
  const others = (await namesNow(project, existing)).filter((n) => n !== old);
  for (;;) {
    const next = uniqueFileName(name, others);
    const refused = checkFileName(next);
    if (refused) throw new Error(refused);
    const to = await uploadPath(project, next);
    // A file that took the name meanwhile is never replaced: the next free name is tried.
    try {
      await host().renameFile(await uploadPath(project, old), to, { noReplace: true });
      return next;
    } catch (e) {
      if (!(await host().fileExists(to))) throw e;
      others.push(next);
    }
  }
}

export async function removeUpload(project: string, name: string): Promise<void> {
  const path = await uploadPath(project, name);
  if (await host().fileExists(path)) await host().removeFile(path);
}

export async function openUpload(project: string, name: string): Promise<void> {
  await host().openWithDefault(await uploadPath(project, name));
}

const strict = new TextDecoder('utf-8', { fatal: true });

/** The text, or null when the bytes hold a zero byte or are not UTF-8. */
function decodeStrictText(bytes: Uint8Array): string | null {
  if (bytes.includes(0)) return null;
  try {
    return strict.decode(bytes);
  } catch {
    return null;
  }
}

/** CSV or TSV rows: quotes, doubled quotes, line breaks inside quotes; no trimming, no empty last row. */
export function parseDelimited(text: string, delimiter: string): string[][] {
  const rows: string[][] = [];
  let row: string[] = [];
  let field = '';
  let quoted = false;
  const s = text.startsWith('\uFEFF') ? text.slice(1) : text;
  const endField = () => {
    row.push(field);
    field = '';
  };
  for (let i = 0; i < s.length; i++) {
    const c = s[i]!;
    if (quoted) {
      if (c === '"' && s[i + 1] === '"') {
        field += '"';
        i++;
      } else if (c === '"') quoted = false;
      else field += c;
      continue;
    }
    if (c === '"' && field === '') quoted = true;
    else if (c === delimiter) endField();
    else if (c === '\n' || c === '\r') {
      if (c === '\r' && s[i + 1] === '\n') i++;
      endField();
      rows.push(row);
      row = [];
    } else field += c;
  }
  if (field !== '' || row.length) {
    endField();
    rows.push(row);
  }
  return rows;
}

const oneDecimal = (n: number) => (Math.round(n * 10) / 10).toFixed(1);

export function sizeText(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${oneDecimal(bytes / 1024)} KB`;
  if (bytes < 1024 * 1024 * 1024) return `${oneDecimal(bytes / (1024 * 1024))} MB`;
  return `${oneDecimal(bytes / (1024 * 1024 * 1024))} GB`;
}

export type ViewContent =
  | { kind: 'picture' | 'pdf'; size: number; bytes: Uint8Array; type: string }
  | { kind: 'csv'; size: number; rows: string[][] }
  | { kind: 'text'; size: number; text: string; language: string | null }
  | { kind: 'other'; size: number; why?: string };

const linesText = () => `Over the ${VIEW_LINES.toLocaleString()} lines this pane draws.`;

export async function readUploadForView(project: string, name: string): Promise<ViewContent> {
  const path = await uploadPath(project, name);
  const size = await host().fileSize(path);
  const k = fileKind(name);
  if (k.kind === 'picture' || k.kind === 'pdf') {
    if (size > DRAW_BYTES) return { kind: 'other', size, why: TOO_BIG };
    return { kind: k.kind, size, bytes: await host().readBytes(path), type: k.kind === 'pdf' ? 'application/pdf' : k.type };
  }
  const other = k.kind === 'other';
  if (size > VIEW_BYTES) return other ? { kind: 'other', size } : { kind: 'other', size, why: TOO_BIG };
  const text = decodeStrictText(await host().readBytes(path));
  if (text === null) return other ? { kind: 'other', size } : { kind: 'other', size, why: NOT_TEXT };
  if (text.split('\n').length > VIEW_LINES) return { kind: 'other', size, why: linesText() };
  if (k.kind === 'table') return { kind: 'csv', size, rows: parseDelimited(text, extensionOf(name) === 'tsv' ? '\t' : ',') };
  return { kind: 'text', size, text, language: languageOf(name) ?? null };
}
