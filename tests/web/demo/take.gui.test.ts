// Demo takes in the real app: a take placed, played with its pointer and marks, its agents given the demo variables,
// and ended by the quit file; a failing scene's end mark; leftovers of the last take that must not count; a broken take;
// a person's steps recorded, and the recording played back as a take on a fresh state root.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { privateDesktop } from '../../support/desktop';
import { until } from '../../support/webdriver';
import { createProject, FAKES, fail, fileCard, page, World } from '../../e2e/world';
import { mcpServer } from '../../support/mcp';
import { parseYaml } from '../../../web/demo/takeFile';
import { quiet, budget } from '../../support/budget';

const { x, bus } = privateDesktop();

const PLAYED = `window:
  x: 40
  y: 30
  width: 900
  height: 600
repo: ../code/shop
agent:
  recording: greet
  pace: 2
  bin: ${FAKES}
pane:
  columns: 100
  rows: 30
scenes:
  - name: pick
    pick-repo:
  - name: file
    new-card:
      title: Greet the user
      body: Say hello.
  - name: go
    start: Greet the user
  - name: review
    wait: review
  - name: files
    open:
      tab: files
  - name: approve
    approve:
`;

/** A world whose take file is `text`, with every folder under it trusted by the fake Claude Code. */
function takeWorld(text: string, opts: { gated?: boolean } = {}): { w: World; marks: string; quit: string } {
  const w = new World({ display: x.display, bus: bus.address }, opts);
  writeFileSync(
    join(w.box.env.HOME!, '.claude.json'),
    JSON.stringify({ hasCompletedOnboarding: true, projects: { [w.box.dir]: { hasTrustDialogAccepted: true } } }),
  );
  mkdirSync(join(w.box.dir, 'takes'));
  writeFileSync(join(w.box.dir, 'takes', 'demo.yaml'), text);
  w.env.MORVEX_TAKE = join(w.box.dir, 'takes', 'demo.yaml');
  const folder = join(w.box.state, 'take');
  return { w, marks: join(folder, 'marks.jsonl'), quit: join(folder, 'quit') };
}

const readMarks = (path: string) =>
  existsSync(path)
    ? readFileSync(path, 'utf8')
        .split('\n')
        .filter(Boolean)
        .map((l) => JSON.parse(l))
    : [];
const runningMarkers = (w: World) => (existsSync(join(w.box.state, 'running')) ? readdirSync(join(w.box.state, 'running')) : []);

/** Two cards filed the way an agent files them: through a real `morvex --mcp` of the world's one project. */
async function agentFiles(w: World): Promise<void> {
  const mcp = mcpServer(w.projectFolder(), { MORVEX_ROLE: 'assistant', HOME: w.box.env.HOME!, MORVEX_HOME: w.box.state });
  try {
    for (const t of ['Filed one', 'Filed two']) assert.equal((await mcp.call('create_task', { title: t, body: 'From the agent.' })).isError, false);
  } finally {
    await mcp.close();
  }
}

/** Creates the quit file and waits for the app to end the way a quit does: its running marker removed. */
async function quitByFile(w: World, quit: string): Promise<void> {
  writeFileSync(quit, '');
  await until(async () => w.appPids().length === 0, 'the app to quit on the quit file', 30000);
  assert.deepEqual(runningMarkers(w), [], 'the app went through its exit path');
}

test(
  'a take plays: window placed, pointer moving, scenes marked, agents given the demo variables, quit by file',
  { timeout: budget(480000) },
  async () => {
    const { w, marks, quit } = takeWorld(PLAYED);
    try {
      const driver = await w.start();
      await until(
        async () => (await page<number[]>(driver, 'return [innerWidth, innerHeight]')).join('x') === '900x600',
        'the page at 900×600',
        30000,
      ).catch((e) => fail(driver, 'placing', e));
      const spot = () => page<string>(driver, 'return document.querySelector(".take-pointer")?.style.transform ?? ""');
      const first = await until(async () => (await spot()) || undefined, 'the pointer overlay', 30000);
      await until(async () => (await spot()) !== first, 'the pointer to move', 30000);

      const card = await until(
        async () => w.card((c) => c.title === 'Greet the user' && ['approved', 'done'].includes(c.column)),
        'the card Approved or Done',
        300000,
      ).catch((e) => fail(driver, 'playing', e));
      await until(async () => readMarks(marks).some((m) => m.scene === 'end'), 'the end mark', 30000);
      const lines = readMarks(marks);
      assert.deepEqual(Object.keys(lines[0]), ['scene', 'at', 'window']);
      assert.deepEqual(lines[0].window, { x: 40, y: 30, width: 900, height: 600 });
      assert.deepEqual(
        lines.map((m) => m.scene),
        ['start', 'pick', 'file', 'go', 'review', 'files', 'approve', 'end'],
      );
      assert.equal('error' in lines.at(-1), false, JSON.stringify(lines.at(-1)));
      for (let i = 1; i < lines.length; i++) assert.ok(lines[i].at >= lines[i - 1].at);

      assert.equal(w.recordedEnv('MORVEX_DEMO'), 'greet');
      assert.equal(w.recordedEnv('MORVEX_DEMO_PACE'), '2');
      assert.equal(w.recordedEnv('MORVEX_DEMO_PANE'), '100x30');
      assert.ok(w.recordedEnv('PATH')?.startsWith(`${FAKES}:`), w.recordedEnv('PATH'));
      assert.ok(card);

      await quitByFile(w, quit);
    } finally {
      await w.stop();
    }
  },
);

