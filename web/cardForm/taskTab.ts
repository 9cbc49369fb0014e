/// The Task tab's rules around the card form: links to Library items, the project's declared fields, the history of
/// moves and merges with token use and cost, and the next steps the assistant dock offers.
import { shortCount, thousands, usageLong, usageNew } from '../agents/transcript/summary';
import type { Usage } from '../agents/transcript/entries';
import type { ProjectRecord } from '../project/project';
import type { Card, Setter } from '../board/board';
import { columnName, usageOf } from '../board/cardRules';
import { store } from '../base/store';

// ---- Declared fields ----

export const URL_PLACEHOLDER = 'Paste a URL';
export const EMPTY_PLACEHOLDER = 'Empty';
export const NOT_AN_ADDRESS = 'Takes an address that starts with http:// or https://.';
const ADDRESS = /^https?:\/\/\S+$/i;

/** What leaving a field's input does: nothing, a refusal shown under it, or a value to write. */
export function fieldLeave(kind: string | undefined, was: string, typed: string): { write: string } | { problem: string } | null {
  const value = typed.trim();
  if (value === was.trim()) return null;
  if (kind === 'url' && value && !ADDRESS.test(value)) return { problem: NOT_AN_ADDRESS };
  return { write: value };
}

/** Whether a value opens as an address. */
export const isAddress = (value: string) => ADDRESS.test(value.trim());

/** One row per declared field, or per field and card repo for a per-repo field. */
export function fieldRows(p: ProjectRecord, card: Card): { field: string; kind?: string; repo?: string; value: string; setBy?: Setter }[] {
  const rows = [];
  for (const f of p.fields ?? []) {
    if (typeof f.name !== 'string') continue;
    const value = card.fields?.[f.name];
    const by = card.fieldsSetBy?.[f.name];
    if (f.perRepo) {
      for (const repo of card.repos ?? []) {
        const v = typeof value === 'object' && value !== null ? value[repo] : undefined;
        const s = typeof by === 'object' && by !== null && !('by' in by) ? (by as Record<string, Setter>)[repo] : undefined;
        rows.push({ field: f.name, kind: f.kind, repo, value: typeof v === 'string' ? v : '', ...(s ? { setBy: s } : {}) });
      }
    } else {
      const s = typeof by === 'object' && by !== null && 'by' in by ? (by as Setter) : undefined;
      rows.push({ field: f.name, kind: f.kind, value: typeof value === 'string' ? value : '', ...(s ? { setBy: s } : {}) });
    }
  }
  return rows;
}

/** "Set by <who> · <n>s ago". */
export function setByText(s: Setter, now: number, ago: (then: number, now: number) => string): string {
  const who =
    s.by === 'you' ? 'You' : s.by === 'assistant' ? 'Assistant' : s.by === 'gate' ? 'A gate' : s.by === 'agent' ? 'Agent' : s.action || 'an action';
  return `Set by ${who} · ${ago(Date.parse(s.at), now)}`;
}

// ---- History and cost ----

/** List prices in dollars per million tokens. */
export const PRICES: Record<string, { input: number; output: number; cacheRead: number; cacheWrite: number }> = {
  'claude-fable-5-1': { input: 10, output: 50, cacheRead: 0.25, cacheWrite: 20 },
  'claude-fable-5': { input: 10, output: 50, cacheRead: 1, cacheWrite: 20 },
  'claude-opus-5': { input: 5, output: 25, cacheRead: 0.5, cacheWrite: 10 },
  'claude-opus-4-8': { input: 5, output: 25, cacheRead: 0.5, cacheWrite: 10 },
  'claude-opus-4-7': { input: 5, output: 25, cacheRead: 0.5, cacheWrite: 10 },
  'claude-opus-4-6': { input: 5, output: 25, cacheRead: 0.5, cacheWrite: 10 },
  'claude-sonnet-5': { input: 2, output: 10, cacheRead: 0.2, cacheWrite: 4 },
  'claude-sonnet-4-6': { input: 3, output: 15, cacheRead: 0.3, cacheWrite: 6 },
  'claude-haiku-4-5': { input: 1, output: 5, cacheRead: 0.1, cacheWrite: 2 },
};

/** A model's prices, its dated name read without the trailing "-" and eight digits. */
export const priceOf = (model: string) => PRICES[model.replace(/-\d{8}$/, '')] ?? null;

/** The estimated cost in dollars, or null without a known price. */
export function costOf(u: Usage, model: string | null | undefined): number | null {
  const p = model ? priceOf(model) : null;
  if (!p) return null;
  return (u.input * p.input + u.output * p.output + u.cacheRead * p.cacheRead + u.cacheWrite * p.cacheWrite) / 1_000_000;
}

