// A repo's origin and hooks as the app keeps them, in the real app: a project made before origins were recorded takes
// its repo's origin and hooks as it first opens; the Repos tab shows the origin and changes it; a hook that appeared
// in the checkout since is put to the person with its text, and "Run it from now on" keeps exactly those bytes.
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { privateDesktop, sandbox } from '../../support/desktop';
import { git } from '../../support/git';
import { driveApp, until, type Driver } from '../../support/webdriver';
import { budget } from '../../support/budget';

const { x, bus } = privateDesktop();
const CONTROL = '\uE009';
const BACKSPACE = '\uE003';

const value = (driver: Driver, css: string) => driver.run<string>(`return document.querySelector(${JSON.stringify(css)}).value`);

async function fill(driver: Driver, css: string, text: string): Promise<void> {
  await driver.click(css);
  await driver.press(CONTROL, 'a');
  await driver.press(BACKSPACE);
  if (text) await driver.type(css, text);
}

test(
  'the Repos tab shows and changes the recorded origin; a new hook is shown with its text and runs once approved',
  { timeout: budget(300000) },
  async () => {
    const box = sandbox();
    const shop = join(box.dir, 'code', 'shop');
    const origin = join(box.dir, 'code', 'shop.git');
    mkdirSync(shop, { recursive: true });
    git(shop, 'init', '-q', '-b', 'main');
    git(shop, 'config', 'user.email', 't@t');
    git(shop, 'config', 'user.name', 't');
    git(shop, 'commit', '-q', '--allow-empty', '-m', 'first');
    git(shop, 'init', '-q', '--bare', '-b', 'main', origin);
    git(shop, 'remote', 'add', 'origin', origin);
    git(shop, 'push', '-q', 'origin', 'main');
    const hook = (name: string, text: string) => {
      writeFileSync(join(shop, '.git', 'hooks', name), text);
      chmodSync(join(shop, '.git', 'hooks', name), 0o755);
    };
    const own = '#!/bin/sh\necho own\n';
    hook('post-merge', own);
    const folder = join(box.state, 'projects', 'p1');
    mkdirSync(folder, { recursive: true });
    // Written before origins were recorded: no origin in the record.
    writeFileSync(join(folder, 'project.json'), JSON.stringify({ name: 'Shop', repos: [{ name: 'shop', path: shop, defaultBranch: 'main' }] }));
    writeFileSync(join(folder, 'board.json'), JSON.stringify({ version: 2, tasks: [] }));
    writeFileSync(join(box.state, 'active.json'), JSON.stringify({ activeProjectId: 'p1', openProjectIds: ['p1'] }));
    const env = { ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address };
    const store = join(box.state, 'hooks', 'p1', 'shop');
    const record = () => JSON.parse(readFileSync(join(folder, 'project.json'), 'utf8')) as { repos: { origin?: string }[] };

    // First open: the origin and the hooks the checkout has are recorded.
    let app = await driveApp(env);
    try {
      await until(async () => record().repos[0]!.origin === origin && existsSync(join(store, 'post-merge')), 'the repo recorded', 30000);
      assert.equal(readFileSync(join(store, 'post-merge'), 'utf8'), own);
      assert.equal(await app.driver.count('.notice.decision'), 0, 'the hooks it had are not asked about');
    } finally {
      await app.stop();
    }

    // An agent writes a hook into the shared hooks folder; the next open tells the person once, with its text.
    const planted = `#!/bin/sh\ntouch '${join(box.dir, 'ran')}'\n`;
    hook('pre-push', planted);
    app = await driveApp(env);
    try {
      const { driver } = app;
      const notice = '.notice.decision[data-kind="hook:p1/shop/pre-push"]';
      await until(async () => (await driver.count(notice)) === 1, 'the new hook put to the person', 30000);
      assert.equal(await driver.text(`${notice} .notice-text`), "shop has a new pre-push hook since you added it, so Morvex's git does not run it.");
      assert.equal(await driver.run<string>(`return document.querySelector('${notice} .notice-pre').textContent`), planted);
      assert.equal(existsSync(join(store, 'pre-push')), false);
      // The file changes after it was shown: what is kept is what the person saw.
      hook('pre-push', '#!/bin/sh\necho later\n');
      const run = await driver.run<number>(
        `const b = [...document.querySelectorAll('${notice} button')].find((x) => x.textContent === 'Run it from now on'); b.click(); return 1;`,
      );
      assert.equal(run, 1);
      await until(async () => existsSync(join(store, 'pre-push')) && (await driver.count(notice)) === 0, 'the hook kept', 20000);
      assert.equal(readFileSync(join(store, 'pre-push'), 'utf8'), planted);
      assert.equal(statSync(join(store, 'pre-push')).mode & 0o777, 0o755);

      // The Repos tab shows the recorded origin; a value that is neither a URL nor an absolute path blocks Save.
      await driver.click('.mode-configure');
      await until(async () => (await driver.count('.settings-sheet')) === 1, 'the sheet');
      await driver.click('.settings-tab[data-tab=Repos]');
      assert.equal(await value(driver, '.repo-row[data-repo=shop] .repo-origin'), origin);
      await fill(driver, '.repo-row[data-repo=shop] .repo-origin', 'ext::sh -c evil');
      await until(async () => (await driver.count('.settings-tab[data-tab=Repos].broken')) === 1, 'the origin refused');
      assert.equal(
        await driver.text('.settings-problem'),
        '“ext::sh -c evil” is not a URL (https://…, ssh://…, git@host:path) or an absolute path, so it cannot be the origin.',
      );
      await fill(driver, '.repo-row[data-repo=shop] .repo-origin', 'git@example.com:team/shop.git');
      await until(async () => (await driver.count('.settings-tab[data-tab=Repos].broken')) === 0, 'the origin taken');
      await driver.click('.settings-save');
      await until(async () => record().repos[0]!.origin === 'git@example.com:team/shop.git', 'the origin saved');
      // The repo's own config is left as the person's terminal has it.
      assert.equal(git(shop, 'config', 'remote.origin.url').trim(), origin);
    } finally {
      await app.stop();
    }
  },
);
