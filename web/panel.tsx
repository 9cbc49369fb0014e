// Entry of the file-a-task window's page.
import { createRoot } from 'react-dom/client';
import './styles/app.css';
import { BootScreen } from './frame/BootScreen';

createRoot(document.getElementById('root')!).render(<BootScreen what="File a task" />);
