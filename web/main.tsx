// Entry of the main window's page.
import './styles/app.css';
import './styles/main.css';
import './styles/board.css';
import { setHost } from './base/host';
import { mount } from './frame/boot';
import { hideOnClose } from './shell';
import { shellHost } from './shell/host';

setHost(shellHost);
hideOnClose();
mount();
