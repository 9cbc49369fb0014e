// The pairing area under the assistant's head while remote viewing runs for the project: the link as a QR code and as
// text, how many view it, Copy and New link; without a link, the problem or "connecting…".
import { notify } from '../../ui/notices';
import { copyText } from '../../ui/clipboard';
import { lazy, useLazy } from '../../ui/lazy';
import { CONNECTING, EARLY_ACCESS, LINK_TITLE, remoteControls, viewingLine, type RemoteShown } from '../dock';
import { errorMessage } from '../../base/errors';

const qrModule = lazy('QR code', () => import('qrcode-generator'));
const QR_SIZE = 96;
const BORDER = 2;

/** The link's modules as one SVG path, black on white with a two-module border. */
function QrCode({ text }: { text: string }) {
  const { value } = useLazy(qrModule);
  if (!value) return <span className="remote-qr" style={{ width: QR_SIZE, height: QR_SIZE }} />;
  const qr = value.default(0, 'L');
  qr.addData(text);
  qr.make();
  const n = qr.getModuleCount();
  let d = '';
  for (let r = 0; r < n; r++) for (let c = 0; c < n; c++) if (qr.isDark(r, c)) d += `M${c + BORDER} ${r + BORDER}h1v1h-1z`;
  const side = n + 2 * BORDER;
  return (
    <svg
      className="remote-qr"
      width={QR_SIZE}
      height={QR_SIZE}
      viewBox={`0 0 ${side} ${side}`}
      shapeRendering="crispEdges"
      role="img"
      aria-label="QR code of the link"
    >
      <rect width={side} height={side} fill="#fff" />
      <path d={d} fill="#000" />
    </svg>
  );
}

export function RemotePairing({ shown }: { shown: RemoteShown }) {
  const fail = (e: unknown) => notify(errorMessage(e));
  if (!shown.url) {
    return (
      <div className="remote-pairing">
        <span className="remote-problem">{shown.problem ?? CONNECTING}</span>
        <span className="remote-early">{EARLY_ACCESS}</span>
      </div>
    );
  }
  return (
    <div className="remote-pairing">
      <QrCode text={shown.url} />
      <div className="remote-text">
        {/* Text to copy, not a press: opening it here would hand the key to another program's command line. */}
        <span className="remote-link" title={LINK_TITLE}>
          {shown.url}
        </span>
        <span className="remote-viewing">{viewingLine(shown.viewers, shown.relay ?? '')}</span>
        <span className="remote-early">{EARLY_ACCESS}</span>
        <span className="remote-buttons">
          <button type="button" className="remote-copy" onClick={() => void copyText(shown.url!).catch(fail)}>
            Copy
          </button>
          <button type="button" className="remote-new" onClick={() => remoteControls().newLink()}>
            New link
          </button>
        </span>
      </div>
    </div>
  );
}
