/// The documents the page and tile frames show, and the exported page: the agent's HTML with the frame policy put
/// in front of everything it declares, so a policy of its own can only narrow ours.
import { COMMENT_BRIDGE } from './bridge';
import { TILE_SCRIPT, TILE_STYLES } from './tileScript';

/** Inline scripts and styles run; images, fonts and media come only from data: addresses; nothing else loads. */
export const FRAME_POLICY =
  "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data:; font-src data:; media-src data:";

// An optional byte order mark, whitespace, any comments each followed by whitespace, then the doctype. Matched as the
// HTML parser reads it: a comment ends at its first "-->" or "--!>", "<!-->" and "<!--->" are whole comments, and
// only the parser's whitespace counts. Read any looser, text the parser takes for content could come before the
// policy, which would then sit in the body, where it does nothing; with no match the policy simply goes first.
const COMMENT = '<!--(?!-?>)(?:(?!--!?>)[\\s\\S])*-->';
const DOCTYPE_PREFIX = new RegExp(`^\\uFEFF?[\\t\\n\\f\\r ]*(?:${COMMENT}[\\t\\n\\f\\r ]*)*<!doctype\\b[^>]*>`, 'i');

/** `html` with the policy meta and `extra` right after its doctype, or at the very start when it has none. */
export function withFramePolicy(html: string, extra: string): string {
  const insert = `<meta http-equiv="Content-Security-Policy" content="${FRAME_POLICY}">${extra}`;
  const prefix = DOCTYPE_PREFIX.exec(html)?.[0].length ?? 0;
  return html.slice(0, prefix) + insert + html.slice(prefix);
}

/** A page as its frame shows it: with the comment bridge. */
export const pageDocument = (html: string) => withFramePolicy(html, `<script>${COMMENT_BRIDGE}</script>`);

/** A tile as its frame shows it: with the tile stylesheet and the tile script. */
export const tileDocument = (html: string) => withFramePolicy(html, `<style>${TILE_STYLES}</style><script>${TILE_SCRIPT}</script>`);

/** A page as it is opened in the browser: the policy, no bridge. */
export const exportDocument = (html: string) => withFramePolicy(html, '');
