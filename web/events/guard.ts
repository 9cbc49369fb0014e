/// The guard that keeps a consumer from applying a creating line twice when its log was cut or replaced, or when the
/// count it stored runs ahead of the log it reads now.
import { logFile, rawLines, type Numbered } from './log';

/** Event types that create something: applying one twice files it twice. */
export const CREATING_TYPES: readonly string[] = [
  'create',
  'sketch',
  'document',
  'comment',
  'repoComment',
  'sketchComment',
  'sketchReply',
  'documentComment',
  'documentReply',
  'designComment',
  'designReply',
];

/**
 * How many of the log's lines were applied, given the count stored just now, the line count the batch saw and the
 * truncation mark: the count when the log holds it; none when it equals the mark (the whole old log was applied before
 * it was replaced); else none when the log now holds fewer lines than the count, otherwise the count.
 */
export async function effectiveConsumed(
  log: string,
  project: string | null | undefined,
  consumed: number,
  total: number,
  mark: number | null,
): Promise<number> {
  if (consumed <= total) return consumed;
  if (mark !== null && consumed === mark) return 0;
  const now = (await rawLines(logFile(log, project)))?.length ?? 0;
  return now < consumed ? 0 : consumed;
}

/** True for a line of a creating type whose index lies below the effective consumed count. */
export async function alreadyApplied(
  log: string,
  project: string | null | undefined,
  consumed: number,
  total: number,
  mark: number | null,
  line: Numbered,
): Promise<boolean> {
  const type = line.morvex?.type;
  if (typeof type !== 'string' || !CREATING_TYPES.includes(type)) return false;
  return line.n < (await effectiveConsumed(log, project, consumed, total, mark));
}
