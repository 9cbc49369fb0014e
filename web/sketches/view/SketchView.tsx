// The Library's pane for one sketch: the editor canvas writing through the sketch store with undo and redo, the
// colour toolbar, the status line, badges for links and comments, and the sketch's comment rail.
import { errorMessage } from '../../base/errors';
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import type { AssistantAsk } from '../../library/content';
import { RailBody, RailHead } from '../../comments/view/CommentRail';
import { useCommentRail } from '../../comments/view/useCommentRail';
import type { SketchDoc } from '../format';
import { SKETCH_THEME, type SceneTarget } from '../scene';
import * as R from '../rail';
import { applySketchEdit, readSketch, sketchComments, sketchHistory, StaleRevError, type BoxLink } from '../store';
import type { SketchHost } from '../canvas/editor';
import type { Badge } from '../canvas/badges';
import { sketchCommand, ZOOM_STEP } from '../keys';
import { host as appHost } from '../../base/host';
import { sketchPath } from '../../base/paths';
import { SketchCanvas, type SketchCanvasHandle } from './SketchCanvas';
import { SketchToolbar, ZoomControls } from './SketchBar';
import '../../styles/comments.css';
import '../../styles/sketches.css';

const READING = 'Reading the sketch…';
const UNREADABLE = 'Could not read this sketch.';
const HINT =
  "Double-click to add a box. Drag from a box's right edge to connect two, or to empty space for a new box. Double-click an arrow to label it.";
/** A large sketch while its picture is laid out: the boxes and the share done. */
const layingOut = (boxes: number, done: number) => `Laying out ${boxes.toLocaleString('en-US')} boxes… ${Math.floor(done * 100)}%`;
const nothingTo = (what: 'undo' | 'redo') => `The sketch changed after your last edit, so there is nothing to ${what}.`;
const WORDS = { newBox: 'Name the box', renameBox: "The box's name" };
/** How long the file must stay quiet after a change made elsewhere before it is read again (ms). */
const FOLLOW_MS = 80;

interface SketchViewProps {
  projectId: string;
  initials: string;
  name: string;
  /** The application wrote a sketch for an agent. */
  drawn: { name: string; at: number } | null;
  /** Moves when the application wrote an agent's comment or reply on this project's sketches. */
  noted: unknown;
  /** Puts a question to the project assistant; `refusal` says first why it could not. */
  assistant: AssistantAsk;
  /** Opens a box's link; answers the sentence to show, or nothing. */
  onOpen(link: BoxLink): Promise<string | null | void>;
}

type Loaded = { at: string; doc: SketchDoc } | { at: string; failed: string } | null;

