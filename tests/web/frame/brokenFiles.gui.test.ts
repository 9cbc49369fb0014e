// Broken and hostile project files in the real app: each draws the window with the valid cards, names what it left
// out, leaves the file byte for byte as it was, keeps the other project's tab working, and draws again after a restart.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { privateDesktop, sandbox, type Sandbox } from '../../support/desktop';
import { git } from '../../support/git';
import { driveApp, until, type Driver } from '../../support/webdriver';
import { budget } from '../../support/budget';

const { x, bus } = privateDesktop();
const T = '2026-01-01T00:00:00.000Z';
const KEPT = ', so it is not shown; the file is kept as it is.';

const card = (id: string, extra: Record<string, unknown> = {}) => ({ id, title: `Card ${id}`, column: 'backlog', createdAt: T, ...extra });

interface Case {
  name: string;
  project?: (repo: { name: string; path: string }) => Record<string, unknown>;
  tasks?: unknown[];
  /** What the notice says after the file's path; none when nothing is left out. */
  notice?: string;
  /** A card to open in the pane. */
  open?: string;
}

const cases: Case[] = [
  { name: 'a null among the cards', tasks: [card('c1'), null, card('c3')], notice: `card 2 is not a card${KEPT}` },
  {
    name: 'a card in column __proto__',
    tasks: [card('c1'), card('c2', { column: '__proto__' }), card('c3')],
    notice: `card 2 is in a column called __proto__, which no board has${KEPT}`,
  },
  { name: 'a card id that climbs', tasks: [card('c1'), card('../../x'), card('c3')], notice: `card 2 is not a card${KEPT}` },
  { name: 'a card without an id', tasks: [card('c1'), { title: 'No id', column: 'backlog' }, card('c3')], notice: `card 2 is not a card${KEPT}` },
  { name: 'no repos', project: () => ({ name: 'shop' }), notice: `its "repos" is not a list of repos${KEPT}` },
  { name: 'repos an object', project: (r) => ({ name: 'shop', repos: { shop: r } }), notice: `its "repos" is not a list of repos${KEPT}` },
  { name: 'a null column', project: (r) => ({ name: 'shop', repos: [r], columns: [null] }), notice: `column 1 is not a column${KEPT}` },
  {
    name: 'a column id __proto__',
    project: (r) => ({ name: 'shop', repos: [r], columns: [{ id: '__proto__', name: 'P', after: 'backlog' }] }),
    notice: `column 1 is not a column${KEPT}`,
  },
  {
    name: 'a second Done',
    project: (r) => ({ name: 'shop', repos: [r], columns: [{ id: 'done', name: 'Done', after: 'backlog' }] }),
    notice: `column 1 has the id done, which is the board's own${KEPT}`,
  },
  {
    name: 'a null field, a card opened',
    project: (r) => ({ name: 'shop', repos: [r], fields: [null] }),
    notice: `field 1 is not a field${KEPT}`,
    open: 'c1',
  },
  {
    name: 'a handoff whose summary is an object, its card opened',
    tasks: [card('c1', { column: 'review', reviewSince: T, handoffs: [{ at: T, summary: { x: 1 }, risks: 'None' }] }), card('c3')],
    open: 'c1',
  },
];

const text = (v: unknown) => `${JSON.stringify(v, null, 2)}\n`;

function arrange(box: Sandbox, c: Case): { files: [string, string][] } {
  const files: [string, string][] = [];
  const put = (project: string, name: string, body: string) => {
    const folder = join(box.state, 'projects', project);
    mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, name), body);
    files.push([join(folder, name), body]);
  };
  for (const [id, name] of [
    ['p1', 'shop'],
    ['p2', 'depot'],
  ] as const) {
    const path = join(box.dir, 'code', name);
    mkdirSync(path, { recursive: true });
    git(path, 'init', '-q', '-b', 'main');
    git(path, 'commit', '-q', '--allow-empty', '-m', 'first');
    const repo = { name, path, defaultBranch: 'main' };
    const broken = id === 'p1';
    put(id, 'project.json', text(broken && c.project ? c.project(repo) : { name, repos: [repo] }));
    put(id, 'board.json', text({ version: 2, tasks: broken ? (c.tasks ?? [card('c1'), card('c3')]) : [card('d1', { title: 'Other card' })] }));
  }
  writeFileSync(join(box.state, 'active.json'), JSON.stringify({ activeProjectId: 'p1', openProjectIds: ['p1', 'p2'] }));
  return { files };
}

