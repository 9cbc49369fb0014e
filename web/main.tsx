// Entry of the main window's page.
import { createRoot } from 'react-dom/client';
import './styles/app.css';
import './styles/main.css';
import { BootScreen } from './frame/BootScreen';
import { setHost } from './base/host';
import { hideOnClose } from './shell';
import { shellHost } from './shell/host';

setHost(shellHost);
hideOnClose();
createRoot(document.getElementById('root')!).render(<BootScreen what="Starting…" />);
