// The desktop services a page reaches through the shell: the window's title and zoom, moving it, the panel window,
// the folder dialog, the opener and the global shortcut.
import type { SaveOptions } from '../base/host';
import { Channel, invoke } from './bridge';

/** Sets this page's window title. */
export function setTitle(title: string): Promise<void> {
  return invoke('plugin:window|set_title', { value: title });
}

/** Scales this page's web view. */
export function setWebviewZoom(value: number): Promise<void> {
  return invoke('plugin:webview|set_webview_zoom', { value });
}

/** Starts moving this page's window with the mouse button last pressed on it. */
export function startDragging(): Promise<void> {
  return invoke('plugin:window|start_dragging');
}

/** Options of the open dialog. */
export interface OpenDialog {
  title?: string;
  directory?: boolean;
  multiple?: boolean;
  defaultPath?: string;
}

/** The native open dialog: the chosen path (a list when several may be chosen), or null when cancelled. */
export function chooseFiles(options: OpenDialog): Promise<string | string[] | null> {
  return invoke('plugin:dialog|open', { options });
}

/** The native save dialog: the chosen path, or null when cancelled. */
export function saveDialog(options: SaveOptions): Promise<string | null> {
  return invoke('plugin:dialog|save', { options });
}

/** Opens a web or mail address with the desktop's default program. */
export function openUrl(url: string): Promise<void> {
  return invoke('plugin:opener|open_url', { url });
}

/** Opens a file with the desktop's default program. */
export function openWithDefault(path: string): Promise<void> {
  return invoke('plugin:opener|open_path', { path });
}

/** Shows the item in its folder in the desktop's file manager. */
export function revealInFolder(path: string): Promise<void> {
  return invoke('plugin:opener|reveal_item_in_dir', { paths: [path] });
}

/** A press or release of a registered global shortcut. */
export interface ShortcutEvent {
  shortcut: string;
  id: number;
  state: 'Pressed' | 'Released';
}

/** Registers a desktop-wide key combination; the handler hears its presses and releases. */
export async function registerShortcut(shortcut: string, handler: (e: ShortcutEvent) => void): Promise<void> {
  const handlerChannel = new Channel<ShortcutEvent>(handler, { keep: true });
  try {
    await invoke('plugin:global-shortcut|register', { shortcuts: [shortcut], handler: handlerChannel });
  } catch (e) {
    handlerChannel.close();
    throw e;
  }
  registered.set(shortcut, handlerChannel);
}

const registered = new Map<string, Channel<ShortcutEvent>>();

/** Gives the combination back to the desktop. */
export async function unregisterShortcut(shortcut: string): Promise<void> {
  registered.get(shortcut)?.close();
  registered.delete(shortcut);
  await invoke('plugin:global-shortcut|unregister', { shortcuts: [shortcut] });
}

/** The panel window: built (or focused) with an optional size. */
export function panelOpen(size: { width: number; height: number } | null): Promise<void> {
  return invoke('panel_open', { size });
}

/** Keeps the panel's width and sets its inner height. */
export function panelResize(height: number): Promise<void> {
  return invoke('panel_resize', { height });
}

/** Destroys the panel window. */
export function panelClose(): Promise<void> {
  return invoke('panel_close');
}