/** "<$0.01" above nothing and below a cent, else dollars with two decimals. */
export const costText = (cost: number) => (cost > 0 && cost < 0.01 ? '<$0.01' : `$${cost.toFixed(2)}`);

const SUBSCRIPTION_NOTE = 'These sessions run on your subscription. Nothing is billed per token.';
const NO_MODEL_NOTE = 'The transcript did not name a model, so there is no estimate.';
const noPriceNote = (model: string) => `No published price for ${model}, so there is no estimate.`;
const estimatedNote = (cost: string, model: string) => `Estimated ${cost} at ${model} list prices. The bill is your provider's.`;

/** The cost sentence under the usage line. */
export function costNote(u: Usage & { model?: string }, billed: boolean): string {
  if (!billed) return SUBSCRIPTION_NOTE;
  if (!u.model) return NO_MODEL_NOTE;
  const cost = costOf(u, u.model);
  return cost === null ? noPriceNote(u.model) : estimatedNote(costText(cost), u.model);
}

/** "<new with separators> new · <total> total · …". */
export const usageLine = (u: Usage) => `${thousands(usageNew(u))} new · ${usageLong(u)}`;

/** How long a card stayed: "<1m", "<n>m", "<h>h <mm>m" or "<d>d <h>h". */
export function stayText(ms: number): string {
  const m = Math.floor(ms / 60_000);
  if (m < 1) return '<1m';
  if (m < 60) return `${m}m`;
  const h = Math.floor(m / 60);
  if (h < 24) return `${h}h ${String(m % 60).padStart(2, '0')}m`;
  return `${Math.floor(h / 24)}d ${h % 24}h`;
}

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
const two = (n: number) => String(n).padStart(2, '0');
const dayMonth = (d: Date) => `${d.getDate()} ${MONTHS[d.getMonth()]}`;
const clock = (d: Date) => `${two(d.getHours())}:${two(d.getMinutes())}`;

/** One step of a card's history. */
interface Step {
  at: number;
  when: string;
  what: string;
}

/** Moves (with their stay until the next move) and merges, sorted by time. */
export function historySteps(p: ProjectRecord, card: Card, now: number): Step[] {
  const moves = (Array.isArray(card.moves) ? card.moves : []).filter((m) => m && typeof m.column === 'string' && !Number.isNaN(Date.parse(m.at)));
  const steps: Step[] = [];
  moves.forEach((m, i) => {
    const at = Date.parse(m.at);
    const until = i + 1 < moves.length ? Date.parse(moves[i + 1]!.at) : now;
    const d = new Date(at);
    steps.push({ at, when: `${dayMonth(d)} ${clock(d)}`, what: [columnName(p, m.column), m.by, stayText(until - at)].filter(Boolean).join(' · ') });
  });
  const merged = (card.mergedAtByRepo ?? {}) as Record<string, unknown>;
  for (const [repo, when] of Object.entries(merged)) {
    const at = typeof when === 'string' ? Date.parse(when) : typeof when === 'number' ? when : NaN;
    if (Number.isNaN(at)) continue;
    const d = new Date(at);
    const record = p.repos.find((r) => r.name === repo);
    const name = record?.displayName || repo;
    steps.push({ at, when: `${dayMonth(d)} ${clock(d)}`, what: `Merged ${name}` });
  }
  return steps.sort((a, b) => a.at - b.at);
}

/** Whether the fold-out shows: the card has usage or any step. */
export const hasHistory = (p: ProjectRecord, card: Card, now: number) => usageOf(card) !== null || historySteps(p, card, now).length > 0;

/** The fold-out's summary: tokens (and cost when billed and known), then the column and since when. */
export function historySummary(p: ProjectRecord, card: Card, billed: boolean, now: number): string {
  const parts: string[] = [];
  const u = usageOf(card);
  if (u) {
    const cost = billed ? costOf(u, u.model) : null;
    parts.push(`${shortCount(usageNew(u))} tokens${cost !== null ? ` · ~${costText(cost)}` : ''}`);
  }
  const last = (Array.isArray(card.moves) ? card.moves : []).at(-1);
  if (last && !Number.isNaN(Date.parse(last.at))) {
    const d = new Date(Date.parse(last.at));
    const today = new Date(now).toDateString() === d.toDateString();
    parts.push(`${columnName(p, card.column)} since ${today ? clock(d) : dayMonth(d)}`);
  }
  return parts.join(' · ');
}

// ---- What the assistant dock reads ----

/** What the open Task tab tells the dock: which card it edits and whether its form can be saved. */
export const openEditor = store<{ project: string; card: string; ready: boolean; flush: () => Promise<void> } | null>(null);
