/// The tile store, the only writer of the dashboard's files. Every change of tiles.json (and an agent's tile, which may
/// add an entry) runs on one queue per project, so overlapping changes never lose each other's updates. Recipes that
/// run on their own need the person's approval, kept in board.json.
import { host } from '../../base/host';
import { isSlug } from '../../base/names';
import { dashboardFolder, tileLastPath, tileNotesFilePath, tilePath, tilesPath } from '../../base/paths';
import { writeAtomic } from '../../base/atomicWrite';
import { inChain } from '../../base/chain';
import { store } from '../../base/store';
import { setBoard, type Board } from '../../board/board';
import { contentRev, readContent } from '../content';
import { pageTitle } from '../pages';
import { readTileEntry, tileOrder, reordered, type LastData, type TileEntry, type TileRecipe } from './rules';

const cannotNameText = (name: string) => `\`${name}\` cannot name a tile.`;
const writtenMeanwhileText = (name: string) => `${name} was written while this waited. Nothing was written.`;
const removedText = (name: string) => `${name} has been removed, so there is nothing left to redraw.`;
const changedText = (name: string) => `${name} has changed on disk since it was read, so nothing was written.`;
const noTileText = (name: string) => `The dashboard has no tile called ${name}.`;
const unreadableRulesText = (name: string) => `${name}'s rules could not be read.`;
const NOT_TEXT = 'The tile has no HTML text.';

/** A listed tile: its rules with its title, HTML and content revision. */
export interface ListedTile extends TileEntry {
  title: string;
  html: string;
  rev: string;
}

/** Moves to the current time whenever an agent's tile, rules or removal was applied, for the project it names. */
export const dashboardChanged = store<{ project: string; at: number } | null>(null);
export const moveDashboard = (project: string) => dashboardChanged.set({ project, at: host().now() });

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

/** Checks the content name rule before any path is built from the name. */
function named(name: unknown): string {
  if (!isSlug(name)) throw new Error(cannotNameText(String(name)));
  return name;
}

const queue = <T>(project: string, job: () => Promise<T>) => inChain(`tiles.json\n${project}`, job);

/** A JSON file read strictly, or undefined when it is not there; text that is not JSON fails with the parser's error. */
async function readJson(path: string): Promise<unknown> {
  const text = await readContent(path);
  if (text === null) return undefined;
  return JSON.parse(text) as unknown;
}

export async function readTiles(project: string): Promise<TileEntry[]> {
  const v = await readJson(await tilesPath(project));
  if (v === undefined) return [];
  const list = isObject(v) && Array.isArray(v.tiles) ? v.tiles : [];
  return list.map(readTileEntry).filter((e): e is TileEntry => e !== null);
}

async function writeTiles(project: string, entries: readonly TileEntry[]): Promise<void> {
  await writeAtomic(await tilesPath(project), `${JSON.stringify({ tiles: entries }, null, 2)}\n`);
}

async function htmlNames(project: string): Promise<string[]> {
  const entries = await host().listFolder(await dashboardFolder(project));
  return entries
    .filter((e) => e.isFile && e.name.endsWith('.html'))
    .map((e) => e.name.slice(0, -'.html'.length))
    .filter(isSlug);
}

export async function loadDashboard(project: string): Promise<{ tiles: ListedTile[]; last: Record<string, LastData> }> {
  const names = await htmlNames(project);
  const order = tileOrder(await readTiles(project), names);
  const tiles: ListedTile[] = [];
  const last: Record<string, LastData> = {};
  for (const e of order) {
    const html = (await readContent(await tilePath(project, e.name))) ?? '';
    tiles.push({ ...e, title: pageTitle(e.name, html), html, rev: contentRev(html) });
    const v = await readJson(await tileLastPath(project, e.name));
    if (isObject(v) && typeof v.at === 'string') last[e.name] = { at: v.at, data: v.data };
  }
  return { tiles, last };
}

