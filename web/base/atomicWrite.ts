/// `writeAtomic`, the write every project file goes through, and the JSON text every file of the interface is written as.
import { host, type FileText, type WriteOptions } from './host';
import { forgetFolder, makeHomeFolder } from './paths';
import { isFrozenData } from './objects';

/** Replaces the file whole in one native write (temporary file, fsync, rename); readers see the old text or the new, never half. */
export async function writeAtomic(path: string, text: FileText, options?: WriteOptions): Promise<void> {
  const h = host();
  try {
    await h.writeText(path, text, { ...options, atomic: true });
  } catch (e) {
    // A folder remembered as made was removed since (a project deleted and made again): make it once more, inside a
    // project only while the project's folder is there.
    const folder = path.slice(0, path.lastIndexOf('/'));
    if (!/no such file or directory/i.test(String(e)) || !forgetFolder(folder)) throw e;
    await makeHomeFolder(folder);
    await h.writeText(path, text, { ...options, atomic: true });
  }
}

/** JSON as every file of the interface is written: two-space indent and a trailing newline. */
export const jsonText = (value: unknown) => JSON.stringify(value, null, 2) + '\n';

const hasToJson = (v: unknown) => typeof v === 'object' && v !== null && typeof (v as { toJSON?: unknown }).toJSON === 'function';

// The pieces of values that can never change (`freezeData`), by identity: a board written again after one card
// changed stringifies that card only. One map per depth, since a piece's indent depends on where it sits.
const itemPieces = new WeakMap<object, string>();
const valuePieces = new WeakMap<object, string>();

/**
 * `jsonText` in pieces that join to the same bytes, each element of an array at the top level its own piece: a board
 * of megabytes is never built as one string, whose copy into fresh memory costs more than writing it.
 */
export function jsonPieces(value: unknown): string[] {
  const proto = typeof value === 'object' && value !== null ? Object.getPrototypeOf(value) : undefined;
  // Anything but a plain object, and any toJSON (it is told its key), takes the one-string form.
  if ((proto !== Object.prototype && proto !== null) || hasToJson(value)) return [jsonText(value)];
  const record = value as Record<string, unknown>;
  const pieces: string[] = [];
  let before = '{\n  ';
  for (const key of Object.keys(record)) {
    const v = record[key];
    if (hasToJson(v)) return [jsonText(value)];
    if (Array.isArray(v)) {
      pieces.push(before, JSON.stringify(key), ': ');
      for (let i = 0; i < v.length; i++) {
        const item: unknown = v[i];
        const frozen = typeof item === 'object' && item !== null && isFrozenData(item);
        // Each element's piece starts with the comma before it: one piece per card, half as many for a host to take.
        let piece = frozen ? itemPieces.get(item) : undefined;
        if (piece === undefined) {
          if (hasToJson(item)) return [jsonText(value)];
          // Stringified at its depth inside two arrays, then cut out: no second pass to indent it. An element with no
          // JSON form (undefined, a function) is null there, as in the board.
          piece = ',\n    ' + JSON.stringify([[item]], null, 2).slice(10, -6);
          if (frozen) itemPieces.set(item, piece);
        }
        if (i === 0) pieces.push('[\n    ', piece.slice(6));
        else pieces.push(piece);
      }
      pieces.push(v.length === 0 ? '[]' : '\n  ]');
    } else {
      const frozen = typeof v === 'object' && v !== null && isFrozenData(v);
      let text = frozen ? valuePieces.get(v) : undefined;
      if (text === undefined) {
        // A key whose value has no JSON form is left out, as JSON.stringify does.
        const whole = JSON.stringify(v, null, 2) as string | undefined;
        if (whole === undefined) continue;
        text = whole.replaceAll('\n', '\n  ');
        if (frozen) valuePieces.set(v, text);
      }
      pieces.push(before, JSON.stringify(key), ': ', text);
    }
    before = ',\n  ';
  }
  pieces.push(pieces.length === 0 ? '{}\n' : '\n}\n');
  return pieces;
}
