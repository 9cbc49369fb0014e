import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { App, privateDesktop, readJson, sandbox, waitFor, windowsNamed } from '../support/desktop';

const { x, bus } = privateDesktop();

test('the main window shows the embedded page under its own title', async () => {
  const box = sandbox();
  const script = join(box.dir, 'probe.js');
  writeFileSync(
    script,
    `for (let i = 0; i < 200 && !document.querySelector('[data-testid=start-screen]'); i++) await new Promise((r) => setTimeout(r, 50));
     return { title: document.title, href: location.href, root: !!document.getElementById('root'),
             start: !!document.querySelector('[data-testid=start-screen]'), width: innerWidth, height: innerHeight };`,
  );
  const app = new App({ ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address, MORVEX_SELFTEST: script });
  try {
    type Probe = { value: { title: string; href: string; root: boolean; start: boolean; width: number; height: number }; windowTitle: string };
    const result = await waitFor(() => readJson(join(box.state, 'selftest', 'main.json')) as Probe | undefined, 30000, 'self-test result');
    // The configured title until the frame names the window after what it shows.
    assert.match(result.windowTitle, /^(morvex|Morvex)$/);
    assert.deepEqual(result.value, {
      title: 'Morvex',
      href: 'morvex://app/index.html',
      root: true,
      start: true,
      width: 1280,
      height: 820,
    });
    const wins = await waitFor(() => windowsNamed(x.display, 'Morvex').filter((w) => w.width === 1280), 10000, 'window');
    assert.equal(wins[0]!.height, 820);
  } finally {
    await app.stop();
    box.cleanup();
  }
});
