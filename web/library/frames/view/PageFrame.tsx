// A page or a dashboard tile in its sandboxed frame, with the comment pins above a page. The frame's scripts reach
// nothing but this component, through window messages it checks before acting on them.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { checkPageMessage, checkTileMessage, type Box, type BridgeAnchor, type TileRequest } from '../checks';
import { pageDocument, tileDocument } from '../policy';
import { FRAME_WIDTHS, PIN_INSET, placePins, type DrawnPin, type FrameWidth, type Pin } from '../sheet';
import { endedFrames, frameLoaded, frameMounted, frameUnmounted, loadTurn, reopenFrame } from '../watch';
import { useStore } from '../../../ui/useStore';
import '../../../styles/frames.css';

/** What a tile frame gets from the dashboard. */
export interface TileContext {
  /** The tile's data, handed to its script with `at`. */
  data: unknown;
  /** The data as JSON in a blob many tiles share: each frame gets a handle to it instead of a copy of the data. */
  shared?: Blob;
  /** When the data was made; nothing is handed over until it is known. */
  at: string | undefined;
  /** The names of the actions the tile may run. */
  actions: readonly string[];
  /** Takes the tile's requests once they passed their check. */
  onAsk?(request: TileRequest): void;
}

interface PageFrameProps {
  html: string;
  width: FrameWidth;
  /** The frame element's title. */
  title: string;
  /** Clicks on the page pick elements instead of doing what the page does. */
  commenting?: boolean;
  /** The comments to measure. */
  pins?: readonly Pin[];
  /** The comments to draw a pin for. */
  drawn?: readonly DrawnPin[];
  /** The boxes last reported, by comment id. */
  boxes?: ReadonlyMap<string, Box | null>;
  /** The element to scroll to and flash; `at` tells one showing of it from the next. */
  showing?: { anchor: BridgeAnchor; at: number } | null;
  onPick?(anchor: BridgeAnchor): void;
  onBoxes?(boxes: Map<string, Box | null>): void;
  onPin?(key: string): void;
  /** Set for a dashboard tile, absent for a page. */
  tile?: TileContext | null;
  /** Names the page or tile to the hang watch (`frameKey`); a frame it ended stays closed until pressed again. */
  frameKey?: string;
}

/** What stands in for a frame the hang watch ended, and the press that opens it again. */
const FRAME_ENDED = (what: 'page' | 'tile', title: string) => `The ${what} “${title}” held the window, so Morvex ended it.`;
const OPEN_AGAIN = 'Open again';

let unnamed = 0;

const NO_PINS: readonly Pin[] = [];
const NO_DRAWN: readonly DrawnPin[] = [];
const NO_BOXES: ReadonlyMap<string, Box | null> = new Map();

