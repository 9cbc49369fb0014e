// The board, the card pane and the new-task sheet as a person meets them in the real app: the counter and the agent
// list tell the truth, a waiting agent survives "Quit when agents finish", a Review card's diff stays readable in a
// small window and at 150 % zoom, the keys work and say so in the desktop's words, a trust wait reads "untrusted", and
// a conflicting merge leads the card pane.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { buildDir, privateDesktop, sandbox, type Sandbox } from '../../support/desktop';
import { git } from '../../support/git';
import { Watcher } from '../../support/trayWatcher';
import { driveApp, until, type Driver } from '../../support/webdriver';
import { FAKES, page, World } from '../../e2e/world';
import { quiet, budget } from '../../support/budget';

const { x, bus } = privateDesktop();
const CONTROL = '\uE009';
const ESCAPE = '\uE00C';
const ENTER = '\uE007';
const TAB = '\uE004';
const F6 = '\uE036';

interface CardSeed {
  id: string;
  title: string;
  column: string;
  [key: string]: unknown;
}

/** The repo "shop": main with a first commit. */
function makeRepo(box: Sandbox): string {
  const repo = join(box.dir, 'code', 'shop');
  mkdirSync(repo, { recursive: true });
  git(repo, 'init', '-q', '-b', 'main');
  git(repo, 'config', 'user.email', 't@t');
  git(repo, 'config', 'user.name', 't');
  writeFileSync(join(repo, 'README.md'), 'shop\n');
  git(repo, 'add', '.');
  git(repo, 'commit', '-q', '-m', 'first');
  return repo;
}

/** The project "shop" over the repo with the given cards, opened at start; answers its folder. */
function project(box: Sandbox, repo: string, cards: CardSeed[], board: Record<string, unknown> = {}): string {
  const folder = join(box.state, 'projects', 'p1');
  mkdirSync(join(folder, 'events'), { recursive: true });
  writeFileSync(join(folder, 'project.json'), JSON.stringify({ name: 'shop', repos: [{ name: 'shop', path: repo, defaultBranch: 'main' }] }));
  const tasks = cards.map((c) => ({ repos: ['shop'], baseByRepo: { shop: 'main' }, createdAt: '2026-01-01T00:00:00.000Z', ...c }));
  writeFileSync(join(folder, 'board.json'), JSON.stringify({ version: 2, tasks, ...board }));
  writeFileSync(join(box.state, 'active.json'), JSON.stringify({ activeProjectId: 'p1', openProjectIds: ['p1'] }));
  return folder;
}

const envOf = (box: Sandbox) => ({ ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address });

/** The user's agents installed and set up, as a person's are: the fake Claude Code on the login shell's PATH. */
function withAgents(box: Sandbox): NodeJS.ProcessEnv {
  const home = box.env.HOME!;
  writeFileSync(join(home, '.bash_profile'), `export PATH='${FAKES}':"$PATH"\n`);
  writeFileSync(join(home, '.gitconfig'), '[user]\n\tname = Walker\n\temail = walker@example.com\n');
  writeFileSync(join(home, '.claude.json'), JSON.stringify({ hasCompletedOnboarding: true }));
  return { ...envOf(box), SHELL: '/bin/bash' };
}

/** The sandbox's tmux server, as the app runs it. */
const tmuxOf =
  (env: NodeJS.ProcessEnv) =>
  (...args: string[]) =>
    spawnSync(join(buildDir, 'morvex-tmux'), ['-u', '-L', 'morvex', '-f', '/dev/null', ...args], { env, encoding: 'utf8' });

/** An agent's hook, through the app's own hook script. */
function hookOf(box: Sandbox, env: NodeJS.ProcessEnv) {
  return (card: string, payload: Record<string, unknown>) => {
    const r = spawnSync('sh', [join(box.state, 'bin', 'morvex-hook'), card], {
      input: JSON.stringify({ session_id: `s-${card}`, ...payload }),
      env: { ...env, MORVEX_EVENTS: join(box.state, 'projects', 'p1', 'events'), MORVEX_AGENT: 'claude' },
      encoding: 'utf8',
    });
    assert.equal(r.status, 0, r.stderr);
  };
}

