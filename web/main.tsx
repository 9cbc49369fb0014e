// Entry of the main window's page.
import { createRoot } from 'react-dom/client';
import './styles/app.css';
import './styles/main.css';
import { BootScreen } from './frame/BootScreen';
import { hideOnClose } from './shell';

hideOnClose();
createRoot(document.getElementById('root')!).render(<BootScreen what="Starting…" />);
