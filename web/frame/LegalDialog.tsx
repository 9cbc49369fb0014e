// The legal dialog: the shipped legal pages in tabs, links out opened with the desktop's programs.
import { useEffect, useRef, useState } from 'react';
import { Icon } from '../ui/icons';
import { isLegalKey, LEGAL_EVENT, LEGAL_PAGES, legalLink, LINK_FAILED, type LegalKey } from './frame';
import { errorText } from '../ui/notices';

/** `opening`: the page asked for while the dialog was still loading; it opens on it. */
export function LegalDialog({ openUrl, opening }: { openUrl: (url: string) => Promise<void>; opening?: LegalKey }) {
  const dialog = useRef<HTMLDialogElement>(null);
  const close = useRef<HTMLButtonElement>(null);
  const [page, setPage] = useState<LegalKey>('terms');
  const [error, setError] = useState('');
  // A new frame for every open and every tab change.
  const [round, setRound] = useState(0);

  useEffect(() => {
    const show = (key: LegalKey) => {
      setPage(key);
      setError('');
      setRound((r) => r + 1);
      const d = dialog.current;
      if (d && !d.open) d.showModal();
      close.current?.focus();
    };
    const onLegal = (e: Event) => {
      const key = (e as CustomEvent).detail;
      if (isLegalKey(key)) show(key);
    };
    if (opening) show(opening);
    window.addEventListener(LEGAL_EVENT, onLegal);
    return () => window.removeEventListener(LEGAL_EVENT, onLegal);
    // The first page is shown once, on mount; later ones come as events.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const select = (key: LegalKey) => {
    setPage(key);
    setRound((r) => r + 1);
  };

  const onLoad = (e: React.SyntheticEvent<HTMLIFrameElement>) => {
    const doc = e.currentTarget.contentDocument;
    if (!doc) return;
    // A legal page reached inside the frame all the same (the page's own handlers did not run) becomes its tab.
    const shown = legalLink(doc.location.href);
    if (shown && 'page' in shown && shown.page !== page) {
      select(shown.page);
      return;
    }
    doc.addEventListener('keydown', (k) => {
      if (k.key === 'Escape') dialog.current?.close();
    });
    doc.addEventListener('click', (c) => {
      const a = (c.target as Element | null)?.closest?.('a');
      const href = a?.getAttribute('href');
      if (!href) return;
      const what = legalLink(href);
      if (!what) return;
      c.preventDefault();
      if ('page' in what) select(what.page);
      else openUrl(what.open).catch((err) => setError(LINK_FAILED(errorText(err))));
    });
  };

  const label = LEGAL_PAGES.find((p) => p.key === page)!.label;
  return (
    <dialog ref={dialog} className="legal-dialog" aria-label="Morvex legal documents">
      <header className="legal-head">
        <nav aria-label="Legal documents" className="legal-tabs">
          {LEGAL_PAGES.map((p) => (
            <button
              key={p.key}
              type="button"
              className={`legal-tab${p.key === page ? ' on' : ''}`}
              aria-current={p.key === page ? 'page' : undefined}
              data-page={p.key}
              onClick={() => select(p.key)}
            >
              {p.label}
            </button>
          ))}
        </nav>
        <button ref={close} type="button" className="legal-close" title="Close" onClick={() => dialog.current?.close()}>
          <Icon name="cross" />
        </button>
      </header>
      {error ? (
        <div className="legal-error" role="alert">
          {error}
        </div>
      ) : null}
      <iframe key={`${page}-${round}`} className="legal-frame" title={label} src={`legal/${page}.html`} sandbox="allow-same-origin" onLoad={onLoad} />
    </dialog>
  );
}