test("a failing scene ends the marks with its error; the last take's quit file and marks do not count", { timeout: budget(240000) }, async () => {
  const { w, marks, quit } = takeWorld(PLAYED.replace(/scenes:[^]*$/, 'scenes:\n  - name: nope\n    start: Nope\n'));
  mkdirSync(join(w.box.state, 'take'), { recursive: true });
  writeFileSync(quit, '');
  writeFileSync(marks, '{"scene":"start","at":1}\n');
  try {
    const driver = await w.start();
    await until(async () => readMarks(marks).some((m) => m.scene === 'end'), 'the end mark', 60000).catch((e) => fail(driver, 'the take', e));
    const lines = readMarks(marks);
    assert.deepEqual(
      lines.map((m) => m.scene),
      ['start', 'nope', 'end'],
    );
    assert.equal(lines[2].error, 'nope: No card is titled Nope.');
    // The take now waits for a quit file of its own.
    await quiet(1500);
    assert.equal(w.appPids().length, 1, 'still running');
    await quitByFile(w, quit);
  } finally {
    await w.stop();
  }
});

test('a take that does not parse leaves no marks and the board starts without it', { timeout: budget(120000) }, async () => {
  const { w, marks } = takeWorld('window:\n  width: 900\n height: 600\n');
  mkdirSync(join(w.box.state, 'take'), { recursive: true });
  writeFileSync(marks, '{"scene":"start","at":1}\n');
  try {
    const driver = await w.start();
    await until(async () => (await driver.count('[data-testid=start-screen]')) === 1, 'the start screen', 30000);
    assert.equal(existsSync(marks), false);
    assert.equal(await driver.count('.take-pointer'), 0);
  } finally {
    await w.stop();
  }
});

test('without a take the player is never fetched', { timeout: budget(120000) }, async () => {
  const w = new World({ display: x.display, bus: bus.address });
  delete w.env.MORVEX_TAKE;
  // What the app's scheme served (the test build's log): the page records no resource timing for its own scheme.
  const log = join(w.box.dir, 'served.log');
  w.env.MORVEX_TEST_SERVED = log;
  try {
    const driver = await w.start();
    await until(async () => (await driver.count('[data-testid=start-screen]')) === 1, 'the start screen', 30000);
    const fetched = readFileSync(log, 'utf8')
      .trim()
      .split('\n')
      .map((l) => l.split(' ')[2] ?? '');
    assert.ok(
      fetched.some((n) => n.includes('/assets/')),
      fetched.join(' '),
    );
    assert.deepEqual(
      fetched.filter((n) => n.includes('/assets/take-')),
      [],
    );
  } finally {
    await w.stop();
  }
});

