// The web logic's host in the app: the shell's file plug-in, commands, events and the desktop opener.
import type { Host } from '../base/host';
import { invoke, listen } from './bridge';
import { chooseFiles, openWithDefault, saveDialog } from './desktop';
import {
  appendText,
  copyFile,
  fileExists,
  fileSize,
  homeFolder,
  listFolder,
  makeFolder,
  readBytes,
  readPiece,
  readText,
  removeFile,
  removeTree,
  renameFile,
  tempFolder,
  watchPaths,
  writeBytes,
  writeText,
} from './fs';

export const shellHost: Host = {
  fileExists,
  readText,
  readBytes,
  readPiece,
  writeText,
  appendText,
  watch: watchPaths,
  fileSize,
  makeFolder,
  writeBytes,
  copyFile,
  renameFile,
  removeFile,
  removeTree,
  listFolder,
  userHome: homeFolder,
  invoke,
  listen: async (event, handler) => listen(event, handler),
  openUrl: async (url) => void (await invoke('plugin:opener|open_url', { url })),
  openWithDefault: async (path) => void (await openWithDefault(path)),
  chooseFiles,
  saveDialog,
  tempFolder,
  revealInFolder: async (path) => void (await invoke('plugin:opener|reveal_item_in_dir', { paths: [path] })),
  focused: () => invoke<boolean>('plugin:window|is_focused'),
  now: () => Date.now(),
  setTimer: (ms, fn) => {
    const t = setTimeout(fn, ms);
    return () => clearTimeout(t);
  },
};
