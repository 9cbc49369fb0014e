// The tile store on real temp folders: agents' tiles under the rev check, rules laid over entries, overlapping changes
// kept, strict reads, deletion with the recipe's approval, and the recipe runs with their runner and timer chain.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { useTempHome } from '../../../support/host';
import { FakeClock } from '../../../support/clock';
import { contentRev } from '../../../../web/library/content';
import { openBoard, patchCard, readBoard, resetBoards } from '../../../../web/board/board';
import {
  applyTileRules,
  approveRecipe,
  deleteTile,
  isApproved,
  loadDashboard,
  readTiles,
  reorderTiles,
  saveTileEntry,
  writeAgentTile,
} from '../../../../web/library/tiles/store';
import {
  boardSnapshotNow,
  everyPeriod,
  followBoardSnapshot,
  forgetTileRuns,
  LONGEST_WAIT,
  resetTileRuns,
  runRecipe,
  runsOf,
  runTile,
  tileRunService,
  snapshotBlob,
  snapshotText,
  type Runner,
} from '../../../../web/library/tiles/runs';
import { PROMPT_SUFFIX, type TileRecipe } from '../../../../web/library/tiles/rules';

async function dashboard(): Promise<string> {
  const { root } = await useTempHome();
  resetBoards();
  const folder = join(root, 'projects', 'p1', 'dashboard');
  mkdirSync(folder, { recursive: true });
  return folder;
}
const html = (title: string) => `<title>${title}</title><p>x</p>`;
const tilesOf = (folder: string) => JSON.parse(readFileSync(join(folder, 'tiles.json'), 'utf8')) as { tiles: unknown[] };

