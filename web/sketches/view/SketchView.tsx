// The Library's pane for one sketch: the editor canvas writing through the sketch store with undo and redo, the
// colour toolbar, the status line, badges for links and comments, and the sketch's comment rail.
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import type { AssistantAsk, ContentComment } from '../../library/content';
import { withoutKeys } from '../../library/content';
import { nowSeconds } from '../../comments/rail';
import { CommentCard, DraftComment, RailHead } from '../../comments/view/CommentRail';
import { useCommentRail } from '../../comments/view/useCommentRail';
import { COLORS, type Color, type SketchDoc } from '../format';
import { SKETCH_THEME, type SceneTarget } from '../scene';
import * as E from '../edits';
import * as R from '../rail';
import { applySketchEdit, readSketch, sketchComments, sketchHistory, StaleRevError, type BoxLink } from '../store';
import type { SketchHost } from '../canvas/editor';
import type { Badge } from '../canvas/badges';
import { sketchCommand, ZOOM_STEP, ZOOM_WORDS } from '../keys';
import { shortcutDisplay } from '../../ui/shortcut';
import { host as appHost } from '../../base/host';
import { sketchPath } from '../../base/paths';
import { SketchCanvas, type SketchCanvasHandle } from './SketchCanvas';
import { errorMessage } from '../../base/errors';
import '../../styles/comments.css';
import '../../styles/sketches.css';

const READING = 'Reading the sketch…';
const UNREADABLE = 'Could not read this sketch.';
const HINT = "Double-click to add a box. Drag from a box's right edge to connect two, or to empty space for a new box. Double-click an arrow to label it.";
/** A large sketch while its picture is laid out: the boxes and the share done. */
const layingOut = (boxes: number, done: number) => `Laying out ${boxes.toLocaleString('en-US')} boxes… ${Math.floor(done * 100)}%`;
const nothingTo = (what: 'undo' | 'redo') => `The sketch changed after your last edit, so there is nothing to ${what}.`;
const WORDS = { newBox: 'Name the box', renameBox: "The box's name" };
/** A control's title with the key that does the same. */
const withKey = (title: string, key: string) => `${title} (${shortcutDisplay(`CommandOrControl+${key}`)})`;
/** How long the file must stay quiet after a change made elsewhere before it is read again (ms). */
const FOLLOW_MS = 80;

const LINE_BUTTONS: [E.Line, string][] = [
  ['solid', 'Solid line'],
  ['dashed', 'Dashed line'],
  ['dotted', 'Dotted line'],
];
const HEAD_BUTTONS: [E.Heads, string][] = [
  ['end', 'Head at the end'],
  ['both', 'Heads at both ends'],
  ['none', 'No heads'],
];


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

function LineIcon({ line, heads }: { line: E.Line; heads: E.Heads | null }) {
  const dash = line === 'dashed' ? '4 3' : line === 'dotted' ? '1.5 2.5' : undefined;
  return (
    <svg width="18" height="10" viewBox="0 0 18 10" aria-hidden="true">
      <line x1="1" y1="5" x2="17" y2="5" stroke="currentColor" strokeWidth="1.5" strokeDasharray={dash} />
      {heads === 'end' || heads === 'both' ? <path d="M17 5 L12 2 L12 8 Z" fill="currentColor" /> : null}
      {heads === 'both' ? <path d="M1 5 L6 2 L6 8 Z" fill="currentColor" /> : null}
    </svg>
  );
}

