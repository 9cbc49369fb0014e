/// The checks the host applies to every message that comes out of a page or tile frame. Frames run agent-written
/// scripts, so nothing they post is used until it has passed here; what passes is rebuilt from the checked fields
/// only. Lengths count UTF-16 code units (a JavaScript string's length).
import { isSlug } from '../../base/names';

/** An element of a page as the comment bridge names it: by its `data-id`, or by a path of element steps. */
export type BridgeAnchor = { id: string } | { path: string; tag: string; under?: string };

/** An element's bounding rectangle in the frame's viewport, in CSS pixels. */
export interface Box {
  x: number;
  y: number;
  w: number;
  h: number;
}

/** A checked message from a page frame. */
type PageMessage = { picked: BridgeAnchor } | { boxes: { key: string; box: Box | null }[] };

/** A checked request from a tile frame. */
export type TileRequest =
  | { open: string }
  | { card: string }
  | { action: { name: string; params: Record<string, string> } }
  | { comment: { card: string; repo?: string; file?: string; line?: number; body: string } };

const MAX_BOXES = 1000;
const MAX_NAME = 200;
const MAX_PATH = 2000;
const MAX_URL = 2048;
const MAX_PARAMS = 32;
const MAX_PARAM_VALUE = 512;
const MAX_BODY = 8000;
const MAX_REPO_FILE = 512;

const STEP = /^[a-z][a-z0-9-]*:[1-9][0-9]*$/;
const TAG = /^[a-z][a-z0-9-]*$/;
const CARD = /^[A-Za-z0-9_-]{1,64}$/;
const PARAM_KEY = /^[A-Za-z_][A-Za-z0-9_-]{0,63}$/;

// Messages are structured clones: a Date or a Map is an object too, but never one of ours.
const isRecord = (v: unknown): v is Record<string, unknown> => Object.prototype.toString.call(v) === '[object Object]';
const has = (o: object, key: string) => Object.prototype.hasOwnProperty.call(o, key);
const text = (v: unknown, max: number): v is string => typeof v === 'string' && v.length <= max;
const nameText = (v: unknown): v is string => text(v, MAX_NAME) && isSlug(v);

/** A picked element's anchor, rebuilt from its checked fields; undefined when it breaks a limit. */
export function checkPickedAnchor(value: unknown): BridgeAnchor | undefined {
  if (!isRecord(value)) return undefined;
  if (has(value, 'id')) return nameText(value.id) ? { id: value.id } : undefined;
  const { path, tag } = value;
  if (!text(path, MAX_PATH) || (path !== '' && !path.split('>').every((s) => STEP.test(s)))) return undefined;
  if (!text(tag, MAX_NAME) || !TAG.test(tag)) return undefined;
  if (!has(value, 'under')) return { path, tag };
  return nameText(value.under) ? { under: value.under, path, tag } : undefined;
}

function checkBox(v: unknown): Box | null | undefined {
  if (v === null) return null;
  if (!isRecord(v)) return undefined;
  const { x, y, w, h } = v;
  const finite = [x, y, w, h].every((n) => typeof n === 'number' && Number.isFinite(n));
  if (!finite || (w as number) < 0 || (h as number) < 0) return undefined;
  return { x: x as number, y: y as number, w: w as number, h: h as number };
}

/** A page frame's {picked} or {boxes}, checked; undefined for anything else. */
export function checkPageMessage(data: unknown): PageMessage | undefined {
  if (!isRecord(data)) return undefined;
  if (has(data, 'picked')) {
    const picked = checkPickedAnchor(data.picked);
    return picked ? { picked } : undefined;
  }
  const { boxes } = data;
  if (!Array.isArray(boxes) || boxes.length > MAX_BOXES) return undefined;
  const out: { key: string; box: Box | null }[] = [];
  for (const entry of boxes) {
    if (!isRecord(entry) || typeof entry.key !== 'string') return undefined;
    const box = checkBox(entry.box);
    if (box === undefined) return undefined;
    out.push({ key: entry.key, box });
  }
  return { boxes: out };
}

function checkOpen(v: unknown): string | undefined {
  if (!text(v, MAX_URL)) return undefined;
  let url: URL;
  try {
    url = new URL(v);
  } catch {
    return undefined;
  }
  return url.protocol === 'http:' || url.protocol === 'https:' ? url.href : undefined;
}

function checkAction(v: unknown, actions: readonly string[]): TileRequest | undefined {
  if (!isRecord(v) || Object.keys(v).length !== 2 || !has(v, 'name') || !has(v, 'params')) return undefined;
  const { name, params } = v;
  if (typeof name !== 'string' || !actions.includes(name)) return undefined;
  if (!isRecord(params)) return undefined;
  const entries = Object.entries(params);
  if (entries.length > MAX_PARAMS) return undefined;
  if (!entries.every(([k, value]) => PARAM_KEY.test(k) && text(value, MAX_PARAM_VALUE))) return undefined;
  // fromEntries defines own keys, so a parameter called "__proto__" stays a parameter.
  return { action: { name, params: Object.fromEntries(entries) as Record<string, string> } };
}

const repoOrFile = (v: unknown): v is string => text(v, MAX_REPO_FILE) && v.length >= 1 && !/[\r\n]/.test(v);

function checkComment(v: unknown): TileRequest | undefined {
  if (!isRecord(v)) return undefined;
  if (!Object.keys(v).every((k) => ['card', 'repo', 'file', 'line', 'body'].includes(k))) return undefined;
  const { card, body } = v;
  if (typeof card !== 'string' || !CARD.test(card)) return undefined;
  if (!text(body, MAX_BODY) || body.trim() === '') return undefined;
  const { repo, file, line } = v;
  if (has(v, 'repo') && !repoOrFile(repo)) return undefined;
  if (has(v, 'file') && !repoOrFile(file)) return undefined;
  if (has(v, 'line') && (!has(v, 'file') || !Number.isSafeInteger(line) || (line as number) < 1)) return undefined;
  return {
    comment: {
      card,
      ...(has(v, 'repo') ? { repo: repo as string } : {}),
      ...(has(v, 'file') ? { file: file as string } : {}),
      ...(has(v, 'line') ? { line: line as number } : {}),
      body,
    },
  };
}

/** A tile frame's request, checked against the tile's action names; undefined for anything else. */
export function checkTileMessage(data: unknown, actions: readonly string[]): TileRequest | undefined {
  if (!isRecord(data)) return undefined;
  const keys = Object.keys(data);
  if (keys.length !== 1) return undefined;
  const [key] = keys;
  const value = data[key!];
  switch (key) {
    case 'open': {
      const open = checkOpen(value);
      return open === undefined ? undefined : { open };
    }
    case 'card':
      return typeof value === 'string' && CARD.test(value) ? { card: value } : undefined;
    case 'action':
      return checkAction(value, actions);
    case 'comment':
      return checkComment(value);
    default:
      return undefined;
  }
}
