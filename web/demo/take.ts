/// A demo take: read the take file, give the agents its variables, place the window, then play the scenes (or record
/// the person's steps) with marks, and quit when the outside recorder asks. Loaded only when a take runs.
import { host } from '../base/host';
import { beginTake, quitTake } from '../base/take';
import { Pointer } from './pointer';
import { clearLeftovers, mark, playScenes, startMark, waitForQuitFile } from './player';
import { startRecorder } from './recorder';
import { demoEnv, readTake, type Take } from './takeFile';

/** What `demo_take` answers. */
export interface TakeRecord {
  file: string;
  text: string;
  path: string;
}

const folderOf = (file: string) => {
  const i = file.lastIndexOf('/');
  return i > 0 ? file.slice(0, i) : '/';
};

/** Reads the take and starts it; throws when the take file does not parse or check, and nothing is played. */
export async function begin(record: TakeRecord): Promise<void> {
  // Before anything can fail: the last take's quit file would end this one, its marks would pass for this one's.
  await clearLeftovers();
  const home = (await host().userHome()).replace(/\/+$/, '');
  const take = readTake(record.text, folderOf(record.file), home);
  beginTake(demoEnv(take, record.path));
  void play(take).catch(() => {});
}

async function play(take: Take): Promise<void> {
  const h = host();
  const { x, y, width, height } = take.window;
  // A window that cannot be placed stops the take before its start mark; the board goes on.
  await h.invoke('place_window', { x, y, width, height });
  const started = await startMark(take.window);
  if (take.scenes.length === 0) {
    if (take.agent.record) startRecorder(started);
    await mark('end');
  } else {
    const error = await playScenes(take, new Pointer());
    await mark('end', error ?? undefined);
  }
  await waitForQuitFile(quitTake);
}