test(
  'recording: the person files and drags, an agent files, the person opens a terminal; recorded.yaml says so and plays back',
  { timeout: budget(900000) },
  async () => {
    const header = PLAYED.replace(/scenes:[^]*$/, '');
    // The agents hold before finishing: the board's own moves are then the same when the take is played back, where a
    // card that went on to Review before the player got to its Development wait would never be seen arriving there.
    const { w, quit } = takeWorld(header.replace('  recording: greet\n', '  recording: greet\n  record: true\n'), { gated: true });
    const recorded = join(w.box.dir, 'takes', 'recorded.yaml');
    let text = '';
    let scenes: Record<string, any>[] = [];
    try {
      const driver = await w.start();
      await createProject(w, driver);
      const titles = ['Card one', 'Fix #2 quickly', 'Card three'];
      const ids: string[] = [];
      for (const t of titles) ids.push((await fileCard(w, driver, t, t)).id);
      for (const [i, id] of ids.entries()) {
        // As a person would, the next card is reached for once the last one is seen leaving Backlog: the tiles below it
        // move up then, and a press aimed a moment before lands on the column under them.
        if (i > 0)
          await until(
            async () => (await driver.count(`.column[data-column=backlog] .card[data-card="${ids[i - 1]}"]`)) === 0,
            'the last card gone from Backlog',
            10000,
          ).catch((e) => fail(driver, 'the drags', e));
        await driver.drag(`.card[data-card="${id}"]`, '.column[data-column=ready]', 0.5);
      }
      await until(async () => ids.every((id) => w.card((c) => c.id === id)?.column !== 'backlog'), 'the three out of Backlog', 30000).catch((e) =>
        fail(driver, 'the drags', e),
      );

      await agentFiles(w);
      await until(async () => (await driver.count('.board .card[data-card]')) === 5, 'five tiles', 60000).catch((e) =>
        fail(driver, 'the filed cards', e),
      );
      // A card that ran has a Terminal tab; the agent's new cards never ran.
      const ran = w.card((c) => c.title === 'Card one')!;
      // The person waits for the board to settle: a card started between the select and the tab would part the two.
      const working = async () =>
        (await Promise.all(ids.map((id) => driver.count(`.column[data-column=development] .card[data-card="${id}"]`)))).every((n) => n === 1);
      await until(working, 'the three in Development', 120000).catch((e) => fail(driver, 'the starts', e));
      await driver.click(`.card[data-card="${ran.id}"]`);
      await until(
        async () =>
          page<boolean>(
            driver,
            'const b = [...document.querySelectorAll(".card-pane .pane-tabs button")].find((b) => b.textContent === "Terminal"); b?.click(); return Boolean(b);',
          ),
        'the Terminal tab',
        30000,
      );
      scenes = await until(
        async () => {
          if (!existsSync(recorded)) return undefined;
          const s = (parseYaml(readFileSync(recorded, 'utf8')) as { scenes: Record<string, any>[] }).scenes;
          return s.at(-1)?.open?.tab === 'terminal' ? s : undefined;
        },
        'the open scene in recorded.yaml',
        30000,
      );
      text = readFileSync(recorded, 'utf8');
      const names = scenes.map((s) => s.name);
      assert.deepEqual(names.slice(0, 5), ['repo', 'card', 'card-2', 'card-3', 'move'], names.join(' '));
      assert.deepEqual(scenes[4]!.move, { cards: 'all', to: 'ready' }, text);
      // Then the board's own moves are waited for, and the agent's cards until there are five.
      const between = scenes.slice(5, -1);
      assert.ok(
        between.every((s) => s.wait || s['wait-cards']),
        names.join(' '),
      );
      assert.ok(
        between.some((s) => s.wait?.card === 'Card one' && s.wait.column === 'development'),
        text,
      );
      // The two cards may come in two draws with a board move recorded between them: "filed" waits for 4, then for 5.
      const filed = between.filter((s) => s['wait-cards']).map((s) => s['wait-cards']);
      assert.ok(filed.at(-1) === 5 && filed.every((n, i) => n >= 4 && (i === 0 || n > filed[i - 1])), names.join(' '));
      assert.deepEqual(scenes.at(-1)!.open, { card: 'Card one', tab: 'terminal' });
      assert.equal(names.filter((n) => n.startsWith('open')).length, 1);
      assert.match(text, /title: "Fix \\u00232 quickly"/);
      await quitByFile(w, quit);
    } finally {
      await w.stop();
    }

    // The recorded scenes pasted under the same take, played on a fresh state root with repositories of its own.
    const again = takeWorld(header + text, { gated: true });
    try {
      const driver = await again.w.start();
      // The take waits at its first "filed" scene for the agent's cards: an agent files them then, as it did before.
      const reached = await until(
        async () => readMarks(again.marks).find((m) => m.scene === 'filed' || m.scene === 'end'),
        'the filed scene',
        180000,
      ).catch((e) => fail(driver, 'playing back', e));
      assert.equal(reached.scene, 'filed', JSON.stringify(reached));
      await agentFiles(again.w);
      await until(async () => readMarks(again.marks).some((m) => m.scene === 'end'), 'the end mark', 300000).catch((e) =>
        fail(driver, 'playing back', e),
      );
      const lines = readMarks(again.marks);
      assert.deepEqual(
        lines.map((m) => m.scene),
        ['start', ...scenes.map((s) => s.name), 'end'],
      );
      assert.equal('error' in lines.at(-1), false, JSON.stringify(lines.at(-1)));
      assert.deepEqual(
        ['Card one', 'Fix #2 quickly', 'Card three'].map((t) => again.w.card((c) => c.title === t)?.column !== 'backlog'),
        [true, true, true],
      );
      // Its last scene left Card one's pane on the Terminal tab.
      const one = again.w.card((c) => c.title === 'Card one')!;
      assert.equal(
        await page<string>(
          driver,
          `return document.querySelector('.card-pane[data-card="${one.id}"] .pane-tabs [aria-selected="true"]')?.textContent ?? ''`,
        ),
        'Terminal',
      );
      await quitByFile(again.w, again.quit);
    } finally {
      await again.w.stop();
    }
  },
);
