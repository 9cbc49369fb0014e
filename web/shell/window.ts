// The page's window and process: showing, hiding, closing and exiting.
import { invoke, listen } from './bridge';

/** The event the shell sends a window's page when the human asks to close the window. */
export const CLOSE_REQUESTED = 'morvex://close-requested';

/** The event the shell sends a window's page when the window gains the keyboard focus. */
export const FOCUSED = 'morvex://focused';

/**
 * Calls the listener whenever this page's window gains the focus (coming back from another program too, which the
 * page's own focus event misses); answers the function that stops it.
 */
export function onWindowFocus(listener: () => void): () => void {
  return listen(FOCUSED, () => listener());
}

/** Unminimizes, shows and focuses the main window. */
export function windowShow(): Promise<void> {
  return invoke('window_show');
}

/** Hides this page's window. */
export function hideWindow(): Promise<void> {
  return invoke('plugin:window|hide');
}

/** Tells the shell the main window went away; nothing to do on Linux, kept for the other desktops. */
export function dockHide(): Promise<void> {
  return invoke('dock_hide');
}

/**
 * Closing the main window only hides it: the app lives on in the tray. Answers the function that
 * stops watching.
 */
export function hideOnClose(onError: (error: unknown) => void = console.error): () => void {
  return listen(CLOSE_REQUESTED, () => {
    hideWindow().then(dockHide).catch(onError);
  });
}

/** Ends the application with `code`. */
export function exit(code = 0): Promise<void> {
  return invoke('plugin:process|exit', { code });
}

/** The page's process facilities. */
export const process = { exit };
