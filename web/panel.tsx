// Entry of the file-a-task window's page.
import { createRoot } from 'react-dom/client';
import './styles/app.css';
import { setHost } from './base/host';
import { BootScreen } from './frame/BootScreen';
import { shellHost } from './shell/host';

setHost(shellHost);
createRoot(document.getElementById('root')!).render(<BootScreen what="File a task" />);
