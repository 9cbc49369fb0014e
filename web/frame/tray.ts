/// The tray menu's side in the page: keeps the menu's marks and shortcut current with `menu_ticks`,
/// and acts on the menu items that need the page.
import { host } from '../base/host';
import { getFileAnywhere, getNotify, setFileAnywhereOn, setNotify } from '../base/settings';

const MENU_NOTIFY = 'morvex://menu-notify';
const MENU_ANYWHERE = 'morvex://menu-anywhere';
const MENU_CHECK_UPDATE = 'morvex://menu-check-update';
const MENU_LEGAL = 'morvex://menu-legal';
const MENU_FEEDBACK = 'morvex://menu-feedback';
const couldNotUpdateMenus = (e: unknown) => `Could not update the menus: ${String(e)}`;
const couldNotSaveNotify = (e: unknown) => `Could not save the notification setting: ${String(e)}`;
const couldNotSaveShortcut = (e: unknown) => `Could not save the shortcut setting: ${String(e)}`;
const couldNotOpenFeedback = (e: unknown) => `Could not open a feedback draft: ${String(e)}`;

/** What the menu items lead to in other parts of the page. */
interface TrayParts {
  notice(text: string): void;
  /** The tray's update check. */
  checkUpdate(): Promise<void>;
  /** Opens the legal dialog on the page named. */
  openLegal(page: 'terms'): void;
  /** Opens a feedback mail draft. */
  openFeedback(): Promise<void>;
  /** Called after the shortcut setting changed (the global shortcut follows it). */
  shortcutChanged?(): void;
  /** Called after the notification setting changed. */
  notifyChanged?(): void;
}

/** Sends the notify setting and the file-a-task shortcut to the tray. */
export async function syncMenus(notice: (text: string) => void): Promise<void> {
  try {
    const [notifying, shortcut] = await Promise.all([getNotify(), getFileAnywhere()]);
    await host().invoke('menu_ticks', { notifying, anywhere: shortcut.on, shortcut: shortcut.combination });
  } catch (e) {
    notice(couldNotUpdateMenus(e));
  }
}

/** Listens to the tray's items; answers the function that stops listening. */
export async function listenTray(parts: TrayParts): Promise<() => void> {
  const h = host();
  const stops = await Promise.all([
    h.listen(MENU_NOTIFY, async () => {
      try {
        await setNotify(!(await getNotify()));
      } catch (e) {
        parts.notice(couldNotSaveNotify(e));
        return;
      }
      parts.notifyChanged?.();
      await syncMenus(parts.notice);
    }),
    h.listen(MENU_ANYWHERE, async () => {
      try {
        await setFileAnywhereOn(!(await getFileAnywhere()).on);
      } catch (e) {
        parts.notice(couldNotSaveShortcut(e));
        return;
      }
      parts.shortcutChanged?.();
      await syncMenus(parts.notice);
    }),
    h.listen(MENU_CHECK_UPDATE, () => void parts.checkUpdate()),
    h.listen(MENU_LEGAL, () => parts.openLegal('terms')),
    h.listen(MENU_FEEDBACK, () => void parts.openFeedback().catch((e) => parts.notice(couldNotOpenFeedback(e)))),
  ]);
  return () => stops.forEach((s) => s());
}