const textOf = (driver: Driver, css: string) => page<string | null>(driver, 'return document.querySelector(arguments[0])?.textContent ?? null', css);
const onScreen = (driver: Driver) => page<string>(driver, 'return document.body.innerText.replace(/\\s+/g, " ").slice(0, 2000)').catch(() => '');
const explain =
  (driver: Driver) =>
  async (e: Error): Promise<never> => {
    throw new Error(`${e.message}; on screen: ${await onScreen(driver)}`);
  };

test(
  'the counter counts the working agent only; the waiting one is dotted, titled and listed, and survives quitting when agents finish',
  { timeout: budget(300000) },
  async () => {
    const box = sandbox();
    const started = { started: true, branch: 'morvex/x', agent: 'claude' };
    project(box, makeRepo(box), [
      { id: 'w1', title: 'Build the API', column: 'development', ...started },
      { id: 'q1', title: 'Ask first', column: 'development', ...started },
    ]);
    const env = envOf(box);
    const tmux = tmuxOf(env);
    const hook = hookOf(box, env);
    // The agents run in their sessions from before the window started; the waiting one shows its question.
    assert.equal(tmux('new-session', '-d', '-s', 'morvex-w1', 'sleep 600').status, 0);
    assert.equal(tmux('new-session', '-d', '-s', 'morvex-q1', "printf 'Allow this edit? 1 yes 2 no\\n'; sleep 600").status, 0);
    const watcher = new Watcher(env);
    let app = await driveApp(env);
    try {
      let { driver } = app;
      await until(async () => (await driver.count('.card[data-card=q1].live')) === 1, 'the adopted sessions', 30000);
      hook('w1', { hook_event_name: 'UserPromptSubmit' });
      hook('q1', { hook_event_name: 'UserPromptSubmit' });
      hook('q1', { hook_event_name: 'PermissionRequest', tool_name: 'Edit' });
      hook('q1', { hook_event_name: 'Notification', message: 'Claude needs your permission', notification_type: 'permission_prompt' });
      await until(async () => (await textOf(driver, '.card[data-card=w1] .state')) === 'working', 'w1 working').catch(explain(driver));
      await until(async () => (await textOf(driver, '.card[data-card=q1] .state')) === 'waiting', 'q1 waiting').catch(explain(driver));

      // "1 / 3 working": the waiting agent holds no slot; the needs dot counts it.
      await until(async () => (await textOf(driver, '.live-count'))?.replace(/\s+/g, ' ') === '11 /', 'the counter with its dot').catch(
        explain(driver),
      );
      assert.equal(await textOf(driver, '.live-count .needs-dot'), '1');
      assert.deepEqual([await textOf(driver, '.cap-limit'), await textOf(driver, '.cap-word')], ['3', 'working']);
      assert.equal(await page(driver, 'return document.querySelector(".project-tab-name").title'), 'shop — Ctrl+1 · 1 card waiting on you');
      // The agent list opens from the count, with the waiting card's badge.
      await driver.click('.live-count');
      await until(async () => (await driver.count('.agent-list button.agent-row')) === 2, 'the agent list');
      const rows = await page<string[]>(
        driver,
        'return [...document.querySelectorAll(".agent-list button.agent-row")].map((r) => r.className + ":" + r.textContent)',
      );
      assert.deepEqual(rows.sort(), ['agent-row working:Build the APIDevelopment', 'agent-row:Ask firstDevelopmentwaiting'].sort());
      // Escape closes it.
      await driver.press(ESCAPE);
      await until(async () => (await driver.count('.agent-list')) === 0, 'the list closed by Escape');

      // Quit when agents finish: quit waits for the working agent, not for the one waiting on the person.
      await watcher.ready;
      await watcher.click('Quit when agents finish');
      await until(async () => (await watcher.layout()).items.some((i) => i.label.startsWith('Quit waits on Build the API')), 'the waiting line');
      hook('w1', { hook_event_name: 'Stop' });
      await until(async () => tmux('has-session', '-t', 'morvex-w1').status !== 0, 'the idle agent ended by the quit', 30000);
      await until(async () => app.apps().length === 0, 'the app gone', 30000);
      assert.equal(tmux('has-session', '-t', 'morvex-q1').status, 0, "the waiting agent's session is kept");
      await app.stop();

      // Relaunched: the card still waits, its question on screen. The agent the quit ended is brought back and cannot be
      // (no agent is installed here): its notice takes room above the board.
      app = await driveApp(env);
      driver = app.driver;
      await until(async () => (await textOf(driver, '.card[data-card=q1] .state')) === 'waiting', 'q1 still waiting', 30000).catch(explain(driver));
      await until(
        async () => ((await textOf(driver, '.notice-text')) ?? '').startsWith('1 agent on shop could not be brought back'),
        'the bring-back notice',
        30000,
      ).catch(explain(driver));
      await driver.click('.card[data-card=q1]');
      await until(
        async () => (await textOf(driver, '.session-banner span')) === 'The agent is waiting on a prompt. It exists only in the terminal.',
        'the banner',
      ).catch(explain(driver));
      // However little room the session dock keeps, nothing of its body lies under the message box.
      const under = await page<string[]>(
        driver,
        `const r = document.querySelector('.card-pane .composer').getBoundingClientRect();
       const points = [[0.5, 0.5], [0.1, 0.2], [0.9, 0.2], [0.1, 0.8], [0.9, 0.8]].map(([fx, fy]) => [r.left + fx * r.width, r.top + fy * r.height]);
       return points.flatMap(([px, py]) => document.elementsFromPoint(px, py).filter((e) => e.closest('.dock-body')).map((e) => e.className));`,
      );
      assert.deepEqual(under, [], 'the dock body under the message box');
      // The person makes the window tall enough for the whole dock and opens the terminal from the banner.
      await driver.send('POST', '/window/rect', { width: 1280, height: 1040 });
      await until(async () => (await page<number>(driver, 'return innerHeight')) > 900, 'the taller window');
      await driver.click('.session-banner button');
      await until(
        async () => ((await textOf(driver, '.card-pane .xterm-rows')) ?? '').includes('Allow this edit?'),
        'the question in the terminal',
        30000,
      ).catch(explain(driver));
    } finally {
      watcher.stop();
      await app.stop();
      tmux('kill-server');
      box.cleanup();
    }
  },
);

