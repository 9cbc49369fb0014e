/// Dashboard tiles as pure rules: the tile record and its recipe read leniently, intervals, when a tile refreshes or
/// counts as stale, the texts its head shows, and new tile names.
import { adapterOf } from '../../agents/registry';
import { isSlug } from '../../base/names';
import { errorMessage } from '../../base/errors';

export type RecipeKind = 'board' | 'command' | 'prompt';
export type TileRecipe =
  { kind: 'board' } | { kind: 'command'; command: string; repo?: string } | { kind: 'prompt'; prompt: string; agent?: string; model?: string };

export type OnOpen = 'refresh' | 'stale' | 'never';
const ON_OPEN: readonly OnOpen[] = ['refresh', 'stale', 'never'];

/** One element of tiles.json "tiles", its keys in stored order. */
export interface TileEntry {
  name: string;
  width?: number;
  height?: number;
  recipe?: TileRecipe;
  onOpen?: OnOpen;
  every?: string;
  staleAfter?: string;
}

export interface LastData {
  at: string;
  data: unknown;
}

export const WIDEST = 4;
export const TALLEST = 3;
export const PRESETS = ['1m', '5m', '15m', '1h'] as const;
export const DEFAULT_AGENT = 'claude';

const INTERVAL = /^([1-9]\d*)(m|h)$/;
const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const blank = (v: unknown) => typeof v !== 'string' || v.trim() === '';

/** The interval's length in ms, or null for anything that breaks the interval rule ("off" and nothing included). */
export function parseInterval(text: unknown): number | null {
  if (typeof text !== 'string') return null;
  const m = INTERVAL.exec(text);
  if (!m) return null;
  return Number(m[1]) * (m[2] === 'm' ? 60_000 : 3_600_000);
}

/** Whether an agent id names an agent with a headless turn. */
function hasTurn(agent: string): boolean {
  try {
    return Boolean(adapterOf(agent).turn);
  } catch {
    return false;
  }
}

function readRecipe(v: unknown): TileRecipe | undefined {
  if (!isObject(v)) return undefined;
  if (v.kind === 'board') return { kind: 'board' };
  if (v.kind === 'command') {
    if (blank(v.command)) return undefined;
    const r: TileRecipe = { kind: 'command', command: v.command as string };
    if (typeof v.repo === 'string' && v.repo !== '') r.repo = v.repo;
    return r;
  }
  if (v.kind === 'prompt') {
    if (blank(v.prompt)) return undefined;
    const r: TileRecipe = { kind: 'prompt', prompt: v.prompt as string };
    if (typeof v.agent === 'string' && v.agent !== '' && hasTurn(v.agent)) r.agent = v.agent;
    if (typeof v.model === 'string' && v.model !== '') r.model = v.model;
    return r;
  }
  return undefined;
}

const whole = (v: unknown, most: number): v is number => typeof v === 'number' && Number.isInteger(v) && v >= 1 && v <= most;

/** The entry in normal form, every key that breaks its rule dropped; null without an object or a content name. */
export function readTileEntry(v: unknown): TileEntry | null {
  if (!isObject(v) || !isSlug(v.name)) return null;
  const e: TileEntry = { name: v.name };
  if (whole(v.width, WIDEST)) e.width = v.width;
  if (whole(v.height, TALLEST)) e.height = v.height;
  const recipe = readRecipe(v.recipe);
  if (recipe) e.recipe = recipe;
  if (typeof v.onOpen === 'string' && (ON_OPEN as readonly string[]).includes(v.onOpen)) e.onOpen = v.onOpen as OnOpen;
  if (parseInterval(v.every) !== null) e.every = v.every as string;
  if (parseInterval(v.staleAfter) !== null) e.staleAfter = v.staleAfter as string;
  return e;
}

export function effectiveOnOpen(e: TileEntry): OnOpen {
  return e.onOpen ?? (e.recipe?.kind === 'prompt' ? 'stale' : 'refresh');
}

export function isStale(e: TileEntry, last: LastData | null | undefined, now: number): boolean {
  const after = parseInterval(e.staleAfter);
  if (after === null || !last) return false;
  return now - Date.parse(last.at) > after;
}

