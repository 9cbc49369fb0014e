/** The shared Markdown view: agent and human text with in-app links as badges. */
import { useMemo, type MouseEvent } from 'react';
import { host } from '../base/host';
import { lazy, useLazy } from './lazy';
import '../styles/markdown.css';
import type { CardRef, MapLike } from '../base/markdown';
import { isWebLink } from '../base/weblink';

/** The renderer, a module of its own: until it is in, the text shows as it is. */
export const markdownRenderer = lazy('markdown', () => import('./markdownRenderer'));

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

export function MarkdownView(props: MarkdownViewProps) {
  const { children, className, cards, sketches, docs, lines } = props;
  const { value: md, failed } = useLazy(markdownRenderer);
  const html = useMemo(
    () => (md ? md.sanitize(md.renderMarkdown(children, { cards, sketches, docs, lines })) : null),
    [md, children, cards, sketches, docs, lines],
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
      if (isWebLink(href))
        host()
          .openUrl(href)
          .catch((err: unknown) => console.error(`Could not open ${href}: ${String(err)}`));
    }
  };

  const name = className ? `md ${className}` : 'md';
  // Until the renderer is in (or if it could not load), the text shows as it is.
  if (html === null) return <div className={name}>{failed ? `${children}\n\n${failed}` : children}</div>;
  return <div className={name} onClick={onClick} dangerouslySetInnerHTML={{ __html: html }} />;
}
