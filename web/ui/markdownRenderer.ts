/// The Markdown renderer and its sanitiser, a module of its own that loads when Markdown first shows.
import DOMPurify, { type DOMPurify as Purifier } from 'dompurify';
import { renderMarkdown } from '../base/markdown';

let purifier: Purifier | null = null;

// A second guard behind markdown-it's own: only the web, mail and in-app schemes survive in any link or source.
export function sanitize(html: string): string {
  purifier ??= DOMPurify(window);
  return purifier.sanitize(html, { ALLOWED_URI_REGEXP: /^(?:https?:|mailto:|morvex:)/i });
}

export { renderMarkdown };
