/// A project's event logs as the interface reads and writes them: where a log lives, how a line is parsed (hook lines
/// normalised by their agent), reading the lines whole or from an index, and appending an event line.
import { normalize, type Hook } from './hookPayloads';
import { host } from '../base/host';
import { inChain } from '../base/chain';
import { eventLogPath, homePath, requireProject, checkId, joinPath } from '../base/paths';
import { isObject } from '../base/objects';
import { signedHere, signLine } from './logKey';

/** A parsed line: its JSON object; a hook line's `hook` is the normalised payload. */
export interface Line {
  at?: number;
  agent?: string;
  hook?: Hook;
  morvex?: { type?: string; [key: string]: unknown };
  [key: string]: unknown;
}

/** A parsed line with its index among the log's non-empty lines. */
export type Numbered = Line & { n: number };

/** Lines from an index on, and the log's line count. */
interface From {
  lines: Numbered[];
  total: number;
}

/** `events/<log>.jsonl` of the project (the open one when none is given); the events folder is created. */
export function logPath(log: string, project?: string | null): Promise<string> {
  return eventLogPath(project, log);
}

/** The same path without creating anything. */
export function logFile(log: string, project?: string | null): string {
  const p = project == null ? requireProject() : checkId('project id', project);
  return joinPath(homePath('projects', p, 'events'), `${checkId('log name', log)}.jsonl`);
}

// The seconds a Date can hold either side of 1970.
const LAST_SECOND = 8.64e12;

/** Whether a line's `at` is a time: finite seconds a Date can hold. */
export const usableAt = (at: unknown): at is number => typeof at === 'number' && Number.isFinite(at) && Math.abs(at) <= LAST_SECOND;

export const badTimeText = (at: unknown) => `its time ${typeof at === 'number' ? String(at) : JSON.stringify(at)} is no time a clock can show.`;

// The texts of signed lines, kept for the check of their signature.
const signedTexts = new WeakMap<Line, string>();

/** Whether the line carries this run's signature: the app or a process it gave the key wrote it. */
export const signedLine = async (line: Line): Promise<boolean> => {
  const text = signedTexts.get(line);
  return text !== undefined && (await signedHere(text));
};

/**
 * The parsed line, or null: text that is not a JSON object, a hook line of an unknown agent, and a hook its agent's
 * adapter drops all read as nothing. A hook line without `agent` is Claude Code's.
 */
export function parseLine(text: string): Line | null {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isObject(value)) return null;
  if (typeof value.sig === 'string') signedTexts.set(value as Line, text);
  if (!('hook' in value)) return value as Line;
  const agent = value.agent === undefined ? 'claude' : value.agent;
  if (typeof agent !== 'string') return null;
  const hook = normalize(agent, value.hook);
  if (!hook) return null;
  value.hook = hook;
  return value as Line;
}

/**
 * The log's lines as texts: the non-empty lines that end in a newline. A last line still being appended has no newline
 * yet and is not a line until it does, so it is never counted torn and skipped for good.
 */
export function splitLines(text: string): string[] {
  const end = text.lastIndexOf('\n');
  if (end < 0) return [];
  return text
    .slice(0, end)
    .split('\n')
    .filter((l) => l.trim() !== '');
}

/** The log's line texts; null when the log is missing. */
export async function rawLines(path: string): Promise<string[] | null> {
  const h = host();
  if (!(await h.fileExists(path))) return null;
  let text: string;
  try {
    text = await h.readText(path);
  } catch (e) {
    // The log can go between the check and the read.
    if (!(await h.fileExists(path))) return null;
    throw e;
  }
  return splitLines(text);
}

/** The parsed lines of the log (unparseable ones left out), all or the first `limit`; none when the log is missing. */
export async function readLines(log: string, project?: string | null, limit?: number): Promise<Line[]> {
  const texts = (await rawLines(logFile(log, project))) ?? [];
  const out: Line[] = [];
  for (const t of limit === undefined ? texts : texts.slice(0, limit)) {
    const line = parseLine(t);
    if (line) out.push(line);
  }
  return out;
}

/** Parses the texts from `start`, each with its index. */
export function numbered(texts: string[], start: number): Numbered[] {
  const out: Numbered[] = [];
  for (let n = start; n < texts.length; n++) {
    // Each parse is a fresh object: the index goes straight onto it.
    const line = parseLine(texts[n]!) as Numbered | null;
    if (!line) continue;
    line.n = n;
    out.push(line);
  }
  return out;
}

/**
 * The lines from `start` on with the total; null when the log is missing or no line lies at or after the start. A log
 * holding fewer lines than `start` was cut or replaced and is read from 0.
 */
export async function readFrom(log: string, start: number, project?: string | null): Promise<From | null> {
  const texts = await rawLines(logFile(log, project));
  if (!texts) return null;
  const from = texts.length < start ? 0 : start;
  if (from >= texts.length) return null;
  return { lines: numbered(texts, from), total: texts.length };
}

/**
 * Appends {"at": <now, whole seconds>, "morvex": <event>} and a newline to the log in one write; a line of the
 * assistant's log is signed, as the app's own.
 */
export function appendEvent(log: string, event: Record<string, unknown>, project?: string | null): Promise<void> {
  const h = host();
  const text = JSON.stringify({ at: Math.floor(h.now() / 1000), morvex: event });
  // Appends issued one after another land in that order: two unawaited asks are read back as they were asked.
  return inChain(`append\n${log}\n${project ?? ''}`, async () =>
    h.appendText(await logPath(log, project), `${log === 'assistant' ? await signLine(text) : text}\n`),
  );
}
