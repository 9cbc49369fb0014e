// Beginning a take on real folders: what the last take left is cleared first, a broken take starts nothing, a window
// that cannot be placed writes no marks, and a take without scenes marks its start and end and quits on the quit file.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { setTakeQuit, takeEnv, takeRunning } from '../../../web/base/take';
import { begin } from '../../../web/demo/take';
import { useTempHome } from '../../support/host';

const TAKE = 'window:\n  width: 900\n  height: 600\nrepo: ../repo\nagent:\n  recording: demo\n  bin: bin\n';
const record = (text: string) => ({ file: '/home/u/takes/demo.yaml', text, path: '/usr/bin' });

async function until(probe: () => boolean, what: string): Promise<void> {
  const end = Date.now() + 10000;
  while (!probe()) {
    assert.ok(Date.now() < end, `timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

function leftovers(root: string): { marks: string; quit: string } {
  mkdirSync(join(root, 'take'), { recursive: true });
  const marks = join(root, 'take', 'marks.jsonl');
  const quit = join(root, 'take', 'quit');
  writeFileSync(marks, '{"scene":"start","at":1}\n');
  writeFileSync(quit, '');
  return { marks, quit };
}

const lines = (path: string) =>
  existsSync(path)
    ? readFileSync(path, 'utf8')
        .split('\n')
        .filter(Boolean)
        .map((l) => JSON.parse(l))
    : [];

// In order: a take that began stays begun for the rest of the process.
test('a broken take clears the last take, starts nothing and says why', async () => {
  const placed: unknown[] = [];
  const { root } = await useTempHome({ commands: { place_window: (a) => void placed.push(a) } });
  const { marks, quit } = leftovers(root);
  await assert.rejects(begin(record('window:\n  width: 900\n height: 600\n')), { message: 'line 3: indented too far' });
  assert.equal(existsSync(marks), false);
  assert.equal(existsSync(quit), false);
  assert.equal(takeRunning(), false);
  assert.deepEqual(takeEnv(), {});
  assert.deepEqual(placed, []);
});

test('a window that cannot be placed stops the take before its start mark', async () => {
  const { root } = await useTempHome({
    commands: {
      place_window: () => {
        throw new Error('no main window');
      },
    },
  });
  const { marks } = leftovers(root);
  await begin(record(TAKE));
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(existsSync(marks), false);
});

test('a take without scenes: variables, placed window, start and end marks, then quit on a new quit file only', async () => {
  const placed: unknown[] = [];
  const { root } = await useTempHome({ commands: { place_window: (a) => void placed.push(a) } });
  const { marks, quit } = leftovers(root);
  let quits = 0;
  setTakeQuit(() => quits++);
  await begin(record(`${TAKE}pane:\n  columns: 100\n  rows: 30\n`));
  assert.deepEqual(takeEnv(), { MORVEX_DEMO: 'demo', MORVEX_DEMO_PACE: '1', PATH: '/home/u/takes/bin:/usr/bin', MORVEX_DEMO_PANE: '100x30' });
  await until(() => lines(marks).some((m) => m.scene === 'end'), 'the end mark');
  assert.deepEqual(placed, [{ x: 0, y: 0, width: 900, height: 600 }]);
  const [start, end] = lines(marks);
  assert.deepEqual(Object.keys(start), ['scene', 'at', 'window']);
  assert.deepEqual(start.window, { x: 0, y: 0, width: 900, height: 600 });
  assert.ok(start.at > 1);
  assert.deepEqual(Object.keys(end), ['scene', 'at']);
  // The quit file of the run before was removed: nothing ends this take until a new one is made.
  await new Promise((r) => setTimeout(r, 400));
  assert.equal(quits, 0);
  writeFileSync(quit, '');
  await until(() => quits === 1, 'the quit');
});