/** Writes an agent's tile under the rev check; a new tile gets its entry, last in the list. */
export async function writeAgentTile(project: string, tile: { name: unknown; html: unknown; rev?: unknown }): Promise<void> {
  const name = named(tile.name);
  if (typeof tile.html !== 'string') throw new Error(NOT_TEXT);
  const html = tile.html;
  const rev = typeof tile.rev === 'string' ? tile.rev : undefined;
  return queue(project, async () => {
    const path = await tilePath(project, name);
    const present = await readContent(path);
    if (present === html) return;
    if (present !== null && rev === undefined) throw new Error(writtenMeanwhileText(name));
    if (present === null && rev !== undefined) throw new Error(removedText(name));
    if (present !== null && contentRev(present) !== rev) throw new Error(changedText(name));
    await writeAtomic(path, html);
    const entries = await readTiles(project);
    if (!entries.some((e) => e.name === name)) await writeTiles(project, [...entries, { name }]);
  });
}

/** Lays an agent's rules over the tile's entry, key by key. */
export async function applyTileRules(project: string, name: unknown, rules: unknown): Promise<void> {
  const n = named(name);
  return queue(project, async () => {
    if ((await readContent(await tilePath(project, n))) === null) throw new Error(noTileText(n));
    const entries = await readTiles(project);
    const at = entries.findIndex((e) => e.name === n);
    const laid = readTileEntry({ ...(at >= 0 ? entries[at] : { name: n }), ...(isObject(rules) ? rules : {}), name: n });
    if (!laid) throw new Error(unreadableRulesText(n));
    await writeTiles(project, at >= 0 ? entries.map((e, i) => (i === at ? laid : e)) : [...entries, laid]);
  });
}

export async function saveTileEntry(project: string, entry: TileEntry): Promise<void> {
  named(entry.name);
  return queue(project, async () => {
    const entries = await readTiles(project);
    const at = entries.findIndex((e) => e.name === entry.name);
    await writeTiles(project, at >= 0 ? entries.map((e, i) => (i === at ? entry : e)) : [...entries, entry]);
  });
}

export async function reorderTiles(project: string, names: readonly string[]): Promise<void> {
  names.forEach(named);
  return queue(project, async () => writeTiles(project, reordered(await readTiles(project), names)));
}

/** Removes the tile's HTML, data, notes, entries and its recipe's approval. */
export async function deleteTile(project: string, name: unknown): Promise<void> {
  const n = named(name);
  return queue(project, async () => {
    for (const path of [await tilePath(project, n), await tileLastPath(project, n), await tileNotesFilePath(project, n)])
      if (await host().fileExists(path)) await host().removeFile(path);
    const entries = await readTiles(project);
    if (entries.some((e) => e.name === n))
      await writeTiles(
        project,
        entries.filter((e) => e.name !== n),
      );
    await forgetApproval(project, n);
  });
}

export async function writeLastData(project: string, name: string, last: LastData): Promise<void> {
  await writeAtomic(await tileLastPath(project, named(name)), `${JSON.stringify(last)}\n`);
}

// ---- Approvals ----

/** The fingerprint of a recipe the person approved: SHA-256 of its JSON, in hex. */
async function recipeHash(recipe: TileRecipe): Promise<string> {
  const bytes = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(JSON.stringify(recipe)));
  return [...new Uint8Array(bytes)].map((b) => b.toString(16).padStart(2, '0')).join('');
}

const approvalsOf = (board: Board | null | undefined): Record<string, string> =>
  isObject(board?.approvedRecipes) ? (board.approvedRecipes as Record<string, string>) : {};

/** Whether the recipe may run without a press: the person approved exactly this recipe for this tile. */
export async function isApproved(board: Board | null | undefined, name: string, recipe: TileRecipe | undefined): Promise<boolean> {
  if (!recipe) return false;
  const held = approvalsOf(board);
  return Object.hasOwn(held, name) && held[name] === (await recipeHash(recipe));
}

export async function approveRecipe(project: string, name: string, recipe: TileRecipe): Promise<void> {
  const hash = await recipeHash(recipe);
  await setBoard(project, (old) => {
    const held = approvalsOf(old);
    return held[name] === hash ? old : { ...old, approvedRecipes: { ...held, [name]: hash } };
  });
}

async function forgetApproval(project: string, name: string): Promise<void> {
  await setBoard(project, (old) => {
    const held = approvalsOf(old);
    if (!Object.hasOwn(held, name)) return old;
    const { [name]: _gone, ...rest } = held;
    return { ...old, approvedRecipes: rest };
  });
}