export function SketchView(p: SketchViewProps) {
  const { projectId: project, name } = p;
  const [loaded, setLoaded] = useState<Loaded>(null);
  const [latest, setLatest] = useState<{ at: string; doc: SketchDoc } | null>(null);
  const [status, setStatus] = useState<string | null>(null);
  const [selection, setSelection] = useState<SceneTarget[]>([]);
  const [commentsError, setCommentsError] = useState<string | null>(null);
  const [laying, setLaying] = useState<{ done: number; boxes: number } | null>(null);
  const history = useMemo(() => sketchHistory(project, name), [project, name]);
  const canvas = useRef<SketchCanvasHandle>(null);
  const surface = useRef<HTMLDivElement>(null);
  const rail = useCommentRail<R.SketchAnchor>({
    key: `${project}\n${name}`,
    noted: p.noted,
    path: () => sketchComments.path(project, name),
    setError: setCommentsError,
    question: (ids) => R.answerText(ids, name),
    assistant: p.assistant,
    cardId: (id) => `sketch-comment-${id}`,
  });
  const { comments, setDraft } = rail;
  const open = useRef(name);
  open.current = name;
  const live = useRef({ comments, selection });
  live.current = { comments, selection };

  // Reading the sketch whenever the project or the sketch changes.
  useEffect(() => {
    setLoaded(null);
    setLatest(null);
    setStatus(null);
    setSelection([]);
    setDraft(null);
    rail.setFocused(null);
    setLaying(null);
    // Another sketch's reply drafts never show beside this one; its comments show under their own key.
    rail.setReplies({});
    let on = true;
    readSketch(project, name).then(
      (doc) => on && setLoaded({ at: name, doc }),
      (e: unknown) => on && setLoaded({ at: name, failed: errorMessage(e) }),
    );
    return () => void (on = false);
  }, [project, name]);

  // An agent's drawing of the open sketch: read again, and the editor gets it.
  useEffect(() => {
    if (!p.drawn || p.drawn.name !== name) return;
    let on = true;
    readSketch(project, name).then(
      (doc) => on && setLoaded({ at: name, doc }),
      (e: unknown) => on && setLoaded({ at: name, failed: errorMessage(e) }),
    );
    return () => void (on = false);
  }, [p.drawn?.at]);

  // The file followed while it is open: a change written by anyone else (an agent's box, another window) shows at
  // once. The view's own writes come back at a rev it has already shown and are left alone.
  const shownRev = useRef(-1);
  useEffect(() => {
    let on = true;
    let stop: (() => Promise<void>) | null = null;
    const reread = () =>
      readSketch(project, name).then(
        (doc) => on && doc.rev > shownRev.current && setLoaded({ at: name, doc }),
        () => {},
      );
    sketchPath(project, name)
      .then((path) => appHost().watch([path], () => void reread(), { delayMs: FOLLOW_MS }))
      .then(
        (unwatch) => (on ? (stop = unwatch) : void unwatch().catch(() => {})),
        () => {},
      );
    return () => {
      on = false;
      void stop?.().catch(() => {});
    };
  }, [project, name]);

  // Each read of the comments starts clear of the last one's failure.
  useEffect(() => setCommentsError(null), [project, name, p.noted]);

  useEffect(() => canvas.current?.redraw(), [comments, selection]);

  const shown = loaded && loaded.at === name && 'doc' in loaded ? loaded.doc : null;
  const doc = shown && latest && latest.at === name && latest.doc.rev > shown.rev ? latest.doc : shown;
  shownRev.current = doc ? doc.rev : -1;

  // ---- The editor's host ----
  const pressBadge = (badge: Badge) => {
    if (badge.link) {
      const link = badge.link;
      p.onOpen(link).then(
        (said) => setStatus(said || null),
        (e: unknown) => setStatus(errorMessage(e)),
      );
      return;
    }
    if (badge.adds) {
      setDraft({ anchor: R.anchorOfSelection([badge.target]), text: '' });
      return;
    }
    const first = live.current.comments.find((c) => c.resolved !== true && R.sceneIdOfAnchor(R.readAnchor(c.anchor)) === badge.sceneId);
    if (first) rail.focus(first.id);
  };
  const host: SketchHost = {
    async apply(ops, rev) {
      const at = name;
      const result = await applySketchEdit(project, at, ops, rev);
      history.record(result);
      if (open.current === at) {
        setLatest({ at, doc: result.after });
        setStatus(null);
      }
      return result.after;
    },
    badges: (d, scene) => R.sketchBadges(d, scene, live.current.comments, live.current.selection, SKETCH_THEME),
    theme: SKETCH_THEME,
    words: WORDS,
    onSelect: (targets) => {
      setSelection(targets);
      setStatus(null);
    },
    onRefused: setStatus,
    onWriteError: setStatus,
    onPressBadge: pressBadge,
    onLayoutProgress: (done, boxes) => {
      if (open.current === name) setLaying(done === null ? null : { done, boxes });
    },
  };

  // ---- Keys, undo and redo ----
  const step = (which: 'undo' | 'redo') => {
    const at = name;
    history[which]().then(
      (written) => {
        if (!written || open.current !== at) return;
        setStatus(null);
        setLatest({ at, doc: written });
        canvas.current?.receive(written);
      },
      (e: unknown) => {
        if (open.current !== at) return;
        if (e instanceof StaleRevError) {
          canvas.current?.receive(e.doc);
          setLoaded({ at, doc: e.doc });
          setStatus(nothingTo(which));
        } else setStatus(errorMessage(e));
      },
    );
  };
  const keys = (e: KeyboardEvent<HTMLDivElement>) => {
    // Keys typed into the name field bubble up here and are the field's own.
    if (e.target !== e.currentTarget) return;
    const command = sketchCommand(e, selection.length > 0);
    if (!command) return;
    e.preventDefault();
    // The window's own zoom keys are the same: on the sketch they zoom the sketch alone.
    e.stopPropagation();
    if (command === 'undo' || command === 'redo') step(command);
    else if (command === 'remove') canvas.current?.remove(selection).catch(() => {});
    else zoom(command);
  };
  const zoom = (how: 'zoomIn' | 'zoomOut' | 'fit') => {
    if (how === 'fit') canvas.current?.fit();
    else canvas.current?.zoomBy(how === 'zoomIn' ? ZOOM_STEP : 1 / ZOOM_STEP);
  };

  // ---- Comments ----
  const selectionAnchor = R.anchorOfSelection(selection);

  let body;
  if (!loaded || loaded.at !== name) body = <p className="placeholder">{READING}</p>;
  else if ('failed' in loaded)
    body = (
      <div className="refused">
        <p>{UNREADABLE}</p>
        <p className="aside">{loaded.failed}</p>
      </div>
    );
  else
    body = (
      <>
        <div
          ref={surface}
          className="sketch-surface"
          tabIndex={0}
          onKeyDown={keys}
          onPointerDown={(e) => {
            if (e.target instanceof HTMLCanvasElement) surface.current?.focus({ preventScroll: true });
          }}
        >
          <SketchCanvas key={name} doc={loaded.doc} host={host} handle={canvas} />
          <SketchToolbar doc={doc} selection={selection} canvas={canvas} />
          <ZoomControls zoom={zoom} />
          {laying ? (
            <div className="sketch-laying" role="status">
              <span>{layingOut(laying.boxes, laying.done)}</span>
              <progress max={1} value={laying.done} />
            </div>
          ) : null}
        </div>
        <div className={`sketch-says${status ? ' said-no' : ''}`} role="status">
          {status ?? HINT}
        </div>
      </>
    );

  return (
    <div className="sketch-view">
      <div className="review-pane sketch-pane">
        {body}
        {commentsError ? <pre className="files-error">{commentsError}</pre> : null}
      </div>
      {doc ? (
        <div className="sketch-comments">
          <RailHead
            pending={rail.pending}
            onSend={rail.send}
            addTitle={R.newCommentTitle(doc, selectionAnchor)}
            onAdd={() => setDraft({ anchor: selectionAnchor, text: '' })}
          />
          <RailBody
            rail={rail}
            initials={p.initials}
            draftOn={(anchor) => R.anchorHeader(doc, anchor)}
            says={(c) => R.anchorHeader(doc, R.readAnchor(c.anchor))}
            onShow={(c) => {
              const anchor = R.readAnchor(c.anchor);
              const drawnThere = anchor.kind !== 'sketch' && R.isDrawn(doc, anchor);
              const target = R.anchorTarget(anchor);
              return drawnThere ? () => canvas.current?.show(target) : undefined;
            }}
            empty="No comments yet."
            stored="Stored separately from the sketch"
          />
        </div>
      ) : null}
    </div>
  );
}