export function PageFrame(props: PageFrameProps) {
  const { html, width, title, commenting = false, pins = NO_PINS, drawn = NO_DRAWN, boxes = NO_BOXES, showing, onPin, tile } = props;
  const frame = useRef<HTMLIFrameElement>(null);
  const latest = useRef(props);
  latest.current = props;
  // What the frame's document has been told since it loaded; null until it has loaded.
  const told = useRef<{ mode?: string; pins?: string; at?: string } | null>(null);
  const isTile = Boolean(tile);
  const doc = useMemo(() => (isTile ? tileDocument(html) : pageDocument(html)), [html, isTile]);
  const pinsText = JSON.stringify(pins);
  const showingText = showing ? JSON.stringify(showing) : '';
  const at = tile?.at;
  const ownKey = useRef<string | null>(null);
  ownKey.current ??= props.frameKey ?? `frame-${++unnamed}`;
  const key = props.frameKey ?? ownKey.current;
  const ended = useStore(endedFrames).get(key);
  // Frames load one at a time, so the watch can tell which one a script that never yields holds up.
  const [loading, setLoading] = useState<null | 'waiting' | 'going' | 'loaded'>(null);
  const endTurn = useRef<(() => void) | null>(null);

  const post = (message: unknown) => frame.current?.contentWindow?.postMessage(message, '*');
  const tellMode = (on: boolean) => {
    const mode = on ? 'comment' : 'use';
    if (!told.current || told.current.mode === mode) return;
    told.current.mode = mode;
    post({ mode });
  };
  const tellPins = (list: readonly Pin[]) => {
    const text = JSON.stringify(list);
    if (!told.current || told.current.pins === text) return;
    told.current.pins = text;
    post({ pins: list });
  };
  const tellData = (t: TileContext) => {
    if (!told.current || typeof t.at !== 'string' || told.current.at === t.at) return;
    told.current.at = t.at;
    post(t.shared === undefined ? { data: t.data, at: t.at } : { blob: t.shared, at: t.at });
  };

  useEffect(() => {
    if (ended) return;
    setLoading('waiting');
    endTurn.current = loadTurn(() => setLoading('going'));
    return () => {
      endTurn.current?.();
      endTurn.current = null;
      setLoading(null);
    };
  }, [doc, isTile, ended, key]);

  // The shell hears of the frame before its document can run (its load waits on the shell's navigation check): a
  // script in it that never yields stops this page too, and the shell's watch names the frame.
  const showing_ = loading === 'going' || loading === 'loaded';
  useLayoutEffect(() => {
    if (!showing_) return;
    frameMounted(isTile ? 'tile' : 'page', latest.current.title, key);
    told.current = null;
    return () => frameUnmounted(key);
  }, [doc, isTile, showing_, key]);

  const onLoad = () => {
    if (loading === 'going') {
      frameLoaded(key);
      endTurn.current?.();
      setLoading('loaded');
    }
    told.current = {};
    const p = latest.current;
    if (p.tile) tellData(p.tile);
    else {
      tellMode(p.commenting ?? false);
      tellPins(p.pins ?? NO_PINS);
    }
  };

  useEffect(() => {
    if (!isTile) tellMode(commenting);
  }, [commenting, isTile]);
  useEffect(() => {
    if (!isTile) tellPins(latest.current.pins ?? NO_PINS);
  }, [pinsText, isTile]);
  useEffect(() => {
    const s = latest.current.showing;
    if (!isTile && s && told.current) post({ show: s.anchor });
  }, [showingText, isTile]);
  useEffect(() => {
    const t = latest.current.tile;
    if (t) tellData(t);
  }, [at]);

  useEffect(() => {
    const onMessage = (e: MessageEvent) => {
      const own = frame.current?.contentWindow;
      if (!own || e.source !== own) return;
      const p = latest.current;
      if (p.tile?.onAsk) {
        const request = checkTileMessage(e.data, p.tile.actions);
        if (request) p.tile.onAsk(request);
        return;
      }
      const message = checkPageMessage(e.data);
      if (!message) return;
      if ('picked' in message) p.onPick?.(message.picked);
      else p.onBoxes?.(new Map(message.boxes.map((b) => [b.key, b.box])));
    };
    window.addEventListener('message', onMessage);
    return () => window.removeEventListener('message', onMessage);
  }, []);

  const px = FRAME_WIDTHS.find((w) => w.width === width)?.px ?? null;
  const placed = isTile ? [] : placePins(drawn, pins, boxes);
  if (ended)
    return (
      <div className="page-stage">
        <div className="frame-ended">
          <p>{FRAME_ENDED(ended.what, ended.title)}</p>
          <button type="button" className="btn" onClick={() => reopenFrame(key)}>
            {OPEN_AGAIN}
          </button>
        </div>
      </div>
    );
  return (
    <div className="page-stage">
      <div className={`page-sheet${px === null ? '' : ' fixed'}`} style={px === null ? undefined : { width: px }}>
        {showing_ ? <iframe ref={frame} className="page-frame" sandbox="allow-scripts" title={title} srcDoc={doc} onLoad={onLoad} /> : null}
        <div className="page-pins">
          {placed.map((p) => (
            <button
              key={p.key}
              type="button"
              className={`page-pin${p.on ? ' on' : ''}`}
              title={`Comment ${p.n}`}
              style={{ left: `calc(min(${p.left}px, 100% - ${PIN_INSET}px) - ${p.shift}px)`, top: p.top }}
              onClick={() => onPin?.(p.key)}
            >
              {p.n}
            </button>
          ))}
        </div>
      </div>
    </div>
  );
}
