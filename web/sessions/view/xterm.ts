/// The terminal emulator, a module of its own that loads when a terminal first shows.
export { FitAddon } from '@xterm/addon-fit';
export { Terminal } from '@xterm/xterm';
