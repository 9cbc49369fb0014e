// The shell as the page sees it.
export { Channel, emit, emitTo, invoke, listen, type Args } from './bridge';
export { CLOSE_REQUESTED, dockHide, exit, hideOnClose, hideWindow, process, windowShow } from './window';
export { links, type Links } from './links';
export {
  appendText,
  copyFile,
  fileExists,
  fileInfo,
  fileSize,
  homeFolder,
  joinPath,
  listenNative,
  listFolder,
  makeFolder,
  readBytes,
  readText,
  removeFile,
  renameFile,
  tempFolder,
  watchPaths,
  writeBytes,
  writeText,
  type FileInfo,
  type FolderEntry,
  type WatchOptions,
  type WriteOptions,
} from './fs';
