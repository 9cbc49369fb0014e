/// `JSON.parse` of a long text as steps: the top-level object read member by member, and the lists and objects in it
/// parsed a batch of elements at a time, so a file of megabytes is parsed without holding the window. The value is the
/// one `JSON.parse` gives; a text this cannot read so (malformed, or not an object) goes to `JSON.parse` whole, so a
/// failure is `JSON.parse`'s own, word for word.
import type { Steps } from './steps';

/** Characters of elements parsed in one call: about a millisecond's work. */
export const BATCH_CHARS = 1 << 15;

const QUOTE = 0x22;
const BACKSLASH = 0x5c;
const COMMA = 0x2c;
const COLON = 0x3a;
const OPEN_LIST = 0x5b;
const CLOSE_LIST = 0x5d;
const OPEN_OBJECT = 0x7b;
const CLOSE_OBJECT = 0x7d;

/** Thrown where the text is not read this way; the whole text then goes to `JSON.parse`. */
class Unread extends Error {}

function skipSpace(text: string, i: number): number {
  for (;;) {
    const c = text.charCodeAt(i);
    if (c !== 0x20 && c !== 0x0a && c !== 0x0d && c !== 0x09) return i;
    i++;
  }
}

/** The index after the string token opening at `i`. */
function stringEnd(text: string, i: number): number {
  for (let from = i + 1; ;) {
    const q = text.indexOf('"', from);
    if (q < 0) throw new Unread();
    let b = q - 1;
    while (text.charCodeAt(b) === BACKSLASH) b--;
    // An even run of backslashes escapes itself, not the quote.
    if ((q - 1 - b) % 2 === 0) return q + 1;
    from = q + 1;
  }
}

/**
 * The index after the value opening at `i`. Brackets are only counted, not matched: `JSON.parse` of the batch holding
 * the value checks it, and a cut in the wrong place fails there.
 */
function valueEnd(text: string, i: number): number {
  const first = text.charCodeAt(i);
  if (first === QUOTE) return stringEnd(text, i);
  if (first === OPEN_LIST || first === OPEN_OBJECT) {
    let depth = 0;
    for (let j = i; j < text.length;) {
      const c = text.charCodeAt(j);
      if (c === QUOTE) {
        j = stringEnd(text, j);
        continue;
      }
      if (c === OPEN_LIST || c === OPEN_OBJECT) depth++;
      else if ((c === CLOSE_LIST || c === CLOSE_OBJECT) && --depth === 0) return j + 1;
      j++;
    }
    throw new Unread();
  }
  let j = i;
  for (; j < text.length; j++) {
    const c = text.charCodeAt(j);
    if (c === COMMA || c === CLOSE_LIST || c === CLOSE_OBJECT || c === 0x20 || c === 0x0a || c === 0x0d || c === 0x09) break;
  }
  if (j === i) throw new Unread();
  return j;
}

/** Sets a member as `JSON.parse` does: an own property even for `__proto__`; a repeated key keeps its place. */
function put(out: Record<string, unknown>, key: string, value: unknown): void {
  if (key === '__proto__') Object.defineProperty(out, key, { value, writable: true, enumerable: true, configurable: true });
  else out[key] = value;
}

/**
 * The list or object opening at `i` and the index after it, its elements parsed in batches. Batches join with one
 * comma each, so when every batch parses the whole is well formed.
 */
function* container(text: string, i: number, batchChars: number): Steps<[unknown, number]> {
  const list = text.charCodeAt(i) === OPEN_LIST;
  const close = list ? CLOSE_LIST : CLOSE_OBJECT;
  const items: unknown[] = [];
  const members: Record<string, unknown> = {};
  let j = skipSpace(text, i + 1);
  if (text.charCodeAt(j) === close) return [list ? items : members, j + 1];
  let batch = j;
  for (;;) {
    let end: number;
    if (list) end = valueEnd(text, j);
    else {
      if (text.charCodeAt(j) !== QUOTE) throw new Unread();
      const colon = skipSpace(text, stringEnd(text, j));
      if (text.charCodeAt(colon) !== COLON) throw new Unread();
      end = valueEnd(text, skipSpace(text, colon + 1));
    }
    const next = skipSpace(text, end);
    const c = text.charCodeAt(next);
    if (c !== COMMA && c !== close) throw new Unread();
    if (c === close || end - batch >= batchChars) {
      const part = text.slice(batch, end);
      if (list) for (const v of JSON.parse(`[${part}]`) as unknown[]) items.push(v);
      else for (const [k, v] of Object.entries(JSON.parse(`{${part}}`) as Record<string, unknown>)) put(members, k, v);
      if (c === close) return [list ? items : members, next + 1];
      yield next / text.length;
      batch = skipSpace(text, next + 1);
    }
    j = skipSpace(text, next + 1);
  }
}

function* topObject(text: string, batchChars: number): Steps<unknown> {
  let i = skipSpace(text, 0);
  if (text.charCodeAt(i) !== OPEN_OBJECT) throw new Unread();
  const out: Record<string, unknown> = {};
  i = skipSpace(text, i + 1);
  if (text.charCodeAt(i) === CLOSE_OBJECT) i++;
  else
    for (;;) {
      if (text.charCodeAt(i) !== QUOTE) throw new Unread();
      const keyEnd = stringEnd(text, i);
      const key = JSON.parse(text.slice(i, keyEnd)) as string;
      i = skipSpace(text, keyEnd);
      if (text.charCodeAt(i) !== COLON) throw new Unread();
      i = skipSpace(text, i + 1);
      const c = text.charCodeAt(i);
      let value: unknown;
      if (c === OPEN_LIST || c === OPEN_OBJECT) [value, i] = yield* container(text, i, batchChars);
      else {
        const end = valueEnd(text, i);
        value = JSON.parse(text.slice(i, end));
        i = end;
      }
      put(out, key, value);
      yield i / text.length;
      i = skipSpace(text, i);
      const d = text.charCodeAt(i);
      if (d === CLOSE_OBJECT) {
        i++;
        break;
      }
      if (d !== COMMA) throw new Unread();
      i = skipSpace(text, i + 1);
    }
  if (skipSpace(text, i) !== text.length) throw new Unread();
  return out;
}

/** `JSON.parse(text)` as steps: the same value, or the same error. `batchChars` is for tests. */
export function* parseJsonSteps(text: string, batchChars = BATCH_CHARS): Steps<unknown> {
  try {
    return yield* topObject(text, batchChars);
  } catch {
    // Whatever stopped the batches, the whole text says what `JSON.parse` makes of it.
    return JSON.parse(text);
  }
}
