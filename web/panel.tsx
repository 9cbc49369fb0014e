// Entry of the file-a-task window's page.
import { createRoot } from 'react-dom/client';
import './styles/app.css';
import './styles/panel.css';
import { setHost } from './base/host';
import { PanelPage } from './panel/PanelPage';
import { shellHost } from './shell/host';

setHost(shellHost);
createRoot(document.getElementById('root')!).render(<PanelPage />);
