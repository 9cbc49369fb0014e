// The first board in the real app: what the page asks of the shell before a 20-card board shows. The settings, the
// project and the board are each read once, nothing that lists tmux sessions or belongs to the start's other flows
// (agents' files, quit, updater, tray) stands before the board, and no lazily loaded module (the card engine first
// among them) is fetched before it: fetching and parsing them held its drawing back. Nor does the prerequisite check
// run before it, and the font faces its text does not use are asked for after it.
// The frame comes with the board, not empty before it.
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { App, buildDir, privateDesktop, readJson, sandbox, waitFor } from '../../support/desktop';
import { git } from '../../support/git';
import { budget } from '../../support/budget';

const { x, bus } = privateDesktop();
const CARDS = 20;

// Armed when WebKit reports the load finished, before the page's modules run: answers when all the tiles show,
// whether the frame was in the page before them, the style sheet's font faces then and when the load event came.
const WATCH = `const n = () => document.querySelectorAll('.board .card[data-card]').length;
let emptyFrame = false;
const look = () => { if (n() >= ${CARDS}) return true; if (document.querySelector('.frame')) emptyFrame = true; return false; };
if (!look()) await new Promise((r) => { const o = new MutationObserver(() => { if (look()) { o.disconnect(); r(); } }); o.observe(document, { childList: true, subtree: true }); });
const nav = performance.getEntriesByType('navigation')[0];
return { at: Date.now(), emptyFrame, faces: [...document.fonts].map((f) => f.family + ' ' + f.weight + ': ' + f.status), loaded: performance.timeOrigin + nav.loadEventStart };`;

/** A project whose board holds the 20 cards, open in the settings. */
function seed(box: ReturnType<typeof sandbox>): void {
  const repo = join(box.dir, 'code', 'shop');
  mkdirSync(repo, { recursive: true });
  git(repo, 'init', '-q', '-b', 'main');
  const folder = join(box.state, 'projects', 'p1');
  mkdirSync(folder, { recursive: true });
  const columns = ['backlog', 'ready', 'review', 'approved', 'done'];
  const tasks = Array.from({ length: CARDS }, (_, i) => ({
    id: `c${String(i).padStart(7, '0')}`,
    title: `Card ${i}`,
    column: columns[i % columns.length],
    createdAt: '2026-01-01T00:00:00.000Z',
    repos: ['shop'],
  }));
  writeFileSync(join(folder, 'project.json'), JSON.stringify({ name: 'shop', repos: [{ name: 'shop', path: repo, defaultBranch: 'main' }] }));
  writeFileSync(join(folder, 'board.json'), JSON.stringify({ version: 2, tasks }));
  writeFileSync(join(box.state, 'active.json'), JSON.stringify({ activeProjectId: 'p1', openProjectIds: ['p1'], maxConcurrent: 3 }));
}

