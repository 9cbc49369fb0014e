/// The document view's rules: what a comment's header says, the anchor a selection makes, the pending count, the
/// question a send asks, and where the margin marks go.
import { anchorLine, type ContentComment, type LineAnchor } from '../library/content';
import { splitLines } from '../library/repo';
import { answerQuestion } from '../comments/rail';

export { nowSeconds, pendingSend, railPending } from '../comments/rail';

/** White space runs made one blank, trimmed; over 60 characters, the first 59 and "…". */
function shortQuote(text: string): string {
  const t = text.replace(/\s+/g, ' ').trim();
  return t.length > 60 ? `${t.slice(0, 59).trimEnd()}…` : t;
}

export const anchorLabel = (anchor: LineAnchor) => (anchor.kind === 'document' ? 'The whole document' : anchor.context);

const LINE_GONE = 'No longer in the document';

export function anchorHeading(text: string, anchor: LineAnchor): { head: string; line: string } {
  if (anchor.kind === 'document') return { head: 'On', line: 'The whole document' };
  const n = anchorLine(text, anchor);
  return { head: n === null ? LINE_GONE : `On line ${n}`, line: anchor.kind === 'span' ? shortQuote(anchor.context) : anchor.context };
}

export function newCommentHint(anchor: LineAnchor): string {
  if (anchor.kind === 'document') return 'Comment on the whole document';
  if (anchor.kind === 'line') return `Comment on line ${anchor.line}: ${shortQuote(anchor.context)}`;
  return `Comment on “${shortQuote(anchor.context)}”`;
}

/** The anchor of a caret or selection in the text. */
export function anchorFromSelection(text: string, start: number | null, end: number | null): LineAnchor {
  if (start === null) return { kind: 'document' };
  const line = text.slice(0, start).split('\n').length;
  if (end === null || end === start) {
    const whole = splitLines(text)[line - 1] ?? '';
    return whole.trim() ? { kind: 'line', context: whole, line } : { kind: 'document' };
  }
  const picked = text.slice(Math.min(start, end), Math.max(start, end));
  return picked.trim() ? { kind: 'span', context: picked, line } : { kind: 'document' };
}

const isOpen = (c: ContentComment) => typeof c === 'object' && c !== null && c.resolved !== true;

/** The question a send asks about a document or a page. */
export const answerText = (ids: readonly string[], name: string, word: 'document' | 'page' = 'document') =>
  answerQuestion(ids, `the ${word} "${name}"`);

export const markTitle = (n: number) => (n === 1 ? '1 unresolved comment' : `${n} unresolved comments`);

/** A rendered element's lines and box, as the page measures them. */
export interface Rendered {
  line: number;
  end: number;
  top: number;
  lineHeight: number | null;
}

/**
 * The margin marks: the open comments grouped by the rendered element that holds their line (else the first after
 * it), in element order, each at least 22 px below the one before.
 */
export function placeMarks(text: string, comments: readonly ContentComment[], elements: readonly Rendered[]): { top: number; ids: string[] }[] {
  const groups = new Map<Rendered, string[]>();
  for (const c of comments) {
    if (!isOpen(c) || !c.anchor || c.anchor.kind === 'document') continue;
    const n = anchorLine(text, c.anchor as LineAnchor);
    if (n === null) continue;
    const el = elements.find((e) => e.line <= n && n <= e.end) ?? elements.find((e) => e.line > n);
    if (!el) continue;
    groups.set(el, [...(groups.get(el) ?? []), c.id]);
  }
  const out: { top: number; ids: string[] }[] = [];
  for (const el of [...groups.keys()].sort((a, b) => a.line - b.line)) {
    let top = el.top + ((el.lineHeight ?? 18) - 18) / 2;
    const prev = out[out.length - 1];
    if (prev) top = Math.max(top, prev.top + 18 + 4);
    out.push({ top, ids: groups.get(el)! });
  }
  return out;
}
