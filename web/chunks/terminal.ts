/// The terminal emulator, loaded when a terminal first shows.
import { FitAddon } from '@xterm/addon-fit';
import { Terminal } from '@xterm/xterm';
import { provide } from './provide';

const lib = { Terminal, FitAddon };
export type TerminalLib = typeof lib;
provide('terminal', lib);
