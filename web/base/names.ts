/// Slugs, name hashes, card and ticket branch names, and ticket links.

/** Lower-case, every run of characters other than a-z and 0-9 one "-", no "-" at either end. */
export function wordSlug(text: string): string {
  return text
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '');
}

/**
 * The name of new content (a sketch, document, page): accents dropped ("Café" → "cafe"), then `wordSlug`, "untitled"
 * when nothing is left, and the first free of "-2", "-3"… after it when the name is taken.
 */
export function slugify(text: string, taken: Iterable<string>): string {
  const base = wordSlug(text.normalize('NFKD').replace(/[\u0300-\u036f]/g, '')) || 'untitled';
  const used = new Set(taken);
  if (!used.has(base)) return base;
  for (let n = 2; ; n++) if (!used.has(`${base}-${n}`)) return `${base}-${n}`;
}

/** The content name rule of documents, pages, sketches and tiles: a-z and 0-9 first, then a-z, 0-9 or "-". */
export const isSlug = (text: unknown): text is string => typeof text === 'string' && /^[a-z0-9][a-z0-9-]*$/.test(text);

const SHORT_MAX = 32;
// A cut goes back to a word boundary only when that keeps more than this much.
const SHORT_WORD_AFTER = 12;

/** `wordSlug`, cut to 32 characters, preferring a word boundary. */
export function shortSlug(text: string): string {
  let s = wordSlug(text);
  if (s.length > SHORT_MAX) {
    s = s.slice(0, SHORT_MAX);
    const dash = s.lastIndexOf('-');
    if (dash > SHORT_WORD_AFTER) s = s.slice(0, dash);
    s = s.replace(/-+$/, '');
  }
  return s;
}

/** FNV-1a 32-bit over the UTF-16 code units, base 36, seven characters. */
export function nameHash(text: string): string {
  let h = 2166136261;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 16777619) >>> 0;
  }
  return h.toString(36).padStart(7, '0');
}

/** File-name form of an action's name; a cut or replaced slug gets the name's hash so names stay apart. */
export function actionSlug(name: string): string {
  const short = shortSlug(name) || 'action';
  return short === wordSlug(name) ? short : `${short}-${nameHash(name)}`;
}

export const BRANCH_PREFIX = 'morvex/';

/** What every branch of the card starts with: "morvex/<card id>-". */
export const cardBranchPrefix = (cardId: string) => `${BRANCH_PREFIX}${cardId}-`;

/** A card's own branch. */
export function cardBranch(cardId: string, title: string): string {
  return `${cardBranchPrefix(cardId)}${shortSlug(title) || 'task'}`;
}

/** A branch name given for a card, put in the card's own form. */
export function normalizeCardBranch(cardId: string, given: string): string {
  const own = cardBranchPrefix(cardId);
  let rest = given;
  if (rest.startsWith(own)) rest = rest.slice(own.length);
  else if (rest.startsWith(BRANCH_PREFIX)) rest = rest.slice(BRANCH_PREFIX.length);
  return cardBranch(cardId, rest);
}

/** The ticket settings of a project. */
interface TicketSettings {
  ticketBranch?: string | null;
  ticketBranches?: Record<string, string> | null;
  ticketUrl?: string | null;
}

/** What of a card names its ticket branch. */
interface TicketFields {
  ticket?: string | null;
  feature?: string | null;
}

// How a ticket branch git would refuse is named in its sentence.
const TICKET_BRANCH = 'The ticket branch';
const TICKET_HOLE = /\{(?:ticket|key)\}/g;
const FEATURE_HOLE = /\{feature\}/g;
const hasTicketHole = (t: string) => /\{(?:ticket|key)\}/.test(t);
const hasFeatureHole = (t: string) => t.includes('{feature}');

