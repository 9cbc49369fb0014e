// Entry of the main window's page.
import { createRoot } from 'react-dom/client';
import './styles/app.css';
import './styles/main.css';
import { BootScreen } from './frame/BootScreen';
import { startFrame } from './frame/boot';
import { NoticeList } from './frame/NoticeList';
import { UpdateNotice } from './frame/UpdateNotice';
import { setHost } from './base/host';
import { Channel, hideOnClose, links } from './shell';
import { shellHost } from './shell/host';

setHost(shellHost);
hideOnClose();
const frame = startFrame((onMessage) => new Channel(onMessage));
createRoot(document.getElementById('root')!).render(
  <>
    <UpdateNotice flow={frame.update} downloadPage={links.downloadPage} open={(url) => void shellHost.openUrl(url)} />
    <NoticeList />
    <BootScreen what="Starting…" />
  </>,
);
