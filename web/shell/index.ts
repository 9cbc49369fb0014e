// The shell as the page sees it.
export { Channel, emit, emitTo, invoke, listen, type Args } from './bridge';
export { CLOSE_REQUESTED, dockHide, exit, hideOnClose, hideWindow, process, windowShow } from './window';
export { links, type Links } from './links';