test("a Review card's diff stays readable at 900×700 and at 150 % zoom with the docks open", { timeout: budget(240000) }, async () => {
  const box = sandbox();
  const repo = makeRepo(box);
  git(repo, 'checkout', '-q', '-b', 'morvex/r1-parser');
  writeFileSync(join(repo, 'parser.txt'), Array.from({ length: 40 }, (_, i) => `line ${i + 1}\n`).join(''));
  git(repo, 'add', '.');
  git(repo, 'commit', '-q', '-m', 'Parser');
  git(repo, 'checkout', '-q', 'main');
  project(box, repo, [{ id: 'r1', title: 'Write the parser', column: 'review', started: true, branch: 'morvex/r1-parser' }], { dockOpen: true });
  const app = await driveApp(withAgents(box));
  try {
    const { driver } = app;
    await driver.send('POST', '/window/rect', { width: 900, height: 700 });
    await until(async () => (await driver.count('.card[data-card=r1]')) === 1, 'the card', 30000);
    await driver.click('.card[data-card=r1]');
    await until(async () => (await driver.count('.card-pane .pane-tabs button')) > 1, 'the pane');
    await page(driver, 'const b = [...document.querySelectorAll(".card-pane .pane-tabs button")].find((b) => b.textContent === "Files"); b.click();');
    /** Diff lines drawn inside the pane body's visible box. */
    const visibleLines = () =>
      page<number>(
        driver,
        `const body = document.querySelector('.card-pane .pane-body').getBoundingClientRect();
         return [...document.querySelectorAll('.card-pane .file-diff tr')].filter((r) => { const b = r.getBoundingClientRect(); return b.height > 0 && b.top >= body.top && b.bottom <= body.bottom + 1; }).length;`,
      );
    /** What took the height, for a failure. */
    const heights = () =>
      page(
        driver,
        `const h = (sel) => [...document.querySelectorAll(sel)].map((el) => el.className.split(' ')[0] + ':' + Math.round(el.getBoundingClientRect().height));
         return [innerWidth, innerHeight, ...h('.frame > *'), ...h('.project-main > *'), ...h('.card-pane > *')];`,
      );
    await until(async () => (await visibleLines()) >= 10, 'ten diff lines at 900×700', 30000).catch(async (e: Error) => {
      throw new Error(`${e.message}: ${await visibleLines()} lines, heights ${JSON.stringify(await heights())}`);
    });
    // 150 %: five steps of Ctrl+=.
    for (let i = 0; i < 5; i++) await driver.press(CONTROL, '=');
    await until(async () => (await page<number>(driver, 'return innerWidth')) < 700, 'the zoom applied');
    await until(async () => (await visibleLines()) >= 10, 'ten diff lines at 150 %', 15000).catch(async (e: Error) => {
      throw new Error(`${e.message}: ${await visibleLines()} lines, heights ${JSON.stringify(await heights())}`);
    });
    // The session dock and the assistant dock are still there, down to their bars at least.
    assert.equal(await driver.count('.card-pane .session-dock .dock-bar'), 1);
    assert.equal(await driver.count('.assistant-dock'), 1);
  } finally {
    await app.stop();
    box.cleanup();
  }
});

