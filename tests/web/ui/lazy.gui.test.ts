// Lazily loaded modules in the real app: the page runs as module scripts from the app's scheme, draws the board before
// any lazily loaded module is fetched, and a card's terminal, its diff and the Markdown of its transcript come from
// their own modules; a module whose file is missing shows its sentence in its view's place while the rest of the
// window goes on working.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { test } from 'node:test';

import { buildDir, privateDesktop, sandbox, type Sandbox } from '../../support/desktop';
import { git } from '../../support/git';
import { driveApp, until, type Driver } from '../../support/webdriver';
import { budget } from '../../support/budget';

const { x, bus } = privateDesktop();

interface Built {
  js: string;
  imports: string[];
}
const built = () => JSON.parse(readFileSync(join(buildDir, 'web', 'entries.json'), 'utf8')) as { main: Built; lazy: Record<string, Built> };

/**
 * Project p1 with a repo "shop" and two started cards: c1 in Development, its agent's session running in tmux and its
 * transcript saying "All **green** now."; c2 in Review with a committed change to app.ts. Answers the tmux runner and
 * the way to report c1's transcript through the app's hook script (installed by the app at start).
 */
function world(box: Sandbox, env: NodeJS.ProcessEnv) {
  const repo = join(box.dir, 'code', 'shop');
  mkdirSync(repo, { recursive: true });
  git(repo, 'init', '-q', '-b', 'main');
  git(repo, 'config', 'user.email', 't@t');
  git(repo, 'config', 'user.name', 't');
  writeFileSync(join(repo, 'app.ts'), 'export const greeting = "hi";\n');
  git(repo, 'add', '.');
  git(repo, 'commit', '-q', '-m', 'first');
  git(repo, 'checkout', '-q', '--detach');
  const folder = join(box.state, 'projects', 'p1');
  const tree = join(folder, 'work', 'c2', 'shop');
  mkdirSync(join(folder, 'work', 'c2'), { recursive: true });
  mkdirSync(join(folder, 'events'), { recursive: true });
  git(repo, 'worktree', 'add', '-q', '-b', 'morvex/c2-greet', tree, 'main');
  writeFileSync(
    join(tree, 'app.ts'),
    'export const greeting = "hi";\nexport function greet(name: string): string {\n  return `${greeting}, ${name}`;\n}\n',
  );
  git(tree, 'commit', '-q', '-am', 'greet');
  writeFileSync(join(folder, 'project.json'), JSON.stringify({ name: 'shop', repos: [{ name: 'shop', path: repo, defaultBranch: 'main' }] }));
  const at = '2026-01-01T00:00:00.000Z';
  const tasks = [
    { id: 'c1', title: 'Fix login', column: 'development', repos: ['shop'], branch: 'morvex/c1-login', started: true, createdAt: at },
    {
      id: 'c2',
      title: 'Greet people',
      column: 'review',
      repos: ['shop'],
      branch: 'morvex/c2-greet',
      baseByRepo: { shop: 'main' },
      started: true,
      createdAt: at,
      reviewSince: at,
    },
  ];
  writeFileSync(join(folder, 'board.json'), JSON.stringify({ version: 2, tasks }));
  writeFileSync(join(box.state, 'active.json'), JSON.stringify({ activeProjectId: 'p1', openProjectIds: ['p1'] }));

  // Where Claude Code keeps its transcripts, which the app may read.
  const transcript = join(box.env.HOME!, '.claude', 'projects', '-work-c1-shop', 's-1.jsonl');
  mkdirSync(dirname(transcript), { recursive: true });
  const line = (o: unknown) => JSON.stringify(o) + '\n';
  writeFileSync(
    transcript,
    line({ type: 'user', message: { role: 'user', content: 'Fix the login.' } }) +
      line({ type: 'assistant', message: { id: 'm1', model: 'claude-test', content: [{ type: 'text', text: 'All **green** now.' }] } }),
  );
  const tmux = (...args: string[]) =>
    spawnSync(join(buildDir, 'morvex-tmux'), ['-u', '-L', 'morvex', '-f', '/dev/null', ...args], { env, encoding: 'utf8' });
  assert.equal(
    tmux('new-session', '-d', '-s', 'morvex-c1', '-x', '100', '-y', '30', 'sh', '-c', "printf 'fake agent ready\\r\\n'; exec sleep 600").status,
    0,
  );
  const reportTranscript = () => {
    const r = spawnSync('sh', [join(box.state, 'bin', 'morvex-hook'), 'c1'], {
      input: JSON.stringify({ hook_event_name: 'UserPromptSubmit', session_id: 's-1', transcript_path: transcript }),
      env: { ...env, MORVEX_EVENTS: join(folder, 'events'), MORVEX_AGENT: 'claude' },
      encoding: 'utf8',
    });
    assert.equal(r.status, 0, r.stderr);
  };
  return { tmux, reportTranscript };
}

/** What the app's scheme answered, in order (the test build's log of MORVEX_TEST_SERVED): when (ms), status, path. */
const servedFrom = (log: string) => () =>
  readFileSync(log, 'utf8')
    .trim()
    .split('\n')
    .map((l) => l.split(' '))
    .map(([at, status, uri]) => ({ at: Number(at), status: Number(status), path: new URL(uri!).pathname }));