export function refreshesOnOpen(e: TileEntry, last: LastData | null | undefined, now: number): boolean {
  if (!e.recipe || e.recipe.kind === 'board') return false;
  const on = effectiveOnOpen(e);
  if (on === 'never') return false;
  if (on === 'refresh') return true;
  // A prompt tile never starts an agent turn just because it has no data.
  if (last) return isStale(e, last, now);
  return e.recipe.kind === 'command';
}

export function autoRefreshPeriod(e: TileEntry): number | null {
  if (!e.recipe || e.recipe.kind === 'board') return null;
  return parseInterval(e.every);
}

export function turnsPerWorkDay(every: string): number {
  const ms = parseInterval(every);
  return ms === null ? 0 : Math.round((8 * 3_600_000) / ms);
}

export function ageText(at: string, now: number): string {
  const s = Math.max(0, Math.round((now - Date.parse(at)) / 1000));
  if (s < 60) return 'just now';
  if (s < 3600) return `${Math.floor(s / 60)}m ago`;
  if (s < 86400) return `${Math.floor(s / 3600)}h ago`;
  return `${Math.floor(s / 86400)}d ago`;
}

export function recipeLabel(r: TileRecipe | null | undefined): string {
  if (!r) return 'no recipe';
  return r.kind === 'command' ? 'cmd' : r.kind;
}

export function tileSlug(request: string, taken: Iterable<string>): string {
  const used = new Set(taken);
  const base =
    request
      .toLowerCase()
      .replace(/[^a-z0-9]+/g, '-')
      .slice(0, 40)
      .replace(/^-+|-+$/g, '') || 'tile';
  if (!used.has(base)) return base;
  for (let n = 2; ; n++) if (!used.has(`${base}-${n}`)) return `${base}-${n}`;
}

/** A recipe as the signature the dashboard compares between loads ("null" without one). */
export const recipeSignature = (e: TileEntry) => JSON.stringify(e.recipe ?? null);

// ---- Run outcomes ----

export type Outcome = { data: unknown } | { error: string; denied?: string[] };

const NOTHING_PRINTED = 'It printed nothing. A recipe prints JSON.';
const DENIED = 'The recipe was denied a tool.';
const TURN_STOPPED = 'The turn was stopped.';
const exitedText = (code: number) => `The recipe exited with ${code}.`;

const FENCED = /^```(?:json)? *\r?\n([\s\S]*?)\r?\n?```$/;

export function parseRecipeOutput(text: string): Outcome {
  let t = text.trim();
  const m = FENCED.exec(t);
  if (m) t = m[1]!.trim();
  if (t === '') return { error: NOTHING_PRINTED };
  try {
    return { data: JSON.parse(t) as unknown };
  } catch (e) {
    const shown = t.length > 160 ? `${t.slice(0, 160)}…` : t;
    return { error: `It did not print JSON: ${errorMessage(e)}\n${shown}` };
  }
}

export function commandToData(r: { code: number; stdout: string; stderr: string }): Outcome {
  if (r.code !== 0) {
    const said = r.stderr.trim() || r.stdout.trim();
    const lines = said ? said.split('\n').slice(-6) : [];
    return { error: [exitedText(r.code), ...lines].join('\n') };
  }
  return parseRecipeOutput(r.stdout);
}

export function turnToData(r: { reply?: string; error?: string; stopped?: boolean; denied?: string[] }): Outcome {
  if (r.denied?.length) return { error: DENIED, denied: r.denied };
  if (r.error) return { error: r.error };
  if (r.stopped) return { error: TURN_STOPPED };
  return parseRecipeOutput(r.reply ?? '');
}

export const PROMPT_SUFFIX =
  'This turn feeds a dashboard tile. Reply with the JSON the tile draws from and nothing else. No prose before or after it, and no code fence.';

export function promptTurnRequest(title: string, r: Extract<TileRecipe, { kind: 'prompt' }>) {
  return {
    kind: 'prompt' as const,
    name: title,
    prompt: `${r.prompt}\n\n${PROMPT_SUFFIX}`,
    ...(r.agent ? { agent: r.agent } : {}),
    ...(r.model ? { model: r.model } : {}),
  };
}

