// Test page: PageFrame on its own. The GUI checks set its props with a "frame-test" event on the document whose
// detail is a JSON patch ({key, html, title, width, commenting, pins, showing, tile}); what comes out of the frame is
// written into the page: #picks and #asks (one JSON line each), #boxes-count and #boxes (the last report), and one
// rail line per pin, "On" or "No longer drawn" as the last boxes say. A second, foreign frame keeps posting a valid
// pick, which the page frame's host must ignore.
import { useEffect, useState } from 'react';
import { createRoot } from 'react-dom/client';
import '../../web/styles/app.css';
import { setHost } from '../../web/base/host';
import { shellHost } from '../../web/shell/host';
import { PageFrame, type TileContext } from '../../web/library/frames/view/PageFrame';
import type { Box, BridgeAnchor, TileRequest } from '../../web/library/frames/checks';
import type { FrameWidth, Pin } from '../../web/library/frames/geometry';

setHost(shellHost);

interface State {
  key: number;
  html: string;
  title: string;
  width: FrameWidth;
  commenting: boolean;
  pins: Pin[];
  showing: { anchor: BridgeAnchor; at: number } | null;
  tile: Omit<TileContext, 'onAsk'> | null;
}

const FOREIGN = `<script>setInterval(function () { parent.postMessage({ picked: { id: 'forged' } }, '*'); }, 50);</script>`;

function Page() {
  const [s, setS] = useState<State>({ key: 0, html: '', title: 'Nothing', width: 'desktop', commenting: false, pins: [], showing: null, tile: null });
  const [picks, setPicks] = useState<BridgeAnchor[]>([]);
  const [asks, setAsks] = useState<TileRequest[]>([]);
  const [boxes, setBoxes] = useState<Map<string, Box | null>>(new Map());
  const [reports, setReports] = useState(0);
  useEffect(() => {
    const on = (e: Event) => setS((old) => ({ ...old, ...(JSON.parse((e as CustomEvent<string>).detail) as Partial<State>) }));
    document.addEventListener('frame-test', on);
    // Messages from this page itself come from the wrong window too.
    const self = setInterval(() => window.postMessage({ picked: { id: 'self' } }, '*'), 50);
    return () => {
      document.removeEventListener('frame-test', on);
      clearInterval(self);
    };
  }, []);
  useEffect(() => setBoxes(new Map()), [s.key]);
  const drawn = s.pins.map((p, i) => ({ key: p.key, n: i + 1, on: false }));
  const tile = s.tile ? { ...s.tile, onAsk: (r: TileRequest) => setAsks((l) => [...l, r]) } : null;
  return (
    <div style={{ display: 'flex', height: '100vh' }}>
      <div id="stage" style={{ width: 800, height: 500, flex: 'none', position: 'relative' }}>
        {s.html ? (
          <PageFrame
            key={s.key}
            html={s.html}
            width={s.width}
            title={s.title}
            commenting={s.commenting}
            pins={s.pins}
            drawn={drawn}
            boxes={boxes}
            showing={s.showing}
            onPick={(a) => setPicks((l) => [...l, a])}
            onBoxes={(b) => {
              setBoxes(b);
              setReports((n) => n + 1);
            }}
            tile={tile}
          />
        ) : null}
      </div>
      <div style={{ flex: 1, overflow: 'auto', fontSize: 11 }}>
        <pre id="picks">{picks.map((p) => JSON.stringify(p)).join('\n')}</pre>
        <pre id="asks">{asks.map((p) => JSON.stringify(p)).join('\n')}</pre>
        <p id="boxes-count">{reports}</p>
        <pre id="boxes">{JSON.stringify([...boxes])}</pre>
        <ul id="rail">
          {s.pins.map((p) => (
            <li key={p.key} data-key={p.key}>
              {boxes.get(p.key) === null ? 'No longer drawn' : 'On'}
            </li>
          ))}
        </ul>
        <iframe id="foreign" sandbox="allow-scripts" srcDoc={FOREIGN} style={{ width: 10, height: 10 }} />
      </div>
    </div>
  );
}

createRoot(document.getElementById('root')!).render(<Page />);