export function SketchView(p: SketchViewProps) {
  const { projectId: project, name } = p;
  const [loaded, setLoaded] = useState<Loaded>(null);
  const [latest, setLatest] = useState<{ at: string; doc: SketchDoc } | null>(null);
  const [status, setStatus] = useState<string | null>(null);
  const [selection, setSelection] = useState<SceneTarget[]>([]);
  const [comments, setComments] = useState<ContentComment[]>([]);
  const [commentsError, setCommentsError] = useState<string | null>(null);
  const [replies, setReplies] = useState<Record<string, string>>({});
  const [draft, setDraft] = useState<{ anchor: R.SketchAnchor; text: string } | null>(null);
  const [focused, setFocused] = useState<string | null>(null);
  const [laying, setLaying] = useState<{ done: number; boxes: number } | null>(null);
  const history = useMemo(() => sketchHistory(project, name), [project, name]);
  const canvas = useRef<SketchCanvasHandle>(null);
  const surface = useRef<HTMLDivElement>(null);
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
    setFocused(null);
    setLaying(null);
    // Another sketch's comments and reply drafts never show beside this one.
    setComments([]);
    setReplies({});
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

  useEffect(() => {
    let on = true;
    setCommentsError(null);
    sketchComments.read(project, name).then(
      (list) => on && setComments(list),
      (e: unknown) => on && setCommentsError(errorMessage(e)),
    );
    return () => void (on = false);
  }, [project, name, p.noted]);

  useEffect(() => canvas.current?.redraw(), [comments, selection]);

  const shown = loaded && loaded.at === name && 'doc' in loaded ? loaded.doc : null;
  const doc = shown && latest && latest.at === name && latest.doc.rev > shown.rev ? latest.doc : shown;
  shownRev.current = doc ? doc.rev : -1;

  // ---- The editor's host ----
  const focusComment = (id: string) => {
    setFocused(id);
    document.getElementById(`sketch-comment-${id}`)?.scrollIntoView({ block: 'nearest' });
  };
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
    if (first) focusComment(first.id);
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
  const zoomControls = () => {
    const keep = (e: { preventDefault(): void }) => e.preventDefault();
    const buttons: ['zoomIn' | 'zoomOut' | 'fit', string, string][] = [
      ['zoomIn', '+', withKey(ZOOM_WORDS.zoomIn, '=')],
      ['zoomOut', '−', withKey(ZOOM_WORDS.zoomOut, '-')],
      ['fit', '⤢', withKey(ZOOM_WORDS.fit, '0')],
    ];
    return (
      <div className="sketch-zoom" role="group" aria-label={ZOOM_WORDS.group} onMouseDown={keep} onPointerDown={keep}>
        {buttons.map(([how, mark, title]) => (
          <button key={how} type="button" className={`sketch-zoom-${how}`} title={title} aria-label={title} onClick={() => zoom(how)}>
            {mark}
          </button>
        ))}
      </div>
    );
  };

  // ---- Comments ----
  const selectionAnchor = R.anchorOfSelection(selection);
  const rail = useCommentRail({
    path: () => sketchComments.path(project, name),
    comments,
    setComments,
    replies,
    setReplies,
    draft,
    setDraft,
    setError: setCommentsError,
    add: (c) => sketchComments.add(project, name, c),
    question: (ids) => R.answerText(ids, name),
    assistant: p.assistant,
  });
  const { store, addDraft, pending, send } = rail;

  // ---- Toolbar ----
  const toolbar = () => {
    if (!doc || !selection.some((t) => t.kind !== 'diagram')) return null;
    const common = E.commonColour(doc, selection);
    const style = E.commonStyle(doc, selection);
    const apply = (builder: (d: SketchDoc) => E.Built | null) => void canvas.current?.edit((d) => builder(d)?.ops).catch(() => {});
    const keep = (e: { preventDefault(): void }) => e.preventDefault();
    return (
      <div className="sketch-colors" role="toolbar" aria-label="Colour" onMouseDown={keep} onPointerDown={keep}>
        {COLORS.map((c: Color) => (
          <button
            key={c}
            type="button"
            className={`sketch-swatch${common === c ? ' chosen' : ''}`}
            style={{ background: SKETCH_THEME.colors[c].ink }}
            title={c}
            aria-label={c}
            onClick={() => apply((d) => E.colour(d, selection, c))}
          />
        ))}
        {style ? (
          <>
            <span className="sketch-bar-gap" />
            {LINE_BUTTONS.map(([line, title]) => (
              <button key={line} type="button" className={`sketch-style${style.line === line ? ' chosen' : ''}`} title={title} aria-label={title} onClick={() => apply((d) => E.lineOrHeads(d, selection, { line }))}>
                <LineIcon line={line} heads={null} />
              </button>
            ))}
            <span className="sketch-bar-gap" />
            {HEAD_BUTTONS.map(([heads, title]) => (
              <button key={heads} type="button" className={`sketch-style${style.heads === heads ? ' chosen' : ''}`} title={title} aria-label={title} onClick={() => apply((d) => E.lineOrHeads(d, selection, { heads }))}>
                <LineIcon line="solid" heads={heads} />
              </button>
            ))}
          </>
        ) : null}
        <button type="button" className="sketch-color-reset" title="Back to the default look" disabled={!E.resetLook(doc, selection)} onClick={() => apply((d) => E.resetLook(d, selection))}>
          Reset
        </button>
      </div>
    );
  };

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
          {toolbar()}
          {zoomControls()}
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
          <RailHead pending={pending} onSend={send} addTitle={R.newCommentTitle(doc, selectionAnchor)} onAdd={() => setDraft({ anchor: selectionAnchor, text: '' })} />
          <div className="rail-body">
            {draft ? (
              <DraftComment
                on={R.anchorHeader(doc, draft.anchor)}
                text={draft.text}
                onText={(text) => setDraft({ ...draft, text })}
                onDiscard={() => setDraft(null)}
                onComment={addDraft}
              />
            ) : null}
            {comments.map((c) => {
              const anchor = R.readAnchor(c.anchor);
              const drawnThere = anchor.kind !== 'sketch' && R.isDrawn(doc, anchor);
              const target = R.anchorTarget(anchor);
              return (
                <CommentCard
                  key={c.id}
                  id={`sketch-comment-${c.id}`}
                  comment={c}
                  says={R.anchorHeader(doc, anchor)}
                  initials={p.initials}
                  focused={focused === c.id}
                  replyText={replies[c.id] ?? ''}
                  onText={(t) => setReplies((r) => ({ ...r, [c.id]: t }))}
                  onShow={drawnThere ? () => canvas.current?.show(target) : undefined}
                  onResolve={() => store(() => sketchComments.setResolved(project, name, c.id, !c.resolved))}
                  onRemove={() => store(() => sketchComments.remove(project, name, c.id))}
                  onReply={(body) => {
                    setReplies((r) => withoutKeys(r, [c.id]));
                    store(() => sketchComments.reply(project, name, c.id, { at: nowSeconds(), from: 'you', body, pending: true }));
                  }}
                />
              );
            })}
            {!comments.length && !draft ? <p className="tree-note">No comments yet.</p> : null}
            <p className="note">Stored separately from the sketch</p>
          </div>
        </div>
      ) : null}
    </div>
  );
}
