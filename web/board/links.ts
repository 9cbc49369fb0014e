/// The links a card can carry to Library items: their kinds, labels, the sentences about them and how a card stores them.

/** The kinds a card's links can have; a plan is a document. */
const LINK_KINDS = ['plan', 'document', 'page', 'sketch', 'file'] as const;
/** The kind a link is looked up as: "plan" links are documents. */
export const linkKind = (kind: string) => (kind === 'plan' ? 'document' : kind);
/** The kinds the add row offers; a plan is linked as a document. */
export const ADDABLE_KINDS = LINK_KINDS.filter((k) => linkKind(k) === k);
export const LINK_LABELS: Record<string, string> = { plan: 'Plan', document: 'Doc', page: 'Page', sketch: 'Sketch', file: 'File' };
const LINK_BADGES: Record<string, string> = { plan: 'plan', document: 'doc', page: 'page', sketch: 'sketch', file: 'file' };
const PLURAL: Record<string, string> = { document: 'documents', plan: 'documents', page: 'pages', sketch: 'sketches', file: 'files' };
export const READING = 'Reading…';
export const CHOOSE = 'Choose…';
export const noneToLink = (kind: string) => `No ${PLURAL[kind] ?? `${kind}s`} to link`;
export const gone = (cardTitle: string, kind: string, name: string) => `${cardTitle} links to the ${kind} ${name}. The project no longer has it.`;

/** A Library item a card can link to. */
export interface LibraryItem {
  kind: string;
  name: string;
  title?: string;
}

/** One link row: the open hint, what it shows, its badge, whether the item is gone, and the remove button's label. */
export function linkRow(link: { kind: string; name: string }, items: LibraryItem[] | null) {
  const item = items?.find((i) => linkKind(i.kind) === linkKind(link.kind) && i.name === link.name);
  const title = item?.title || link.name;
  const isGone = items !== null && !item;
  return {
    title,
    open: `Open ${link.name}`,
    badge: isGone ? 'deleted' : (LINK_BADGES[link.kind] ?? link.kind),
    gone: isGone,
    remove: `Remove the link to ${title}`,
  };
}

/** The items of a kind the add row offers: those not linked yet. */
export function linkChoices(items: LibraryItem[], links: { kind: string; name: string }[], kind: string): LibraryItem[] {
  return items.filter((i) => linkKind(i.kind) === linkKind(kind) && !links.some((l) => linkKind(l.kind) === linkKind(kind) && l.name === i.name));
}

/** A card's link to a Library item. */
export interface Link {
  kind: string;
  name: string;
}

/**
 * Links as a card stores them: names trimmed; an entry of another kind, with a blank name, or a second one of the same
 * kind and name ("plan" and "document" counting as one kind) is dropped.
 */
export function normalizeLinks(given: unknown): Link[] {
  if (!Array.isArray(given)) return [];
  const seen = new Set<string>();
  const out: Link[] = [];
  for (const l of given) {
    if (typeof l !== 'object' || l === null) continue;
    const { kind, name } = l as Record<string, unknown>;
    if (typeof kind !== 'string' || !(LINK_KINDS as readonly string[]).includes(kind) || typeof name !== 'string' || !name.trim()) continue;
    const key = `${linkKind(kind)}:${name.trim()}`;
    if (seen.has(key)) continue;
    seen.add(key);
    out.push({ kind, name: name.trim() });
  }
  return out;
}
