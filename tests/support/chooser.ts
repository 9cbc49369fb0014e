// The app's GTK file chooser driven through the X server, as a person types a path into it.
import { spawnSync } from 'node:child_process';
import { quiet } from './budget';
import { until } from './webdriver';

/**
 * Types `path` into the chooser window titled `title` (Ctrl+L opens its location field) and confirms with `keys`;
 * again while the chooser stays up, as GTK drops keys that come while it still builds the field and a first "Open" on
 * a folder may only go into it. Answers once the chooser has gone.
 */
export async function chooseIn(display: string, title: string, path: string, keys = ['Return']): Promise<void> {
  const xdo = (...args: string[]) => spawnSync('xdotool', args, { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' });
  const chooser = () => xdo('search', '--onlyvisible', '--name', `^${title}$`).stdout.trim().split('\n').filter(Boolean)[0];
  await until(
    async () => {
      const id = chooser();
      if (!id) return true;
      // No window manager here: the chooser is focused directly.
      xdo('windowfocus', '--sync', id);
      await quiet(300);
      xdo('key', 'ctrl+l');
      await quiet(200);
      xdo('key', 'ctrl+a');
      xdo('type', '--delay', '20', path);
      await quiet(300);
      for (const key of keys) xdo('key', key);
      await quiet(700);
      return !chooser();
    },
    `the chooser "${title}" to take ${path}`,
    60000,
  );
}