async function drawn(driver: Driver, c: Case, path: (name: string) => string, files: [string, string][]): Promise<void> {
  // The window reopens the project open last; the broken one is the first tab.
  await until(async () => (await driver.count('.project-tab')) === 2, 'both tabs', 30000);
  await driver.click('.project-tab:nth-of-type(2)');
  await until(
    async () => (await driver.count('.board .card[data-card=c1]')) === 1 && (await driver.count('.board .card[data-card=c3]')) === 1,
    'the valid cards',
    30000,
  );
  assert.equal(await driver.count('.project-tab'), 2, 'both tabs');
  assert.equal(await driver.count('.view-failed'), 0, 'nothing failed to draw');
  assert.equal(await driver.count('.column[data-column=done]'), 1, 'one Done');
  if (c.notice) {
    const name = c.notice.startsWith('card') ? 'board.json' : 'project.json';
    const want = `${path(name)}: ${c.notice}`;
    await until(
      async () => (await driver.run<string[]>("return [...document.querySelectorAll('.notice-text')].map((n) => n.textContent)")).includes(want),
      `the notice "${want}"`,
    );
  }
  for (const [file, body] of files) assert.equal(readFileSync(file, 'utf8'), body, `${file} changed`);
  if (c.open) {
    await driver.click(`.board .card[data-card=${c.open}]`);
    await until(
      async () => (await driver.count('.card-pane .pane-title')) === 1 && (await driver.text('.card-pane .pane-title')) === `Card ${c.open}`,
      'the pane',
    );
    assert.equal(await driver.count('.view-failed'), 0, 'the pane drew');
  }
  // The other project's tab still opens and draws its board.
  // The first tab's needs dot can come in as the press lands and move this tab under it: pressed again, as a person
  // would, until the other board shows.
  await until(async () => {
    if ((await driver.count('.project-tab.on[data-project=p2]')) === 1) return true;
    await driver.click('.project-tab:nth-of-type(3) .project-tab-name');
    return false;
  }, "the other project's tab");
  await until(async () => (await driver.count('.board .card[data-card=d1]')) === 1, "the other project's board");
  await driver.click('.project-tab:nth-of-type(2)');
  await until(async () => (await driver.count('.board .card[data-card=c1]')) === 1, 'back on the broken project');
}

for (const c of cases) {
  test(`a broken file draws the window: ${c.name}`, { timeout: budget(180000) }, async () => {
    const box = sandbox();
    const { files } = arrange(box, c);
    const env = { ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address };
    // The app names the file by the path it read, which may pass through a link to the state root.
    const path = (name: string) => files.find(([p]) => p.endsWith(join('p1', name)))![0];
    for (const round of ['first start', 'restart']) {
      const app = await driveApp(env);
      try {
        await drawn(app.driver, c, (name) => path(name), files);
      } catch (e) {
        const page = await app.driver
          .run<string>('return (document.querySelector(".board-area > :last-child") ?? document.body).outerHTML.replace(/<svg.*?<\\/svg>/g, "")')
          .catch(() => '');
        throw new Error(`${round}: ${(e as Error).message}\n${page.slice(0, 4000)}`);
      } finally {
        await app.stop();
      }
      // Opening a card records the selection in the board; nothing else changes.
      const unselected = (t: string) => {
        const { selected: _s, ...rest } = JSON.parse(t);
        return rest;
      };
      for (const [file, body] of files) assert.deepEqual(unselected(readFileSync(file, 'utf8')), unselected(body), `${round}: ${file} changed`);
    }
    box.cleanup();
  });
}

test("a 2,000-character title leaves the pane's tabs on the window", { timeout: budget(120000) }, async () => {
  const box = sandbox();
  const long = 'Refactor the checkout '.repeat(91).slice(0, 2000);
  arrange(box, { name: 'long title', tasks: [card('c1', { title: long }), card('c3')] });
  const app = await driveApp({ ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address });
  try {
    const { driver } = app;
    await until(async () => (await driver.count('.project-tab')) === 2, 'both tabs', 30000);
    await driver.click('.project-tab:nth-of-type(2)');
    await until(async () => (await driver.count('.board .card[data-card=c1]')) === 1, 'the card', 30000);
    // The tile is taller than its column shows: pressed near its top, where a person would.
    await driver.pointerClick('.board .card[data-card=c1]', undefined, 12);
    await until(async () => (await driver.count('.card-pane .pane-tabs')) === 1, 'the pane');
    const [bottom, height, clamped] = await driver.run<[number, number, boolean]>(
      "const t = document.querySelector('.card-pane .pane-title'); return [document.querySelector('.card-pane .pane-tabs').getBoundingClientRect().bottom, window.innerHeight, t.scrollHeight > t.clientHeight];",
    );
    assert.ok(bottom < height - 200, `the tabs end at ${bottom} of ${height}`);
    assert.equal(clamped, true, 'the title scrolls within its lines');
  } finally {
    await app.stop();
    box.cleanup();
  }
});
