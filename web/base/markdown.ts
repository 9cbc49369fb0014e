/// Markdown as the interface shows it: GitHub-flavoured, raw HTML never rendered, links limited to the web, mail and
/// the app's own `morvex:` items, which show as badges. Agent text renders in the page that holds every command.
import markdownIt, { type MarkdownIt, type Token } from 'markdown-it';
import { isWebLink } from './weblink';

/** A card as links show it. */
export interface CardRef {
  title: string;
  column: string;
}

/** A map keyed by id or name; a plain object or a Map (whose order is kept). */
export type MapLike<T> = ReadonlyMap<string, T> | Readonly<Record<string, T>>;

export interface LinkMaps {
  cards?: MapLike<CardRef> | null;
  sketches?: MapLike<string> | null;
  docs?: MapLike<string> | null;
}

const CARD_SCHEME = 'morvex:card:';
const SKETCH_SCHEME = 'morvex:sketch:';
const DOC_SCHEME = 'morvex:doc:';
const IN_APP = [CARD_SCHEME, SKETCH_SCHEME, DOC_SCHEME];

const isInAppLink = (href: string) => IN_APP.some((s) => href.startsWith(s));

function lookup<T>(map: MapLike<T> | null | undefined, key: string): T | undefined {
  if (!map) return undefined;
  if (map instanceof Map) return map.get(key);
  const rec = map as Readonly<Record<string, T>>;
  return Object.hasOwn(rec, key) ? rec[key] : undefined;
}

function entries<T>(map: MapLike<T> | null | undefined): Iterable<[string, T]> {
  if (!map) return [];
  return map instanceof Map ? map.entries() : Object.entries(map as Readonly<Record<string, T>>);
}

/** One piece of a linkified text: plain text, or text linked to an in-app item. */
interface TextPiece {
  text: string;
  href?: string;
}

