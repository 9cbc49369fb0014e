/// The session panel under a card's work area: a one-line status bar, the banner, the transcript of
/// the agent's conversation, and the composer; folded, it is the bar alone.
import { useEffect, useLayoutEffect, useRef, useState, type PointerEvent as ReactPointerEvent, type ReactNode } from 'react';
import { EMPTY_TRANSCRIPT, type TranscriptState, type Usage } from '../../agents/transcript/entries';
import '../../styles/session.css';
import { banner, dragHeight, emptyText, isFoldKey, sessionLabel, STICK_PX, transcriptFailed, trustWait, type SessionAgent } from '../sessionPanel';
import { lastLine, saidTexts } from '../../agents/transcript/text';
import { TranscriptView, type TranscriptViewProps } from './TranscriptView';
import { useHome } from '../../ui/useHome';
import { shortcutDisplay } from '../../ui/shortcut';
import { errorMessage } from '../../base/errors';

const FOLD_KEY = () => shortcutDisplay('CommandOrControl+I');

interface FollowArgs {
  card: string;
  transcriptPath: string | null | undefined;
  run: string | number | null | undefined;
  repoName: string | null | undefined;
  agent: SessionAgent;
  onProblem: (text: string) => void;
  onUsage?: (usage: Usage & { model: string | null }) => void;
  onSaid?: (texts: string[]) => void;
}

/**
 * Follows the card's transcript: the watched file when the hooks named one, else the one the agent's
 * reader finds. Starts empty again whenever what it follows changes.
 */