export const NOTHING_TO_RUN = 'This tile has nothing to run.';
const NO_REPO_TO_RUN = 'This project has no repo to run the command in.';
const noRepoText = (repo: string) => `This project has no repo called ${repo}.`;

export function recipeRepo<R extends { name: string }>(r: TileRecipe, repos: readonly R[]): { repo: R } | { error: string } {
  const repo = r.kind === 'command' && r.repo ? repos.find((x) => x.name === r.repo) : repos[0];
  if (repo) return { repo };
  return { error: r.kind === 'command' && r.repo ? noRepoText(r.repo) : NO_REPO_TO_RUN };
}

export const scratchBoardPath = (scratch: string, id: string) => `${scratch}/board-${id}.json`;

// ---- Board snapshot ----

interface SnapshotCard {
  id: string;
  title: string;
  column: string;
  repos?: string[];
  branch?: string;
  ticket?: unknown;
  feature?: unknown;
  mergeBlocked?: unknown;
  gateBlocked?: unknown;
  doneBlocked?: unknown;
  handoffs?: unknown;
  moves?: unknown;
  createdAt?: unknown;
  archivedAt?: unknown;
}

/** The board as board tiles and commands see it: cards not archived, in board order. */
export function boardSnapshot(
  cards: readonly SnapshotCard[],
  attention: Record<string, { reason: string; since: string }>,
): { cards: Record<string, unknown>[] } {
  const out: Record<string, unknown>[] = [];
  for (const c of cards) {
    if (c.archivedAt) continue;
    const repos = Array.isArray(c.repos) ? c.repos : [];
    const o: Record<string, unknown> = { id: c.id, title: c.title, column: c.column, repos };
    if (typeof c.branch === 'string' && c.branch) o.branches = Object.fromEntries(repos.map((r) => [r, c.branch]));
    if (c.ticket !== undefined) o.ticket = c.ticket;
    if (c.feature !== undefined) o.feature = c.feature;
    if (c.mergeBlocked !== undefined) o.mergeBlocked = c.mergeBlocked;
    if (c.gateBlocked !== undefined) o.gateBlocked = c.gateBlocked;
    if (c.doneBlocked !== undefined) o.doneBlocked = c.doneBlocked;
    const handoffs = Array.isArray(c.handoffs) ? c.handoffs : [];
    if (handoffs.length) o.handoff = handoffs[handoffs.length - 1];
    const moves = Array.isArray(c.moves) ? (c.moves as { at?: unknown }[]) : [];
    const moved = moves.length ? moves[moves.length - 1]?.at : undefined;
    o.since = moved ?? c.createdAt ?? null;
    const a = Object.hasOwn(attention, c.id) ? attention[c.id] : undefined;
    o.attention = Boolean(a);
    o.attentionReason = a?.reason ?? null;
    o.attentionSince = a?.since ?? null;
    out.push(o);
  }
  return { cards: out };
}

// ---- The tile list ----

/**
 * The dashboard's tiles from the entries of tiles.json and the HTML names on disk: each entry with an HTML file in
 * file order (the first of a name wins), then every other HTML name in sorted order with default rules.
 */
export function tileOrder(entries: readonly TileEntry[], htmlNames: readonly string[]): TileEntry[] {
  const names = [...htmlNames].sort();
  const have = new Set(names);
  const seen = new Set<string>();
  const out: TileEntry[] = [];
  for (const e of entries) {
    if (!have.has(e.name) || seen.has(e.name)) continue;
    seen.add(e.name);
    out.push(e);
  }
  for (const n of names) if (!seen.has(n)) out.push({ name: n });
  return out;
}

/** The entries of `names` in that order (an HTML-only name as {name}), then those not given, in their old order. */
export function reordered(entries: readonly TileEntry[], names: readonly string[]): TileEntry[] {
  const given = new Set<string>();
  const out: TileEntry[] = [];
  for (const n of names) {
    if (given.has(n)) continue;
    given.add(n);
    out.push(entries.find((e) => e.name === n) ?? { name: n });
  }
  return [...out, ...entries.filter((e) => !given.has(e.name))];
}