test(
  "before the first board: the settings, the project and the board each read once, no session listed, no other flow's call, no lazy module fetched, no empty frame",
  { timeout: budget(120000) },
  async (t) => {
    const box = sandbox();
    t.after(() => box.cleanup());
    seed(box);
    const script = join(box.dir, 'watch.js');
    writeFileSync(script, WATCH);
    const calls = join(box.dir, 'calls.log');
    const served = join(box.dir, 'served.log');

    const app = new App({
      ...box.env,
      DISPLAY: x.display,
      DBUS_SESSION_BUS_ADDRESS: bus.address,
      MORVEX_SELFTEST: script,
      MORVEX_TEST_CALLS: calls,
      MORVEX_TEST_SERVED: served,
    });
    t.after(() => app.stop());
    const answer = await waitFor(
      () =>
        readJson(join(box.state, 'selftest', 'main.json')) as
          { value?: { at: number; emptyFrame: boolean; faces: string[]; loaded: number }; error?: string } | undefined,
      90000,
      'the board',
    );
    assert.equal(typeof answer.value?.at, 'number', JSON.stringify(answer));
    const result = { value: answer.value!.at };
    // The frame is drawn once, with the board: not laid out and painted empty between the start's reads first.
    assert.equal(answer.value!.emptyFrame, false, 'the frame showed before its board');
    const before = readFileSync(calls, 'utf8')
      .trim()
      .split('\n')
      .map((line) => line.split(' '))
      .filter(([at]) => Number(at) <= result.value!)
      .map(([, cmd, ...path]) => ({ cmd: cmd!, path: path.join(' ') }));
    const log = before.map((c) => `${c.cmd} ${c.path}`).join('\n');
    const reads = (file: string) => before.filter((c) => c.cmd === 'plugin:fs|read_text_file' && c.path === join(box.state, file)).length;
    t.diagnostic(`${before.length} host calls before the board`);

    assert.equal(reads('active.json'), 1, log);
    // The projects folder is listed once: the project records and the moves of older layouts share that listing.
    assert.equal(before.filter((c) => c.cmd === 'plugin:fs|read_dir' && c.path === join(box.state, 'projects')).length, 1, log);
    assert.equal(reads('projects/p1/project.json'), 1, log);
    assert.equal(reads('projects/p1/board.json'), 1, log);
    assert.deepEqual(
      before.filter((c) => c.cmd === 'list_sessions' || c.cmd === 'has_session'),
      [],
      'tmux is asked about sessions only once the board shows',
    );
    // The flows the board does not need start once it is drawn: the agents' files and the hook script, the quit flow,
    // the updater, the tray's menu and the frame's zoom.
    // The prerequisite check is one of them: the login shell's programs, another instance on the state root, the
    // user's home and git's identity.
    const flowCalls = [
      'quit_waiting',
      'asks_queued',
      'plugin:updater|check',
      'menu_ticks',
      'mcp_server',
      'plugin:webview|set_webview_zoom',
      'versions',
      'shared_home',
      'plugin:path|resolve_directory',
      'git_run',
    ];
    const flowFiles = [join(box.state, 'bin') + '/', join(box.state, 'agent-instructions.md'), join(box.state, 'mcp.json')];
    assert.deepEqual(
      before.filter((c) => flowCalls.includes(c.cmd) || (c.cmd === 'plugin:fs|write_text_file' && flowFiles.some((f) => c.path.startsWith(f)))),
      [],
      log,
    );

    // The page asks for every font face the style sheet declares once the board is drawn, never before the load event
    // (a face asked for before holds that event back); before the board only what its own text lays out comes.
    const servedLines = () =>
      readFileSync(served, 'utf8')
        .trim()
        .split('\n')
        .map((line) => line.split(' '))
        .map(([at, , uri]) => ({ at: Number(at), path: new URL(uri!).pathname }));
    const fontFiles = () => servedLines().filter((f) => f.path.endsWith('.woff2') || f.path.endsWith('.woff'));
    const declared = answer.value!.faces.length;
    assert.ok(declared > 0, 'no font face declared');
    const faces = await waitFor(() => fontFiles().length >= declared && fontFiles(), 30000, 'every font face');
    for (const f of faces)
      assert.ok(f.at >= Math.floor(answer.value!.loaded), `${f.path} fetched at ${f.at}, before the load event at ${answer.value!.loaded}`);
    assert.ok(
      faces.some((f) => f.at >= Math.floor(result.value)),
      `every face fetched before the board showed at ${result.value}: ${faces.map((f) => `${f.path} ${f.at}`).join(', ')}`,
    );

    // The engine is asked for once the board is drawn; every lazy module follows it.
    const { lazy } = JSON.parse(readFileSync(join(buildDir, 'web', 'entries.json'), 'utf8')) as { lazy: Record<string, { js: string }> };
    const modules = new Set(Object.values(lazy).map((m) => m.js));
    const fetched = () => servedLines().filter((f) => modules.has(f.path));
    const early = await waitFor(() => fetched().length > 0 && fetched(), 30000, 'the lazy modules');
    // The scheme's clock counts whole milliseconds.
    for (const f of early) assert.ok(f.at >= Math.floor(result.value!), `${f.path} fetched at ${f.at}, before the board showed at ${result.value}`);
  },
);

test('a login shell that takes its time holds the first board back no more than it holds the page', { timeout: budget(120000) }, async (t) => {
  const box = sandbox();
  seed(box);
  const script = join(box.dir, 'watch.js');
  writeFileSync(script, WATCH);
  // A login shell (version managers take seconds) that answers only once the test lets it; the app ends it at its time
  // limit otherwise. A watcher in a session of its own notes when it has gone, answered or ended.
  const release = join(box.dir, 'release');
  const gone = join(box.dir, 'gone');
  const shell = join(box.dir, 'slow-shell');
  writeFileSync(
    shell,
    `#!/bin/sh\nsetsid sh -c 'while kill -0 '$$' 2>/dev/null; do sleep 0.05; done; date +%s%3N > "$0"' '${gone}' &\n` +
      `while [ ! -e '${release}' ]; do sleep 0.05; done\nexec /bin/sh "$@"\n`,
  );
  chmodSync(shell, 0o755);
  const app = new App({ ...box.env, SHELL: shell, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address, MORVEX_SELFTEST: script });
  // After hooks run in the order they were added: the app ends before its folders go.
  t.after(async () => {
    await app.stop();
    box.cleanup();
  });
  const answer = await waitFor(
    () => readJson(join(box.state, 'selftest', 'main.json')) as { value?: { at: number; loaded: number } } | undefined,
    90000,
    'the board',
  );
  assert.equal(typeof answer.value?.at, 'number', JSON.stringify(answer));
  writeFileSync(release, '');
  // Had the board waited for the shell, it would have shown only once the shell had gone (at its time limit). On a
  // machine so busy that the page itself loaded after that, the times cannot tell.
  const goneAt = Number(await waitFor(() => existsSync(gone) && readFileSync(gone, 'utf8').trim(), 20000, 'the login shell to go'));
  const { at, loaded } = answer.value!;
  if (loaded < goneAt) assert.ok(at < goneAt, `the board showed at ${at}, the login shell went at ${goneAt}, the page loaded at ${loaded}`);
  else t.diagnostic(`the page loaded at ${loaded}, after the login shell went at ${goneAt}: nothing to compare`);
});
