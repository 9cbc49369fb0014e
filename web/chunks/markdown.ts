/// The Markdown renderer and its sanitiser, loaded when Markdown first shows.
import DOMPurify, { type DOMPurify as Purifier } from 'dompurify';
import { renderMarkdown } from '../base/markdown';
import type { MarkdownLib } from '../base/libs';
import { provide } from './provide';

let purifier: Purifier | null = null;

// A second guard behind markdown-it's own: only the web, mail and in-app schemes survive in any link or source.
function sanitize(html: string): string {
  purifier ??= DOMPurify(window);
  return purifier.sanitize(html, { ALLOWED_URI_REGEXP: /^(?:https?:|mailto:|morvex:)/i });
}

const lib: MarkdownLib = { renderMarkdown, sanitize };
provide('markdown', lib);
