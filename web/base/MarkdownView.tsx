/** The shared Markdown view: agent and human text with in-app links as badges. */
import DOMPurify, { type DOMPurify as Purifier } from 'dompurify';
import { useMemo, type MouseEvent } from 'react';
import { host } from './host';
import '../styles/markdown.css';
import { isWebLink, renderMarkdown, type CardRef, type MapLike } from './markdown';

export interface MarkdownViewProps {
  children: string;
  className?: string;
  cards?: MapLike<CardRef>;
  sketches?: MapLike<string>;
  docs?: MapLike<string>;
  lines?: boolean;
  onOpen?: (cardId: string) => void;
  onOpenSketch?: (name: string) => void;
  onOpenDoc?: (name: string) => void;
}

let purifier: Purifier | null = null;

// A second guard behind markdown-it's own: only the web, mail and in-app schemes survive in any link or source.
function sanitize(html: string): string {
  purifier ??= DOMPurify(window);
  return purifier.sanitize(html, { ALLOWED_URI_REGEXP: /^(?:https?:|mailto:|morvex:)/i });
}

export function MarkdownView(props: MarkdownViewProps) {
  const { children, className, cards, sketches, docs, lines } = props;
  const html = useMemo(
    () => sanitize(renderMarkdown(children, { cards, sketches, docs, lines })),
    [children, cards, sketches, docs, lines],
  );

  const onClick = (e: MouseEvent<HTMLDivElement>) => {
    const target = e.target as Element;
    const badge = target.closest('button.card-badge');
    if (badge && e.currentTarget.contains(badge)) {
      const id = badge.getAttribute('data-badge-id') ?? '';
      const kind = badge.getAttribute('data-badge-kind');
      if (kind === 'card') props.onOpen?.(id);
      else if (kind === 'sketch') props.onOpenSketch?.(id);
      else if (kind === 'doc') props.onOpenDoc?.(id);
      return;
    }
    const link = target.closest('a');
    if (link && e.currentTarget.contains(link)) {
      // The window never navigates away from the app; the desktop opens the address.
      e.preventDefault();
      const href = link.getAttribute('href') ?? '';
      if (isWebLink(href)) host().openUrl(href).catch((err: unknown) => console.error(`Could not open ${href}: ${String(err)}`));
    }
  };

  return <div className={className ? `md ${className}` : 'md'} onClick={onClick} dangerouslySetInnerHTML={{ __html: html }} />;
}