/** What is wrong with a branch name, or null when git takes it (`git check-ref-format --allow-onelevel`). */
export function branchFault(v: string): string | null {
  if (v === '') return 'is empty';
  if (v.startsWith('-')) return 'starts with "-"';
  if (v === '@') return 'is "@"';
  if (v.includes('..')) return 'holds ".."';
  if (v.includes('@{')) return 'holds "@{"';
  for (const c of v) {
    const code = c.charCodeAt(0);
    if (code < 0x20 || code === 0x7f) return 'holds a control character';
    if (c === ' ') return 'holds a blank';
    if ('~^:?*[\\'.includes(c)) return `holds "${c}"`;
  }
  if (v.startsWith('/') || v.endsWith('/') || v.includes('//')) return 'starts or ends with "/", or holds "//"';
  if (v.endsWith('.')) return 'ends with "."';
  for (const part of v.split('/')) {
    if (part.startsWith('.')) return 'has a part that starts with "."';
    if (part.endsWith('.lock')) return 'has a part that ends with ".lock"';
  }
  return null;
}

/**
 * Checks a branch name before git sees it, as the native side does (tests/fixtures/refnames.json holds both sides'
 * cases): throws "<what> `<value>` cannot name a git branch: it <reason>." A name never starts with "-", so it cannot
 * pass for an option.
 */
export function checkBranch(what: string, value: string): string {
  const why = branchFault(value);
  if (why !== null) throw new Error(`${what} \`${value}\` cannot name a git branch: it ${why}.`);
  return value;
}

/**
 * The branch a card's ticket and feature give under the project's ticket settings, or null. A ticket is a key as the
 * tracker writes it ("PROJ 123"); the branch it becomes is checked here, where it is formed, and a name git would
 * refuse throws `checkBranch`'s sentence.
 */
export function ticketBranchName(settings: TicketSettings, card: TicketFields): string | null {
  const ticket = (card.ticket ?? '').trim();
  if (ticket) {
    const mapped = settings.ticketBranches?.[ticket];
    if (typeof mapped === 'string' && Object.hasOwn(settings.ticketBranches!, ticket) && mapped.trim()) {
      return checkBranch(TICKET_BRANCH, mapped.trim());
    }
  }
  const template = (settings.ticketBranch ?? '').trim();
  if (!template) return null;
  if ((hasTicketHole(template) || !hasFeatureHole(template)) && !ticket) return null;
  const feature = shortSlug(card.feature ?? '');
  if (hasFeatureHole(template) && !feature) return null;
  return checkBranch(
    TICKET_BRANCH,
    template.replace(TICKET_HOLE, () => ticket).replace(FEATURE_HOLE, () => feature),
  );
}

/** The card field a branch template still needs: "ticket", "feature", or null when none is missing. */
export function ticketBranchNeeds(template: string, card: TicketFields): 'ticket' | 'feature' | null {
  if (hasTicketHole(template) && !(card.ticket ?? '').trim()) return 'ticket';
  if (hasFeatureHole(template) && !(card.feature ?? '').trim()) return 'feature';
  return null;
}

/**
 * The part a template still needs once the person typed the other one, or null. A typed part the template does not use
 * needs nothing: under the default "{ticket}", a feature alone is just a label.
 */
export function ticketBranchMissing(template: string, card: TicketFields): 'ticket' | 'feature' | null {
  const needs = ticketBranchNeeds(template, card);
  if (needs === 'ticket') return hasFeatureHole(template) && (card.feature ?? '').trim() ? 'ticket' : null;
  if (needs === 'feature') return hasTicketHole(template) && (card.ticket ?? '').trim() ? 'feature' : null;
  return null;
}

/** The web address of a card's ticket, or null when the template or the ticket is blank. */
export function ticketLink(ticketUrl: string | null | undefined, ticket: string | null | undefined): string | null {
  const t = (ticket ?? '').trim();
  if (!t || !(ticketUrl ?? '').trim()) return null;
  return ticketUrl!.replace(TICKET_HOLE, () => encodeURIComponent(t));
}

// Controls, and the marks that reorder the text around them: "invoice\u202Efdp.sh" would read as "invoicehs.pdf".
const UNSHOWN = /[\u0000-\u001f\u007f-\u009f\u202a-\u202e\u2066-\u2069]/g;

/** A name as it is shown: control and direction-changing characters written as `\u{…}`, the rest as it is. */
export const shownName = (name: string) => name.replace(UNSHOWN, (c) => `\\u{${c.charCodeAt(0).toString(16)}}`);