test('writeAgentTile: the Part sentences, nothing written; a new tile goes last; the same HTML writes nothing', async () => {
  const folder = await dashboard();
  writeFileSync(join(folder, 'a.html'), html('A'));
  const refusals: [string, Record<string, unknown>, string][] = [
    ['../x', { name: '../x', html: 'h' }, '`../x` cannot name a tile.'],
    ['Plan', { name: 'Plan', html: 'h' }, '`Plan` cannot name a tile.'],
    ['non-text html', { name: 'n', html: 3 }, 'The tile has no HTML text.'],
    ['a rev for a missing tile', { name: 'n', html: 'h', rev: 'r' }, 'n has been removed, so there is nothing left to redraw.'],
    ['no rev for a present tile', { name: 'a', html: 'h' }, 'a was written while this waited. Nothing was written.'],
    ['a stale rev', { name: 'a', html: 'h', rev: 'old' }, 'a has changed on disk since it was read, so nothing was written.'],
  ];
  for (const [name, tile, message] of refusals) await assert.rejects(writeAgentTile('p1', tile as never), { message }, name);
  assert.equal(existsSync(join(folder, 'tiles.json')), false);
  assert.equal(existsSync(join(folder, 'n.html')), false);
  assert.equal(readFileSync(join(folder, 'a.html'), 'utf8'), html('A'));

  await writeAgentTile('p1', { name: 'a', html: html('A') });
  assert.equal(existsSync(join(folder, 'tiles.json')), false, 'the same HTML touches nothing');
  await writeAgentTile('p1', { name: 'b', html: html('B') });
  await writeAgentTile('p1', { name: 'a', html: html('A2'), rev: contentRev(html('A')) });
  // a had HTML but no entry: its first write appends it after b.
  assert.deepEqual(tilesOf(folder), { tiles: [{ name: 'b' }, { name: 'a' }] });
  assert.match(readFileSync(join(folder, 'tiles.json'), 'utf8'), /^\{\n {2}"tiles": \[\n[\s\S]*\n\}\n$/);
});

test('applyTileRules lays rules key by key; overlapping changes of one project lose nothing', async () => {
  const folder = await dashboard();
  for (const n of ['a', 'b', 'c']) writeFileSync(join(folder, `${n}.html`), html(n));
  writeFileSync(
    join(folder, 'tiles.json'),
    JSON.stringify({
      tiles: [
        { name: 'a', width: 2, every: '5m', recipe: { kind: 'board' } },
        { name: 'a', width: 3 },
        { name: 'x', junk: 1 },
      ],
    }),
  );
  await applyTileRules('p1', 'a', { every: 'off', height: 2, recipe: { kind: 'command', command: 'echo 1' }, width: 9 });
  // A rule replaces its key whole, so width 9 leaves no width at all.
  assert.deepEqual((await readTiles('p1'))[0], { name: 'a', height: 2, recipe: { kind: 'command', command: 'echo 1' } });
  await assert.rejects(applyTileRules('p1', 'nope', { width: 2 }), { message: 'The dashboard has no tile called nope.' });
  await assert.rejects(applyTileRules('p1', '../a', { width: 2 }), { message: '`../a` cannot name a tile.' });

  // A drag's reorder, two agents' rules and an agent's new tile, all at once.
  await Promise.all([
    reorderTiles('p1', ['c', 'b', 'a']),
    applyTileRules('p1', 'b', { width: 4 }),
    applyTileRules('p1', 'c', { onOpen: 'never' }),
    writeAgentTile('p1', { name: 'd', html: html('d') }),
    saveTileEntry('p1', { name: 'a', height: 3 }),
  ]);
  assert.deepEqual(await readTiles('p1'), [
    { name: 'c', onOpen: 'never' },
    { name: 'b', width: 4 },
    { name: 'a', height: 3 },
    { name: 'x' },
    { name: 'd' },
  ]);
  const { tiles } = await loadDashboard('p1');
  assert.deepEqual(
    tiles.map((t) => [t.name, t.title]),
    [
      ['c', 'c'],
      ['b', 'b'],
      ['a', 'a'],
      ['d', 'd'],
    ],
  );
});

test('loadDashboard reads strictly: a BOM is kept in the rev, last data that is not JSON fails the load', async () => {
  const folder = await dashboard();
  const bom = Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from(html('T'))]);
  writeFileSync(join(folder, 't.html'), bom);
  writeFileSync(join(folder, 't.last.json'), '{"at":"2026-01-01T00:00:00.000Z","data":{"n":1}}\n');
  writeFileSync(join(folder, 'u.html'), html('U'));
  writeFileSync(join(folder, 'u.last.json'), '{"data":1}');
  const { tiles, last } = await loadDashboard('p1');
  assert.equal(tiles[0]!.rev, contentRev(bom.toString('utf8')));
  assert.equal(tiles[0]!.html.charCodeAt(0), 0xfeff);
  assert.deepEqual(last, { t: { at: '2026-01-01T00:00:00.000Z', data: { n: 1 } } });

  writeFileSync(join(folder, 't.last.json'), '{"at":');
  await assert.rejects(loadDashboard('p1'), (e: Error) => /JSON/.test(e.message));
  writeFileSync(join(folder, 't.last.json'), '{}');
  writeFileSync(join(folder, 'u.html'), Buffer.from('<title>caf\xe9</title>', 'latin1'));
  await assert.rejects(loadDashboard('p1'), /stream did not contain valid UTF-8/);
});

test('deleteTile removes the HTML, data, notes, entries and the approval; an approval holds for that recipe only', async () => {
  const folder = await dashboard();
  for (const f of ['t.html', 't.last.json', 't.notes.md', 'k.html']) writeFileSync(join(folder, f), f.endsWith('html') ? html(f) : '{}');
  writeFileSync(join(folder, 'tiles.json'), JSON.stringify({ tiles: [{ name: 't' }, { name: 'k' }, { name: 't', width: 2 }] }));
  const recipe = { kind: 'command' as const, command: 'echo \'{"n":1}\'' };
  await approveRecipe('p1', 't', recipe);
  await approveRecipe('p1', 'k', recipe);
  const board = await readBoard('p1');
  assert.equal(await isApproved(board, 't', recipe), true);
  assert.equal(await isApproved(board, 't', { ...recipe, command: 'rm -rf ~' }), false);
  assert.equal(await isApproved(board, 'toString', recipe), false);
  await deleteTile('p1', 't');
  for (const f of ['t.html', 't.last.json', 't.notes.md']) assert.equal(existsSync(join(folder, f)), false, f);
  assert.deepEqual(tilesOf(folder), { tiles: [{ name: 'k' }] });
  assert.deepEqual(Object.keys((await readBoard('p1')).approvedRecipes as object), ['k']);
});

