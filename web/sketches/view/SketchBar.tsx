// The bars over a sketch: the colour and line toolbar for the selection, and the zoom buttons.
import type { RefObject } from 'react';
import { COLORS, type Color, type SketchDoc } from '../format';
import { SKETCH_THEME, type SceneTarget } from '../scene';
import * as E from '../edits';
import { ZOOM_WORDS } from '../keys';
import { shortcutDisplay } from '../../ui/shortcut';
import type { SketchCanvasHandle } from './SketchCanvas';

/** A control's title with the key that does the same. */
const withKey = (title: string, key: string) => `${title} (${shortcutDisplay(`CommandOrControl+${key}`)})`;
// A press on a bar keeps the focus, and the selection, on the sketch.
const keep = (e: { preventDefault(): void }) => e.preventDefault();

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

/** Colours, line styles and heads for the selected boxes and arrows; nothing while none is selected. */
export function SketchToolbar({
  doc,
  selection,
  canvas,
}: {
  doc: SketchDoc | null;
  selection: SceneTarget[];
  canvas: RefObject<SketchCanvasHandle | null>;
}) {
  if (!doc || !selection.some((t) => t.kind !== 'diagram')) return null;
  const common = E.commonColour(doc, selection);
  const style = E.commonStyle(doc, selection);
  const apply = (builder: (d: SketchDoc) => E.Built | null) => void canvas.current?.edit((d) => builder(d)?.ops).catch(() => {});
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
            <button
              key={line}
              type="button"
              className={`sketch-style${style.line === line ? ' chosen' : ''}`}
              title={title}
              aria-label={title}
              onClick={() => apply((d) => E.lineOrHeads(d, selection, { line }))}
            >
              <LineIcon line={line} heads={null} />
            </button>
          ))}
          <span className="sketch-bar-gap" />
          {HEAD_BUTTONS.map(([heads, title]) => (
            <button
              key={heads}
              type="button"
              className={`sketch-style${style.heads === heads ? ' chosen' : ''}`}
              title={title}
              aria-label={title}
              onClick={() => apply((d) => E.lineOrHeads(d, selection, { heads }))}
            >
              <LineIcon line="solid" heads={heads} />
            </button>
          ))}
        </>
      ) : null}
      <button
        type="button"
        className="sketch-color-reset"
        title="Back to the default look"
        disabled={!E.resetLook(doc, selection)}
        onClick={() => apply((d) => E.resetLook(d, selection))}
      >
        Reset
      </button>
    </div>
  );
}

export function ZoomControls({ zoom }: { zoom: (how: 'zoomIn' | 'zoomOut' | 'fit') => void }) {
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
}
