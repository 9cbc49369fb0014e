/// The terminal emulator, loaded when a terminal first shows.
import { FitAddon } from '@xterm/addon-fit';
import { Terminal } from '@xterm/xterm';
import type { TerminalLib } from '../base/libs';
import { provide } from './provide';

const lib: TerminalLib = { Terminal, FitAddon };
provide('terminal', lib);