// A card id; an opening curly or straight double quote; a sketch or document name.
const MENTION = /([0-9a-f]{8})|([“"])|((?:sketch|doc):[a-z0-9][a-z0-9-]*)/gu;
// Ids and names must stand alone: none of these may touch them.
const WORDISH = /[\p{L}\p{N}_/\\-]/u;
const CLOSING: Record<string, string> = { '“': '”', '"': '"' };

/** For each position, where the next `quote` at or after it stands (the text's length when none does). */
function nextOf(text: string, quote: string): Int32Array {
  const next = new Int32Array(text.length + 1).fill(text.length);
  for (let i = text.length - 1; i >= 0; i--) next[i] = text[i] === quote ? i : next[i + 1]!;
  return next;
}

/** Splits a text at the mentions of known cards, sketches and documents; null when it mentions none. */
export function linkify(text: string, maps: LinkMaps): TextPiece[] | null {
  const pieces: TextPiece[] = [];
  // Titles are looked up once each, and a quote is closed by a table, so the pass stays linear in the text.
  const byTitle = new Map<string, string>();
  let longest = -1;
  for (const [id, card] of entries(maps.cards)) {
    if (typeof card?.title !== 'string' || byTitle.has(card.title)) continue;
    byTitle.set(card.title, id);
    longest = Math.max(longest, card.title.length);
  }
  const closes = new Map<string, Int32Array>();
  const re = new RegExp(MENTION.source, MENTION.flags);
  let last = 0;
  let m: RegExpExecArray | null;
  while ((m = re.exec(text))) {
    const start = m.index;
    let end = start + m[0].length;
    let href: string | null = null;
    if (m[1] !== undefined || m[3] !== undefined) {
      if (WORDISH.test(text.charAt(start - 1)) || WORDISH.test(text.charAt(end))) continue;
      if (m[1] !== undefined) {
        if (lookup(maps.cards, m[1]) !== undefined) href = CARD_SCHEME + m[1];
      } else {
        const [kind, name] = m[3]!.split(':') as [string, string];
        const known = kind === 'sketch' ? maps.sketches : maps.docs;
        if (lookup(known, name) !== undefined) href = (kind === 'sketch' ? SKETCH_SCHEME : DOC_SCHEME) + name;
      }
    } else {
      if (longest < 0) continue;
      const close = CLOSING[m[2]!]!;
      if (!closes.has(close)) closes.set(close, nextOf(text, close));
      const at = closes.get(close)![end]!;
      if (at >= text.length) continue;
      if (at - end <= longest) {
        const id = byTitle.get(text.slice(end, at));
        if (id !== undefined) {
          href = CARD_SCHEME + id;
          end = at + 1;
        }
      }
      // Otherwise the closing quote may open the next quoted title: the search goes on after the opening one.
    }
    if (!href) continue;
    re.lastIndex = end;
    if (start > last) pieces.push({ text: text.slice(last, start) });
    pieces.push({ text: text.slice(start, end), href });
    last = end;
  }
  if (pieces.length === 0) return null;
  if (last < text.length) pieces.push({ text: text.slice(last) });
  return pieces;
}

const BADGE_MAX = 40;

/** A title as a badge shows it: at most 40 characters, a longer one cut to 39 and "…". */
export function badgeTitle(title: string): string {
  const chars = Array.from(title);
  return chars.length > BADGE_MAX
    ? chars
        .slice(0, BADGE_MAX - 1)
        .join('')
        .trimEnd() + '…'
    : title;
}

interface RenderOptions extends LinkMaps {
  /** Mark blocks with their first and last source line (1-based) as data-line and data-end. */
  lines?: boolean;
}

type Env = {
  maps: LinkMaps;
  mentions: boolean;
  lines: boolean;
};

interface Badge {
  kind: 'card' | 'sketch' | 'doc';
  id: string;
  title: string;
  column: string;
}

/** The badge an in-app link draws, or null when its map does not hold the item. */
function badgeFor(href: string, maps: LinkMaps): Badge | null {
  if (href.startsWith(CARD_SCHEME)) {
    const id = href.slice(CARD_SCHEME.length);
    const card = lookup(maps.cards, id);
    return card ? { kind: 'card', id, title: card.title, column: card.column } : null;
  }
  if (href.startsWith(SKETCH_SCHEME)) {
    const name = href.slice(SKETCH_SCHEME.length);
    const title = lookup(maps.sketches, name);
    return title !== undefined ? { kind: 'sketch', id: name, title, column: 'sketch' } : null;
  }
  if (href.startsWith(DOC_SCHEME)) {
    const name = href.slice(DOC_SCHEME.length);
    const title = lookup(maps.docs, name);
    return title !== undefined ? { kind: 'doc', id: name, title, column: 'document' } : null;
  }
  return null;
}

type TokenCtor = new (type: string, tag: string, nesting: -1 | 0 | 1) => Token;

/** Replaces text outside links by the pieces `linkify` finds in it. */
function mentionStep(children: Token[], maps: LinkMaps, Tok: TokenCtor): Token[] {
  const out: Token[] = [];
  let inLink = 0;
  for (const t of children) {
    if (t.type === 'link_open') inLink++;
    if (t.type === 'link_close') inLink--;
    const pieces = t.type === 'text' && inLink === 0 ? linkify(t.content, maps) : null;
    if (!pieces) {
      out.push(t);
      continue;
    }
    for (const p of pieces) {
      const text = new Tok('text', '', 0);
      text.content = p.text;
      if (!p.href) {
        out.push(text);
        continue;
      }
      const open = new Tok('link_open', 'a', 1);
      open.attrs = [['href', p.href]];
      out.push(open, text, new Tok('link_close', 'a', -1));
    }
  }
  return out;
}

/** Draws each link as a badge, a web link, or its bare content. */
function linkStep(children: Token[], maps: LinkMaps, Tok: TokenCtor): Token[] {
  const out: Token[] = [];
  for (let i = 0; i < children.length; i++) {
    const t = children[i]!;
    if (t.type !== 'link_open') {
      out.push(t);
      continue;
    }
    const close = children.findIndex((c, j) => j > i && c.type === 'link_close');
    const end = close < 0 ? children.length : close;
    const href = String(t.attrGet('href') ?? '');
    const badge = isInAppLink(href) ? badgeFor(href, maps) : null;
    if (badge) {
      const b = new Tok('morvex_badge', 'button', 0);
      b.meta = { ...badge };
      out.push(b);
    } else if (isWebLink(href)) {
      out.push(...children.slice(i, end + 1));
    } else {
      out.push(...children.slice(i + 1, end));
    }
    i = end;
  }
  return out;
}

// Blocks that carry their source lines when asked.
const LINE_MARKED = new Set(['paragraph_open', 'heading_open', 'list_item_open', 'tr_open', 'hr', 'code_block', 'fence']);

function createMarkdown(): MarkdownIt {
  const md = new markdownIt({ html: false, linkify: true, typographer: false });
  const normalize = md.normalizeLink.bind(md);
  md.normalizeLink = (url) => (isInAppLink(url) ? url : normalize(url));

  md.core.ruler.push('morvex_links', (state) => {
    const env = state.env as unknown as Env;
    const source = env.lines ? state.src.split('\n') : [];
    for (const block of state.tokens) {
      if (env.lines && block.map && LINE_MARKED.has(block.type)) {
        // A block's map may take in the blank lines after it; the mark names its last written line.
        let end = block.map[1];
        while (end - 1 > block.map[0] && !source[end - 1]?.trim()) end--;
        block.attrSet('data-line', String(block.map[0] + 1));
        block.attrSet('data-end', String(end));
      }
      if (block.type !== 'inline' || !block.children) continue;
      let children = block.children;
      if (env.mentions) children = mentionStep(children, env.maps, state.Token);
      block.children = linkStep(children, env.maps, state.Token);
    }
  });

  const esc = md.utils.escapeHtml;
  md.renderer.rules.morvex_badge = (tokens, idx) => {
    const b = tokens[idx]!.meta as unknown as Badge;
    return (
      `<button type="button" class="card-badge" title="${esc(b.title)}" data-badge-kind="${b.kind}" data-badge-id="${esc(b.id)}">` +
      `${esc(badgeTitle(b.title))}<span class="card-badge-column"> · ${esc(b.column)}</span></button>`
    );
  };
  // A remote image would be fetched the moment the text shows, telling its host who reads it and when: it is drawn
  // as a link with its alt text instead. Images the app makes itself (data:, its own scheme) draw as images.
  const image = md.renderer.rules.image!;
  md.renderer.rules.image = (tokens, idx, options, env, self) => {
    const t = tokens[idx]!;
    const src = String(t.attrGet('src') ?? '');
    if (/^(?:data:image\/|morvex:\/\/app\/)/i.test(src)) return image(tokens, idx, options, env, self);
    const alt = self.renderInlineAsText(t.children ?? [], options, env) || src;
    return isWebLink(src) ? `<a href="${esc(src)}">${esc(alt)}</a>` : esc(alt);
  };
  // The stock fence puts attributes on <code>; the line marks belong on <pre> like an indented block's.
  const fence = md.renderer.rules.fence!;
  md.renderer.rules.fence = (tokens, idx, options, env, self) => {
    const t = tokens[idx]!;
    const line = t.attrGet('data-line');
    const lineEnd = t.attrGet('data-end');
    t.attrs = (t.attrs ?? []).filter(([k]) => k !== 'data-line' && k !== 'data-end');
    const html = fence(tokens, idx, options, env, self);
    return line === null ? html : html.replace(/^<pre/, `<pre data-line="${line}" data-end="${lineEnd}"`);
  };
  return md;
}

let markdown: MarkdownIt | null = null;

/** The HTML of a Markdown text, links drawn as the maps allow. Raw HTML in the text stays text. */
export function renderMarkdown(text: string, options: RenderOptions = {}): string {
  markdown ??= createMarkdown();
  const maps: LinkMaps = { cards: options.cards, sketches: options.sketches, docs: options.docs };
  const env: Env = {
    maps,
    mentions: options.cards != null || options.sketches != null || options.docs != null,
    lines: options.lines === true,
  };
  return markdown.render(text, env);
}