test(
  'keys: Ctrl+N, Escape asks first, Ctrl+Enter starts, Tab rings every head button, F6 leaves the terminal',
  { timeout: budget(240000) },
  async () => {
    const box = sandbox();
    project(box, makeRepo(box), [{ id: 't1', title: 'Tail the log', column: 'development', started: true, branch: 'morvex/t1-x', agent: 'claude' }]);
    const env = envOf(box);
    const tmux = tmuxOf(env);
    assert.equal(tmux('new-session', '-d', '-s', 'morvex-t1', 'cat').status, 0);
    const app = await driveApp(env);
    try {
      const { driver } = app;
      await until(async () => (await driver.count('.board .column[data-column=backlog]')) === 1, 'the board', 30000);
      // The hints speak the desktop's words.
      assert.equal(await page(driver, 'return document.querySelector(".board-new").title'), 'Ctrl+N');

      await driver.press(CONTROL, 'n');
      await until(async () => (await driver.count('.sheet')) === 1, 'the sheet');
      assert.equal(await textOf(driver, '.sheet-foot .primary kbd'), 'Ctrl+Enter');
      await driver.type('.sheet .form-body', '## Count the words');
      await driver.press(ESCAPE);
      await until(async () => (await driver.count('.sheet-ask')) === 1, 'the question before discarding');
      assert.equal(await driver.count('.sheet'), 1, 'the sheet stays');
      await driver.click('.sheet-ask button:not(.danger)');
      await until(async () => (await driver.count('.sheet-ask')) === 0, 'back to writing');
      assert.equal(await page(driver, 'return document.querySelector(".sheet .form-body").value'), '## Count the words');
      await page(driver, 'document.querySelector(".sheet .form-body").focus()');
      await driver.press(CONTROL, ENTER);
      const boardPath = join(box.state, 'projects', 'p1', 'board.json');
      const filed = await until(
        async () => (JSON.parse(readFileSync(boardPath, 'utf8')) as { tasks: CardSeed[] }).tasks.find((c) => c.title === 'Count the words'),
        'the card filed by Ctrl+Enter',
      );
      assert.notEqual(filed.column, 'backlog', 'Start, not Add to backlog');
      await until(async () => (await driver.count('.sheet')) === 0, 'the sheet closed');

      // Tab from the top of the page reaches every button of the bar and the board head, each with a ring.
      await page(driver, 'document.activeElement?.blur(); window.focus();');
      const seen = new Map<string, string>();
      // Round the whole page: the dock and the pane add stops between the bar and the board head.
      for (let i = 0; i < 120; i++) {
        await driver.press(TAB);
        const [key, ring] = await page<[string, string]>(
          driver,
          `const el = document.activeElement; if (!el || el === document.body) return ['', ''];
         const head = el.closest('.project-tabs, .board-head'); if (!head || el.tagName !== 'BUTTON') return ['', ''];
         const s = getComputedStyle(el); return [(el.title || el.textContent || el.className).trim(), s.outlineStyle + ' ' + s.outlineWidth];`,
        );
        if (key) seen.set(key, ring);
      }
      const buttons = await page<string[]>(
        driver,
        'return [...document.querySelectorAll(".project-tabs button, .board-head button")].map((el) => (el.title || el.textContent || el.className).trim())',
      );
      for (const b of buttons) {
        assert.ok(seen.has(b), `Tab never reached "${b}" (reached: ${[...seen.keys()].join(' | ')})`);
        assert.match(seen.get(b)!, /^solid [1-9]/, `"${b}" shows no ring`);
      }

      // In the card's terminal Escape belongs to the agent; F6 takes the keyboard back to the pane.
      await driver.click('.card[data-card=t1]');
      await page(
        driver,
        'const b = [...document.querySelectorAll(".card-pane .pane-tabs button")].find((b) => b.textContent === "Terminal"); b.click();',
      );
      await until(
        async () => (await page<boolean>(driver, 'return Boolean(document.activeElement?.closest(".xterm"))')) || undefined,
        'the terminal focused',
        20000,
      );
      assert.equal(await textOf(driver, '.terminal-leave'), 'F6 leaves the terminal');
      await driver.press(ESCAPE);
      assert.equal(await page(driver, 'return Boolean(document.activeElement?.closest(".xterm"))'), true, 'Escape stays in the terminal');
      await driver.press(F6);
      await until(
        async () => (await page<string>(driver, 'return document.activeElement?.textContent ?? ""')) === 'Terminal' || undefined,
        'the keyboard on the pane tab',
      );
    } finally {
      await app.stop();
      tmux('kill-server');
      box.cleanup();
    }
  },
);