/** The pane's text, for a failed wait. */
const explain = (driver: Driver) => async (e: Error) => {
  throw new Error(`${e.message}: ${await driver.run('return document.querySelector(".review-pane")?.innerText ?? document.body.innerText')}`);
};

const openCard = async (driver: Driver, id: string) => {
  await driver.click(`.board .card[data-card=${id}]`);
  await until(async () => (await driver.count(`.review-pane[data-card=${id}]`)) === 1, `the pane of ${id}`);
};

test(
  'the board draws from module scripts first; the terminal, a diff and Markdown come from their own modules',
  { timeout: budget(240000) },
  async () => {
    const box = sandbox();
    const env = { ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address };
    const log = join(box.dir, 'served.log');
    const { tmux, reportTranscript } = world(box, env);
    const { main, lazy } = built();
    const served = servedFrom(log);
    const app = await driveApp({ ...env, MORVEX_TEST_SERVED: log });
    try {
      const { driver } = app;
      await until(async () => (await driver.count('.board .card[data-card=c2]')) === 1, 'the board', 30000);
      assert.deepEqual(await driver.run('return [...document.scripts].map((s) => [s.type, new URL(s.src).pathname])'), [['module', main.js]]);

      // The page's scripts come with it; nothing lazily loaded is fetched before the board is drawn (when the preload
      // starts), and then every such module is.
      const preload = await until(
        async () =>
          (await driver.run<number | null>(
            'const m = performance.getEntriesByName("lazy-preload")[0]; return m ? performance.timeOrigin + m.startTime : null',
          )) ?? undefined,
        'the preload',
      );
      const modules = Object.values(lazy).map((m) => m.js);
      const answered = await until(async () => {
        const all = served();
        return modules.every((m) => all.some((f) => f.path === m && f.status === 200)) && all;
      }, 'the lazily loaded modules');
      for (const f of [main.js, ...main.imports])
        assert.ok(
          answered.some((a) => a.path === f && a.status === 200 && a.at <= preload),
          `${f} loaded with the page`,
        );
      // The scheme's clock counts whole milliseconds, the page's fractions of them.
      for (const f of answered.filter((a) => modules.includes(a.path)))
        assert.ok(f.at >= Math.floor(preload) - 1, `${f.path} fetched at ${f.at}, before the board was drawn at ${preload}`);

      // Markdown: the transcript's reply drawn by the renderer.
      reportTranscript();
      await openCard(driver, 'c1');
      await until(async () => (await driver.text('.session-dock .md strong')) === 'green' || undefined, 'the reply in Markdown', 30000).catch(
        explain(driver),
      );
      assert.equal(await driver.count('.task-editor'), 1, 'the Task tab drawn by its module');
      // The terminal: the agent's session drawn by xterm.
      await driver.click('.pane-tabs button:nth-child(3)');
      await until(async () => (await driver.text('.xterm-rows')).includes('fake agent ready') || undefined, "the agent's terminal", 30000);
      // The diff: highlighted tokens drawn by the diff view.
      await openCard(driver, 'c2');
      await until(async () => (await driver.count('.file-diff[data-file="app.ts"] .token.keyword')) > 0 || undefined, 'the highlighted diff', 30000);
      assert.equal(await driver.count('.lazy-failed'), 0);
    } finally {
      await app.stop();
      tmux('kill-server');
      box.cleanup();
    }
  },
);

test('a module whose file is missing shows its sentence in its place, and the rest of the window works', { timeout: budget(240000) }, async () => {
  const box = sandbox();
  const { lazy } = built();
  const env = {
    ...box.env,
    DISPLAY: x.display,
    DBUS_SESSION_BUS_ADDRESS: bus.address,
    MORVEX_TEST_MISSING: [lazy['review/view/ReviewPane.tsx']!.js, lazy['ui/markdownRenderer.ts']!.js].join(','),
  };
  const { tmux, reportTranscript } = world(box, env);
  const app = await driveApp(env);
  try {
    const { driver } = app;
    await until(async () => (await driver.count('.board .card[data-card=c2]')) === 1, 'the board', 30000);

    // The Files tab of the Review card says why it is empty; the card's other tabs work.
    await openCard(driver, 'c2');
    const files = await until(() => driver.text('.pane-body .lazy-failed[data-lazy=files]'), 'the Files tab failing', 30000);
    assert.match(files, /^Could not load the files view: \S.*/);
    await driver.click('.pane-tabs button:nth-child(1)');
    await until(async () => (await driver.count('.task-editor')) === 1, 'the Task tab');

    // The transcript shows its text as written, with the reason its renderer is missing.
    reportTranscript();
    await openCard(driver, 'c1');
    // It shows as text while the renderer loads too; the sentence comes when the load has failed.
    const text = await until(
      async () => {
        const t = await driver.text('.session-dock .md');
        return t.includes('Could not load the markdown view:') && t;
      },
      'the reply as text with the reason',
      30000,
    ).catch(explain(driver));
    assert.match(text, /^All \*\*green\*\* now\.\s+Could not load the markdown view: \S/);
    assert.equal(await driver.count('.session-dock .md strong'), 0);
    await driver.click('.pane-tabs button:nth-child(3)');
    await until(async () => (await driver.text('.xterm-rows')).includes('fake agent ready') || undefined, "the agent's terminal", 30000);
  } finally {
    await app.stop();
    tmux('kill-server');
    box.cleanup();
  }
});
