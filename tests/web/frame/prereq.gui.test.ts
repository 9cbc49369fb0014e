// The prerequisite notice in the real app, with a git on the login shell's PATH that is too old: the fix with "Copy",
// "Check again" disabled while it checks, and the focus rule.
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { privateDesktop, sandbox } from '../../support/desktop';
import { driveApp, until, type Driver } from '../../support/webdriver';
import { quiet, budget } from '../../support/budget';

const { x, bus } = privateDesktop();

const script = (driver: Driver, body: string) => driver.send('POST', '/execute/sync', { script: body, args: [] });

test('the notice shows the fix, copies it, checks again and keeps quiet on an early focus', { timeout: budget(240000) }, async () => {
  const box = sandbox();
  const bin = join(box.dir, 'bin');
  mkdirSync(bin);
  const probes = join(box.dir, 'git-probes');
  const slow = join(box.dir, 'slow');
  // git answers its version as 2.37.1 (slowly once `slow` exists) and counts how often it was asked.
  writeFileSync(
    join(bin, 'git'),
    `#!/bin/sh\nif [ "$1" = "--version" ]; then\n  echo x >> '${probes}'\n  [ -e '${slow}' ] && sleep 3\n  echo "git version 2.37.1"\n  exit 0\nfi\nexec /usr/bin/git "$@"\n`,
  );
  // The login shell puts that folder first, as a version manager would.
  writeFileSync(join(bin, 'login-shell'), `#!/bin/sh\nPATH='${bin}':$PATH\nexport PATH\neval "$4"\n`);
  chmodSync(join(bin, 'git'), 0o755);
  chmodSync(join(bin, 'login-shell'), 0o755);
  const env = { ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address, SHELL: join(bin, 'login-shell') };
  const app = await driveApp(env);
  const count = () => (existsSync(probes) ? readFileSync(probes, 'utf8').split('\n').filter(Boolean).length : 0);
  try {
    const { driver } = app;
    const text = await until(
      async () => {
        const t = (await script(driver, 'return document.querySelector("[data-testid=prereq-notice]")?.textContent ?? ""')) as string;
        return t.includes('git 2.37.1') ? t : undefined;
      },
      'the notice',
      60000,
    );
    assert.ok(text.includes('git 2.37.1 is too old. Morvex needs 2.38 or newer.'), text);
    const issue = '[data-testid=prereq-issue]:has(code)';
    assert.equal(await driver.text(`${issue} code`), 'sudo add-apt-repository -y ppa:git-core/ppa && sudo apt update && sudo apt install git');
    assert.equal(await driver.text(`${issue} [data-testid=prereq-copy]`), 'Copy');
    await driver.click(`${issue} [data-testid=prereq-copy]`);
    await until(async () => (await driver.text(`${issue} [data-testid=prereq-copy]`)) === 'Copied', 'Copied');

    // "Check again" reads "Checking" and is disabled while the (slow) check runs.
    writeFileSync(slow, '');
    const before = count();
    await driver.click('[data-testid=prereq-again]');
    const again = await driver.find('[data-testid=prereq-again]');
    assert.equal(await driver.send('GET', `/element/${again}/text`), 'Checking');
    assert.equal(await driver.send('GET', `/element/${again}/enabled`), false);
    await until(async () => (await driver.text('[data-testid=prereq-again]')) === 'Check again', 'the check to end', 30000);
    assert.equal(count(), before + 1);

    // A focus right after a check ended starts none; one later does. The window's focus reaches the page as the shell's
    // event, delivered here as the shell delivers it.
    const ended = count();
    const label = await driver.send('POST', '/execute/async', {
      script: `const done = arguments[arguments.length - 1];
        document.querySelector('[data-testid=prereq-again]').click();
        const tick = () => {
          const b = document.querySelector('[data-testid=prereq-again]');
          if (b && !b.disabled) { document.dispatchEvent(new CustomEvent('morvex:deliver', { detail: JSON.stringify([{ event: 'morvex://focused', payload: null }]) })); done(b.textContent); } else setTimeout(tick, 2);
        };
        setTimeout(tick, 2);`,
      args: [],
    });
    assert.equal(label, 'Check again');
    await quiet(4000);
    assert.equal(count(), ended + 1, 'the early focus ran no check');
    await script(
      driver,
      `document.dispatchEvent(new CustomEvent('morvex:deliver', { detail: JSON.stringify([{ event: 'morvex://focused', payload: null }]) }))`,
    );
    await until(async () => count() === ended + 2, 'a check on a later focus', 30000);
  } finally {
    await app.stop();
    box.cleanup();
  }
});
