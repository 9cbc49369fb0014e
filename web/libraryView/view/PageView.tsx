// The Library's pane for one page: the page in its sandboxed frame at a chosen width or its source, export to the
// browser or a file, and the rail of comments pinned to the page or to its elements.
import { useEffect, useRef, useState } from 'react';
import { pageCommentsFilePath } from '../../base/paths';
import { languageOf } from '../../base/languages';
import type { AssistantAsk } from '../../library/content';
import { failureText } from '../../library/documents';
import {
  bridgeAnchor,
  openPageInBrowser,
  pageAnchorLabel,
  pickedAnchor,
  readPage,
  savePageAs,
  type PageAnchor,
  type PageRead,
} from '../../library/pages';
import type { Box, BridgeAnchor } from '../../library/frames/checks';
import { FRAME_WIDTHS, type FrameWidth } from '../../library/frames/geometry';
import { PageFrame } from '../../library/frames/view/PageFrame';
import { frameKey } from '../../library/frames/watch';
import { RailBody, RailHead } from '../../comments/view/CommentRail';
import { useCommentRail } from '../../comments/view/useCommentRail';
import { SourceView } from '../../source/view/SourceView';
import { answerText } from '../documentRail';
import { canShow, drawnPins, pageHeading, pinsOf } from '../pageRail';
import { errorMessage } from '../../base/errors';

interface PageViewProps {
  projectId: string;
  initials: string;
  open: string;
  /** An agent's write of a page landed. */
  drew: { name: string; at: number } | null;
  /** Moves when the application stored a comment or reply an agent filed. */
  noted: number;
  assistant: AssistantAsk;
}

type Load = { at: string; n: number; page?: PageRead; failed?: string };
const NO_BOXES: ReadonlyMap<string, Box | null> = new Map();

export function PageView(p: PageViewProps) {
  const { projectId: project, open: name } = p;
  const [load, setLoad] = useState<Load | null>(null);
  const [width, setWidth] = useState<FrameWidth>('desktop');
  const [source, setSource] = useState(false);
  const [commenting, setCommenting] = useState(false);
  const [boxes, setBoxes] = useState<ReadonlyMap<string, Box | null>>(NO_BOXES);
  const [showing, setShowing] = useState<{ anchor: BridgeAnchor; at: number } | null>(null);
  const [error, setError] = useState<string | null>(null);
  // The last read asked for: one that finishes after the view moved on, or after a newer read began, is dropped.
  const lastRead = useRef(0);
  const rail = useCommentRail<PageAnchor>({
    key: `${project}\n${name}`,
    noted: p.noted,
    path: () => pageCommentsFilePath(project, name),
    setError,
    question: (ids) => answerText(ids, name, 'page'),
    assistant: p.assistant,
    cardId: (id) => `page-comment-${id}`,
  });
  const { comments, setDraft } = rail;

  const read = () => {
    const asked = ++lastRead.current;
    readPage(project, name).then(
      (page) => done({ page }),
      (e: unknown) => done({ failed: failureText(e) }),
    );
    function done(result: { page?: PageRead; failed?: string }) {
      if (asked !== lastRead.current) return;
      setLoad((l) => ({ at: name, n: (l?.n ?? 0) + 1, ...result }));
    }
  };
  useEffect(() => {
    setLoad(null);
    setWidth('desktop');
    setSource(false);
    setCommenting(false);
    setDraft(null);
    rail.setFocused(null);
    setShowing(null);
    read();
  }, [project, name]);
  useEffect(() => {
    if (p.drew && p.drew.name === name) read();
  }, [p.drew?.at]);
  useEffect(() => setBoxes(NO_BOXES), [load?.n]);

  const page = load && load.at === name ? (load.page ?? null) : null;
  const failed = load && load.at === name ? (load.failed ?? null) : null;

  const exporting = (job: () => Promise<void>) => {
    setError(null);
    job().catch((e: unknown) => setError(errorMessage(e)));
  };

  let body;
  if (failed !== null)
    body = (
      <div className="files-failed">
        <p>{`Could not read ${name}.html.`}</p>
        <pre>{failed}</pre>
      </div>
    );
  else if (!page) body = <p className="pane-empty">Reading the page…</p>;
  else if (source) body = <SourceView text={page.html} language={languageOf('page.html')} />;
  else
    body = (
      <PageFrame
        key={load!.n}
        html={page.html}
        width={width}
        title={page.title}
        commenting={commenting}
        pins={pinsOf(comments)}
        drawn={drawnPins(comments, rail.focused)}
        boxes={boxes}
        showing={showing}
        onPick={(pick) => setDraft({ anchor: pickedAnchor(pick), text: '' })}
        onBoxes={setBoxes}
        onPin={rail.focus}
        frameKey={frameKey(project, 'page', name)}
      />
    );

  return (
    <div className="doc-view page-view">
      <div className="doc-pane">
        <div className="file-head">
          <span className="file-path">{`${name}.html`}</span>
          <span className="view-as">
            {FRAME_WIDTHS.map((w) => (
              <button
                key={w.width}
                type="button"
                className={width === w.width ? 'on' : ''}
                title={w.px === null ? "The pane's own width" : `${w.px}px`}
                disabled={source}
                onClick={() => setWidth(w.width)}
              >
                {w.label}
              </button>
            ))}
          </span>
          <button
            type="button"
            className={`refresh${commenting ? ' on' : ''}`}
            aria-pressed={commenting}
            title={commenting ? 'A click on the page pins a comment' : "A click on the page is the page's"}
            disabled={!page || source}
            onClick={() => setCommenting((c) => !c)}
          >
            Comment
          </button>
          <button
            type="button"
            className={`refresh${source ? ' on' : ''}`}
            aria-pressed={source}
            disabled={!page}
            onClick={() => setSource((s) => !s)}
          >
            Source
          </button>
          <button
            type="button"
            className="refresh"
            title="Print, save as PDF or screenshot it there"
            disabled={!page}
            onClick={() => exporting(() => openPageInBrowser(name, page!.html))}
          >
            Open in browser
          </button>
          <button type="button" className="refresh" disabled={!page} onClick={() => exporting(() => savePageAs(name, page!.html))}>
            Save HTML…
          </button>
        </div>
        <div className="page-body">{body}</div>
        {error ? <div className="files-error">{error}</div> : null}
      </div>
      {page ? (
        <div className="doc-comments page-comments">
          <RailHead
            pending={rail.pending}
            onSend={rail.send}
            addTitle="Comment on the whole page"
            onAdd={() => setDraft({ anchor: { kind: 'page' }, text: '' })}
          />
          <RailBody
            rail={rail}
            initials={p.initials}
            draftOn={(anchor) => ({ head: 'On', line: pageAnchorLabel(anchor) })}
            says={(c) => pageHeading(c, boxes)}
            onShow={(c) => {
              const anchor = bridgeAnchor(c.anchor);
              return anchor && canShow(c, boxes, source) ? () => setShowing({ anchor, at: Date.now() }) : undefined;
            }}
            empty={commenting ? 'Click an element to comment on it.' : 'No comments yet.'}
            stored="Stored separately from the page"
          />
        </div>
      ) : null}
    </div>
  );
}