test('runTile: one run at a time, data kept and written, a failure keeps the old data, a stop reads stopped', async () => {
  const folder = await dashboard();
  resetTileRuns();
  const tile = { name: 't', title: 'T', recipe: { kind: 'command' as const, command: 'x' } };
  let finish: (o: Awaited<ReturnType<Runner>>) => void = () => {};
  let calls = 0;
  const runner: Runner = (_t, r) => {
    calls++;
    r.say('one');
    r.hold(() => finish({ data: 'late' }));
    return new Promise((res) => (finish = res));
  };
  const reports: string[] = [];
  const first = runTile('p1', tile, runner, (t) => reports.push(t));
  void runTile('p1', tile, runner, (t) => reports.push(t));
  assert.equal(calls, 1, 'a press while running starts nothing');
  assert.deepEqual(runsOf('p1').live.t!.run!.lines, ['one']);
  finish({ data: { n: 1 } });
  await first;
  assert.equal(runsOf('p1').live.t!.run!.state, 'done');
  assert.deepEqual(JSON.parse(readFileSync(join(folder, 't.last.json'), 'utf8')).data, { n: 1 });

  await runTile(
    'p1',
    tile,
    async () => ({ error: 'The recipe exited with 2.\nbad', denied: ['Bash(gh:*)'] }),
    () => {},
  );
  const failed = runsOf('p1').live.t!;
  assert.equal(failed.run!.state, 'failed');
  assert.deepEqual(failed.run!.lines, ['The recipe exited with 2.', 'bad', 'Denied: Bash(gh:*)']);
  assert.deepEqual(failed.denied, ['Bash(gh:*)']);
  assert.deepEqual(runsOf('p1').last.t!.data, { n: 1 }, 'the old data stays');

  const stopping = runTile('p1', tile, runner, () => {});
  runsOf('p1').live.t!.run!.stop!();
  await stopping;
  assert.deepEqual(runsOf('p1').live.t, { run: { id: 3, state: 'stopped', lines: ['one'], startedAt: runsOf('p1').live.t!.run!.startedAt } });
  assert.equal(JSON.parse(readFileSync(join(folder, 't.last.json'), 'utf8')).data.n, 1, 'a stopped run keeps no data');

  await runTile(
    'p1',
    tile,
    async () => {
      throw new Error('boom');
    },
    () => {},
  );
  assert.equal(runsOf('p1').live.t!.error, 'boom');
  forgetTileRuns('p1', 't');
  assert.deepEqual(runsOf('p1'), { live: {}, last: {} });
  assert.deepEqual(reports, []);
});

test('an auto-refresh period past the longest timer wait is a chain of shorter waits, not one that fires at once', async () => {
  const clock = new FakeClock();
  await useTempHome({ clock });
  const waits: number[] = [];
  const setTimer = clock.setTimer;
  clock.setTimer = (ms, fn) => {
    waits.push(ms);
    return setTimer(ms, fn);
  };
  const period = 600 * 3_600_000;
  let fired = 0;
  const stop = everyPeriod(period, () => fired++);
  await clock.advance(period - 1, 0);
  assert.equal(fired, 0);
  await clock.advance(1, 0);
  assert.equal(fired, 1);
  await clock.advance(period, 0);
  assert.equal(fired, 2);
  assert.ok(
    waits.every((w) => w <= LONGEST_WAIT),
    `waits: ${waits.join(', ')}`,
  );
  stop();
  await clock.advance(2 * period, 0);
  assert.equal(fired, 2);
  assert.equal(clock.pending, 0);

  const short = everyPeriod(60_000, () => fired++);
  await clock.advance(180_000, 0);
  assert.equal(fired, 5);
  short();
});

