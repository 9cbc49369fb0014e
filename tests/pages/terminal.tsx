// Test page: the terminal pane on the card session named by the address's fragment (#<card id>),
// with buttons that unmount it and mount it again.
import { useState } from 'react';
import { createRoot } from 'react-dom/client';
import '../../web/styles/app.css';
import { setHost } from '../../web/base/host';
import { shellHost } from '../../web/shell/host';
import { TerminalPane } from '../../web/sessions/view/TerminalPane';

setHost(shellHost);
const task = decodeURIComponent(location.hash.slice(1));

function Page() {
  const [shown, setShown] = useState(true);
  return (
    <div style={{ display: 'flex', flexDirection: 'column', height: '100%' }}>
      <button id="unmount" onClick={() => setShown(false)}>
        Unmount
      </button>
      <button id="mount" onClick={() => setShown(true)}>
        Mount
      </button>
      <button id="copy" onClick={() => void navigator.clipboard.writeText('pasted words')}>
        Copy
      </button>
      <div style={{ flex: 1, minHeight: 0 }}>{shown && <TerminalPane id={task} task={task} />}</div>
    </div>
  );
}

createRoot(document.getElementById('root')!).render(<Page />);