function useTranscript(a: FollowArgs): TranscriptState {
  const [state, setState] = useState<TranscriptState>(EMPTY_TRANSCRIPT);
  const latest = useRef(a);
  latest.current = a;
  const reader = a.agent.transcript;
  const watching = !!(a.transcriptPath && reader);
  const finding = !watching && !!(reader?.find && a.repoName);
  // The run matters only while the transcript is found rather than watched.
  const runKey = finding ? String(a.run ?? '') : '';

  useEffect(() => {
    setState(EMPTY_TRANSCRIPT);
    if (!watching && !finding) return;
    let stop: (() => void) | null = null;
    let over = false;
    const set = (s: TranscriptState) => !over && setState(s);
    const problem = (t: string) => !over && latest.current.onProblem(t);
    const started = watching ? reader!.watch(a.transcriptPath!, set, problem) : reader!.find!(a.card, a.repoName!, set, problem);
    started.then(
      (s) => (over ? s() : (stop = s)),
      (e: unknown) => problem(transcriptFailed(errorMessage(e))),
    );
    return () => {
      over = true;
      stop?.();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [a.transcriptPath, a.agent.id, a.card, a.repoName, runKey, watching, finding]);

  const said = JSON.stringify(saidTexts(state.entries));
  const saidSeen = useRef<string | null>(null);
  useEffect(() => {
    if (saidSeen.current === said) return;
    saidSeen.current = said;
    latest.current.onSaid?.(JSON.parse(said) as string[]);
  }, [said]);

  const usage = JSON.stringify({ ...state.usage, model: state.model });
  const usageSeen = useRef<string | null>(null);
  useEffect(() => {
    if (usageSeen.current === usage) return;
    usageSeen.current = usage;
    if (state.usage || state.model)
      latest.current.onUsage?.({ ...(state.usage ?? { input: 0, output: 0, cacheRead: 0, cacheWrite: 0 }), model: state.model });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [usage]);

  return state;
}

interface SessionDockProps {
  running: boolean;
  sub: string | null | undefined;
  /** The one line saying what happened last. */
  last: string;
  model: string | null;
  folded: boolean;
  /** The card's terminal tab shows: the dock is its bar alone. */
  bar: boolean;
  height: number | null;
  onHeight: (height: number) => void;
  onFold: (folded: boolean) => void;
  onTerminal: () => void;
  composer?: ReactNode;
  children?: ReactNode;
}

/** The frame of the session panel: bar, resize handle, body and composer. */
function SessionDock(p: SessionDockProps) {
  const open = !p.folded && !p.bar;
  const { label, tone } = sessionLabel(p.running, p.sub);
  const ref = useRef<HTMLDivElement>(null);
  const [dragged, setDragged] = useState<number | null>(null);
  const fold = useRef(p.onFold);
  fold.current = p.onFold;
  const folded = useRef(p.folded);
  folded.current = p.folded;

  useEffect(() => {
    // The window's key, so it works with focus in the composer too.
    const onKey = (e: KeyboardEvent) => {
      if (!isFoldKey(e)) return;
      e.preventDefault();
      fold.current(!folded.current);
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, []);

  const onGrab = (e: ReactPointerEvent<HTMLDivElement>) => {
    const dock = ref.current;
    if (!dock) return;
    e.preventDefault();
    const handle = e.currentTarget;
    handle.setPointerCapture?.(e.pointerId);
    const measure = (y: number) => {
      const bottom = dock.getBoundingClientRect().bottom;
      const top = dock.parentElement?.getBoundingClientRect().top ?? 0;
      return dragHeight(y, bottom, top);
    };
    let h = measure(e.clientY);
    setDragged(h);
    const move = (ev: PointerEvent) => {
      h = measure(ev.clientY);
      setDragged(h);
    };
    const up = () => {
      handle.removeEventListener('pointermove', move);
      handle.removeEventListener('pointerup', up);
      handle.removeEventListener('pointercancel', up);
      setDragged(null);
      p.onHeight(h);
    };
    handle.addEventListener('pointermove', move);
    handle.addEventListener('pointerup', up);
    handle.addEventListener('pointercancel', up);
  };

  const height = dragged ?? p.height;
  const showBar = p.folded && !p.bar;
  return (
    <div
      ref={ref}
      className={`session-dock${open ? ' open' : ''}${p.bar ? ' bar-only' : ''}`}
      style={open && height !== null ? { height } : undefined}
      data-testid="session-dock"
    >
      {open && <div className="dock-handle" title="Drag to resize" onPointerDown={onGrab} />}
      <div
        className={`dock-bar${showBar ? ' clickable' : ''}`}
        title={showBar ? `Show transcript · ${FOLD_KEY()}` : undefined}
        onClick={showBar ? () => p.onFold(false) : undefined}
      >
        <span className={`dock-dot tone-${tone}`} />
        <span className="dock-word">Session</span>
        <span className={`dock-state tone-${tone}`}>{label}</span>
        <span className="dock-last">{p.last}</span>
        {p.model && <span className="dock-model">{p.model}</span>}
        <span className="dock-buttons">
          {showBar && (
            <button
              className="dock-show"
              onClick={(e) => {
                e.stopPropagation();
                p.onFold(false);
              }}
            >
              Transcript ▴ <kbd>{FOLD_KEY()}</kbd>
            </button>
          )}
          <button
            className="dock-terminal"
            title="Open raw terminal"
            onClick={(e) => {
              e.stopPropagation();
              p.onTerminal();
            }}
          >
            ⌗
          </button>
          {open && (
            <button className="dock-collapse" title={`Collapse · ${FOLD_KEY()}`} onClick={() => p.onFold(true)}>
              ▾
            </button>
          )}
        </span>
      </div>
      {open && <div className="dock-body">{p.children}</div>}
      {!p.bar && p.composer}
    </div>
  );
}

export interface SessionPanelProps
  extends
    Pick<SessionDockProps, 'sub' | 'running' | 'folded' | 'bar' | 'height' | 'onHeight' | 'onFold' | 'onTerminal' | 'composer'>,
    Omit<TranscriptViewProps, 'entries' | 'working'> {
  card: string;
  transcriptPath: string | null | undefined;
  run: string | number | null | undefined;
  repoPath: string | null | undefined;
  repoName: string | null | undefined;
  trusted: readonly string[] | null | undefined;
  agent: SessionAgent;
  development: boolean;
  onResume: () => void;
  onProblem: (text: string) => void;
  onUsage?: (usage: Usage & { model: string | null }) => void;
  onSaid?: (texts: string[]) => void;
  onCwd?: (cwd: string | null) => void;
}

export function SessionPanel(p: SessionPanelProps) {
  const state = useTranscript(p);
  const home = useHome();
  const onCwd = useRef(p.onCwd);
  onCwd.current = p.onCwd;
  useEffect(() => {
    onCwd.current?.(state.cwd);
  }, [state.cwd]);

  const facts = { ...p, state, home };
  const shown = banner(facts);
  const empty = emptyText(facts);
  const waiting = trustWait(facts);

  // Stays at the bottom after every change while the reader is near it.
  const scroller = useRef<HTMLDivElement>(null);
  const stick = useRef(true);
  useLayoutEffect(() => {
    const el = scroller.current;
    if (el && stick.current) el.scrollTop = el.scrollHeight;
  });

  return (
    <SessionDock
      running={p.running}
      sub={p.sub}
      last={lastLine(state.entries)}
      model={state.model}
      folded={p.folded}
      bar={p.bar}
      height={p.height}
      onHeight={p.onHeight}
      onFold={p.onFold}
      onTerminal={p.onTerminal}
      composer={p.composer}
    >
      {shown && (
        <div className={`session-banner${waiting && shown.action === 'terminal' ? ' trust' : ''}`}>
          <span>{shown.text}</span>
          {shown.action === 'terminal' && <button onClick={p.onTerminal}>Open terminal</button>}
          {shown.action === 'resume' && <button onClick={p.onResume}>Resume session</button>}
        </div>
      )}
      <div
        className="session-transcript"
        ref={scroller}
        onScroll={(e) => {
          const el = e.currentTarget;
          stick.current = el.scrollHeight - el.scrollTop - el.clientHeight <= STICK_PX;
        }}
      >
        {empty && !waiting && <p className="session-empty">{empty}</p>}
        <TranscriptView
          entries={state.entries}
          working={p.running && (p.sub === 'working' || state.working)}
          renderProposal={p.renderProposal}
          cards={p.cards}
          sketches={p.sketches}
          docs={p.docs}
          onOpen={p.onOpen}
          onOpenSketch={p.onOpenSketch}
          onOpenDoc={p.onOpenDoc}
        />
      </div>
    </SessionDock>
  );
}