test('runRecipe: nothing to run, a missing repo, a command streamed with the board file, a prompt turn', async () => {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  let board: string | null = null;
  const { host, root } = await useTempHome({
    commands: {
      run_streamed: (args) => {
        calls.push({ cmd: 'run_streamed', args });
        const env = args.env as Record<string, string>;
        board = readFileSync(env.MORVEX_BOARD!, 'utf8');
        host.emit(`line:${String(args.id)}`, 'working');
        return { code: 0, stdout: '{"n":1}\n', stderr: '' };
      },
      stop_streamed: (args) => void calls.push({ cmd: 'stop_streamed', args }),
    },
  });
  const scratch = join(root, 'scratch');
  mkdirSync(scratch, { recursive: true });
  const repos = [{ name: 'web', path: '/w', defaultBranch: 'main' }];
  const turns: unknown[] = [];
  tileRunService.bind({
    project: () => ({ id: 'p1', name: 'p', repos }) as never,
    refreshProjectWorktrees: async (_p, names, say) => {
      say('reset');
      return names[0] === 'web' ? null : 'no';
    },
    projectRunContext: async () => ({ env: { MORVEX_SCRATCH: scratch }, dir: async (r) => `/work/${r}` }),
    runPromptTurn: async (repo, request, _ctx, _p, _r, notes) => {
      turns.push({ repo, request, notes });
      return { reply: '[1]' };
    },
  });
  const said: string[] = [];
  const reporter = { say: (l: string) => said.push(l), hold: () => {} };
  const tile = (recipe?: TileRecipe) => ({ name: 't', title: 'T', ...(recipe ? { recipe } : {}) });
  assert.deepEqual(await runRecipe(tile(), reporter), { error: 'This tile has nothing to run.' });
  assert.deepEqual(await runRecipe(tile({ kind: 'board' }), reporter), { error: 'This tile has nothing to run.' });
  assert.deepEqual(await runRecipe(tile({ kind: 'command', command: 'x', repo: 'api' }), reporter), {
    error: 'This project has no repo called api.',
  });

  assert.deepEqual(await runRecipe(tile({ kind: 'command', command: "echo '{}'" }), reporter), { data: { n: 1 } });
  assert.deepEqual(said, ['reset · web', 'working']);
  const args = calls[0]!.args;
  assert.equal(args.cwd, '/work/web');
  assert.equal(args.command, "echo '{}'");
  assert.equal((args.env as Record<string, string>).MORVEX_BOARD, join(scratch, `board-${String(args.id)}.json`));
  assert.equal(board, '{"cards":[]}');
  assert.equal(existsSync((args.env as Record<string, string>).MORVEX_BOARD!), false, 'the board file removed');

  assert.deepEqual(await runRecipe(tile({ kind: 'prompt', prompt: 'Count.', agent: 'codex' }), reporter), { data: [1] });
  assert.deepEqual(turns, [
    { repo: 'web', request: { kind: 'prompt', name: 'T', prompt: `Count.\n\n${PROMPT_SUFFIX}`, agent: 'codex' }, notes: 'dashboard/t.notes.md' },
  ]);
});

test('the board snapshot text: one text and one blob shared by every reader of a snapshot, new ones after each card change', async () => {
  const folder = await dashboard();
  const board = { version: 2, tasks: [{ id: 'c1', title: 'First', column: 'backlog', repos: ['shop'], createdAt: '2026-01-01T00:00:00.000Z' }] };
  writeFileSync(join(folder, '..', 'board.json'), JSON.stringify(board));
  followBoardSnapshot();
  openBoard('p1', board as never);
  const before = boardSnapshotNow.get();
  const text = snapshotText(before);
  assert.equal(snapshotText(before), text, 'made again for a second reader');
  assert.equal(snapshotBlob(before), snapshotBlob(before), 'a blob for each tile');
  assert.equal(await snapshotBlob(before).text(), text);
  assert.deepEqual(
    (JSON.parse(text) as { cards: { id: string; title: string }[] }).cards.map((c) => [c.id, c.title]),
    [['c1', 'First']],
  );
  await patchCard('p1', 'c1', { title: 'Second' });
  const after = boardSnapshotNow.get();
  assert.notEqual(after, before);
  assert.deepEqual(
    (JSON.parse(snapshotText(after)) as { cards: { title: string }[] }).cards.map((c) => c.title),
    ['Second'],
  );
  assert.equal(snapshotText(after), JSON.stringify(after.data));
  assert.equal(await snapshotBlob(after).text(), snapshotText(after));
});