test(
  'a card dragged over Development and back starts nothing and writes nothing; let go there, it starts on the count its drag began',
  { timeout: budget(240000) },
  async () => {
    const box = sandbox();
    const folder = project(box, makeRepo(box), [{ id: 'd1', title: 'Say hello', body: 'Say hello.', column: 'backlog', agent: 'claude' }]);
    const calls = join(box.dir, 'calls.log');
    const env = { ...withAgents(box), MORVEX_TEST_CALLS: calls };
    const tmux = tmuxOf(env);
    const boardPath = join(folder, 'board.json');
    // The commands the page asked for, from a line of the call log on.
    const log = (from = 0) => (existsSync(calls) ? readFileSync(calls, 'utf8').split('\n').slice(from, -1) : []).map((l) => l.split(' ')[1]!);
    const asked = (cmd: string) => log().filter((c) => c === cmd).length;
    const app = await driveApp(env);
    try {
      const { driver } = app;
      const tile = '.card[data-card="d1"]';
      await until(async () => (await driver.count(tile)) === 1, 'the card', 30000);
      // The slots' first count: the engine is in.
      await until(async () => asked('turns_running') > 0 || undefined, 'the first count', 30000);
      await driver.settled('.column[data-column=development] .column-cards');
      // The middles of the tile and of the two columns' card lists, in the window.
      const [card, dev, backlog] = await driver.run<[number, number][]>(
        'return [arguments[0], ".column[data-column=development] .column-cards", ".column[data-column=backlog] .column-cards"].map((s) => { const r = document.querySelector(s).getBoundingClientRect(); return [Math.round(r.left + r.width / 2), Math.round(r.top + Math.min(r.height, innerHeight - r.top) / 2)]; })',
        tile,
      );
      const pointer = (actions: object[]) =>
        driver.send('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }] });
      const over = ([x, y]: [number, number], dy = 0) => ({ type: 'pointerMove', duration: 150, x, y: y + dy });
      // Pressed, moved off the tile, over Development, held there: the button stays down after these actions.
      const hold = [
        { type: 'pointerMove', duration: 0, x: card![0], y: card![1] },
        { type: 'pointerDown', button: 0 },
        { type: 'pointerMove', duration: 30, x: card![0] + 20, y: card![1] },
        over(dev!),
        { type: 'pause', duration: 100 },
      ];
      const before = readFileSync(boardPath, 'utf8');

      // While the button is down over Development, the drop's first steps go out (its probe of the card's session, the
      // slot count); back over Backlog and let go, nothing is started, made or written.
      let counts = asked('turns_running');
      let probes = asked('has_session');
      await pointer(hold);
      await until(
        async () => (asked('has_session') > probes && asked('turns_running') > counts) || undefined,
        "the drop's first steps, the button still down",
        20000,
      );
      await pointer([over(backlog!), { type: 'pointerUp', button: 0 }]);
      await driver.send('DELETE', '/actions');
      await quiet(1500);
      assert.equal(asked('start_agent'), 0);
      assert.equal(readFileSync(boardPath, 'utf8'), before);
      assert.equal(existsSync(join(folder, 'work', 'd1')), false);
      assert.notEqual(tmux('has-session', '-t', '=morvex-d1').status, 0);
      assert.equal(await driver.count(`.column[data-column=backlog] ${tile}`), 1);

      // Let go over Development: the card starts, and nothing is counted or probed again between the drop and the start.
      counts = asked('turns_running');
      probes = asked('has_session');
      await pointer(hold);
      await until(async () => (asked('has_session') > probes && asked('turns_running') > counts) || undefined, "the drop's first steps", 20000);
      const dropAt = log().length;
      await pointer([over(dev!, 5), { type: 'pointerUp', button: 0 }]);
      await driver.send('DELETE', '/actions');
      await until(async () => asked('start_agent') > 0 || undefined, 'the start', 60000).catch(explain(driver));
      await until(
        async () =>
          (JSON.parse(readFileSync(boardPath, 'utf8')) as { tasks: CardSeed[] }).tasks.find((c) => c.id === 'd1')?.column === 'development' ||
          undefined,
        'the card in Development',
        60000,
      );
      const atDrop = log(dropAt);
      const again = atDrop
        .slice(0, atDrop.indexOf('start_agent'))
        .filter((c) => c === 'turns_running' || c === 'working_elsewhere' || c === 'has_session');
      assert.deepEqual(again, [], atDrop.join(' '));
      await until(async () => tmux('has-session', '-t', '=morvex-d1').status === 0 || undefined, "the card's session");
    } finally {
      await app.stop();
      tmux('kill-server');
      box.cleanup();
    }
  },
);

test(
  "a card started on a project made from the start screen waits for trust: its tile reads untrusted, the needs dot counts it, and the banner's press stays in the window",
  { timeout: budget(300000) },
  async () => {
    const w = new World({ display: x.display, bus: bus.address });
    try {
      const driver = await w.start();
      await until(async () => (await driver.count('[data-testid=start-screen]')) === 1, 'the start screen', 30000);
      await driver.send('POST', '/window/rect', { width: 1000, height: 760 });
      await driver.type('.start-path', w.repo);
      await until(async () => (await driver.text('[data-testid=start-check]')).includes('branches from main'), 'the repository checked', 20000);
      await driver.click('.start-use');
      await until(async () => (await driver.count('.board .column[data-column=development]')) === 1, 'the board', 30000);
      await driver.press(CONTROL, 'n');
      await until(async () => (await driver.count('.sheet')) === 1, 'the sheet');
      await driver.type('.sheet .form-body', '## Greet the user\nSay hello. #reply'.replaceAll('\n', ENTER));
      await page(driver, 'document.querySelector(".sheet .form-body").focus()');
      await driver.press(CONTROL, ENTER);
      const card = await until(async () => w.card((c) => c.title === 'Greet the user' && c.started === true), 'the card started', 60000).catch(
        explain(driver),
      );
      await until(async () => w.pane(card.id).includes('Do you trust the files in this folder?'), 'the trust prompt', 30000);
      await until(
        async () => (await textOf(driver, `.card[data-card="${card.id}"] .state`)) === 'untrusted',
        'the tile reads untrusted',
        30000,
      ).catch(explain(driver));
      // The card needs the person: the needs dot counts it and the agent list gives it its badge.
      await until(async () => (await textOf(driver, '.live-count .needs-dot')) === '1', 'the needs dot counting the trust wait', 20000).catch(
        explain(driver),
      );
      await driver.click('.live-count');
      await until(async () => (await textOf(driver, '.agent-list .needs-badge')) === 'untrusted', 'the badge in the agent list', 10000).catch(
        explain(driver),
      );
      await driver.press(ESCAPE);
      await until(async () => (await driver.count('.agent-list')) === 0, 'the agent list closed');
      await driver.click(`.card[data-card="${card.id}"]`);
      await page(
        driver,
        'const b = [...document.querySelectorAll(".card-pane .pane-tabs button")].find((b) => b.textContent === "Task"); b?.click();',
      );
      await until(
        async () => ((await textOf(driver, '.session-banner span')) ?? '').startsWith('The session is waiting for you to trust'),
        'the trust banner',
        20000,
      ).catch(explain(driver));
      const [right, width] = await page<[number, number]>(
        driver,
        'const b = document.querySelector(".session-banner button").getBoundingClientRect(); return [b.right, innerWidth];',
      );
      assert.ok(right <= width, `"Open terminal" ends at ${right}, the window at ${width}`);
    } finally {
      await w.stop();
    }
  },
);

test('a conflicting merge raises a notice and leads the card pane with Rebase and Retry merge', { timeout: budget(240000) }, async () => {
  const box = sandbox();
  const repo = makeRepo(box);
  const folder = join(box.state, 'projects', 'p1');
  const stale = join(folder, 'work', 'c2', 'shop');
  mkdirSync(join(folder, 'work', 'c2'), { recursive: true });
  git(repo, 'worktree', 'add', '-q', '-b', 'morvex/c2-readme', stale, 'main');
  writeFileSync(join(stale, 'README.md'), 'the card says\n');
  git(stale, 'commit', '-q', '-am', 'Readme');
  writeFileSync(join(repo, 'README.md'), 'main says\n');
  git(repo, 'commit', '-q', '-am', 'Readme on main');
  git(repo, 'checkout', '-q', '--detach');
  project(box, repo, [{ id: 'c2', title: 'Readme', column: 'approved', started: true, branch: 'morvex/c2-readme' }]);
  const app = await driveApp(envOf(box));
  try {
    const { driver } = app;
    const text = 'Conflicts with main. Rebase onto main to continue.';
    await until(async () => ((await textOf(driver, '.notices')) ?? '').includes(text), 'the notice', 60000).catch(explain(driver));
    await driver.click('.card[data-card=c2]');
    await until(async () => (await driver.count('.card-pane .pane-alert .recovery')) === 2, 'the alert with its presses', 30000).catch(
      explain(driver),
    );
    const first = await page<{ cls: string; text: string; presses: string[] }>(
      driver,
      `const head = document.querySelector('.card-pane .pane-head'); const next = head.nextElementSibling;
       return { cls: next.className, text: next.querySelector('.pane-alert-text').textContent, presses: [...next.querySelectorAll('button')].map((b) => b.textContent) };`,
    );
    assert.deepEqual(first, { cls: 'pane-alert', text, presses: ['Rebase', 'Retry merge'] });
    assert.equal(await driver.count('.card-pane .pane-actions .recovery'), 0, 'the presses are not drawn twice');
  } finally {
    await app.stop();
    box.cleanup();
  }
});
