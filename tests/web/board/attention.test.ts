// Attention: the reason table, the labels, and the pass that writes attention.json and raises notifications.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { beforeEach, test } from 'node:test';
import {
  attentionLabel,
  attentionReason,
  attentionPass,
  loadTrusted,
  untrustedOf,
  openNotified,
  resetAttention,
  startAttention,
  TRUSTED_READ_FAILED,
  NOTIFIED_OPEN_FAILED,
  type Inputs,
} from '../../../web/board/attention';
import * as board from '../../../web/board/board';
import { bindCardEngine } from '../../../web/engine/cardLog';
import { stopFollowing } from '../../../web/engine/cardLogFollowers';
import { liveOf, resetLive, setLive, type Live } from '../../../web/board/live';
import { moveCard } from '../../../web/board/moves';
import { resetProjects, type ProjectRecord } from '../../../web/project/project';
import { FakeClock, pause, until } from '../../support/clock';
import { useTempHome } from '../../support/host';
import { claudeTrustedFolders } from '../../../web/sessions/repoChecks';
import { resetServices } from '../../support/services';
import { slots } from '../../../web/board/services/slots';
import { appWindow } from '../../../web/board/services/appWindow';
import { onNotice } from '../../support/notices';

type Card = board.Card;

beforeEach(() => {
  stopFollowing();
  board.resetBoards();
  resetServices();
  resetLive();
  resetAttention();
  resetProjects();
});

const proj: ProjectRecord = {
  id: 'p1',
  name: 'Alpha',
  repos: [{ name: 'a', path: '/r/a' }],
  reviewRuns: 'vet',
  actions: [
    { name: 'deploy', kind: 'command' },
    { name: 'vet', kind: 'prompt' },
  ],
  columns: [{ id: 'staging', name: 'Staging', after: 'approved', runs: 'deploy' }],
};
const card = (extra: Partial<Card> = {}): Card => ({ id: 'c1', title: 'Fix login', column: 'development', repos: ['a'], ...extra });
const inputs = (live: Partial<Live> = {}, extra: Partial<Inputs> = {}): Inputs => ({
  project: proj,
  live: { session: true, sub: 'idle', ...live },
  acting: false,
  running: [],
  untrusted: false,
  ...extra,
});

test('attention_reason: the first rule that matches', () => {
  const failedDeploy = { ranByAction: { deploy: { a: { error: 'boom' } } } };
  const table: [string, Card, Inputs, string | null][] = [
    ['custom column, arrival failed', card({ column: 'staging', ...failedDeploy }), inputs(), 'failed'],
    ['custom column, arrival running again', card({ column: 'staging', ...failedDeploy }), inputs({}, { running: ['deploy'] }), null],
    ['custom column, stopped run', card({ column: 'staging', ranByAction: { deploy: { a: { error: 'x', stopped: true } } } }), inputs(), null],
    ['custom column, gate refused', card({ column: 'staging', gateBlocked: 'no' }), inputs(), 'gated'],
    ['custom column after Approved, changed', card({ column: 'staging' }), inputs({ ahead: true }), 'changed'],
    ['working agent hides a gate refusal', card({ gateBlocked: 'no' }), inputs({ sub: 'working' }), null],
    ['a request open', card({ asked: 'rebase' }), inputs({ sub: 'waiting' }), null],
    ['acting', card(), inputs({ sub: 'waiting' }, { acting: true }), null],
    ['Done with started left', card({ column: 'done', started: true }), inputs({ session: false }), 'stuck'],
    ['merge blocked', card({ column: 'approved', mergeBlocked: 'x' }), inputs(), 'stuck'],
    ['gate refused', card({ column: 'ready', gateBlocked: 'x' }), inputs(), 'gated'],
    ['Review', card({ column: 'review' }), inputs(), 'review'],
    ['Backlog', card({ column: 'backlog' }), inputs({ sub: 'waiting' }), null],
    ['untrusted', card(), inputs({ sub: null }, { untrusted: true }), 'untrusted'],
    ['died', card({ agentDied: 'The agent exited 1.' }), inputs({ session: false }), 'died'],
    ['stopped', card(), inputs({ session: false }), null],
    ['waiting', card(), inputs({ sub: 'waiting' }), 'waiting'],
    ['blocked', card(), inputs({ sub: 'blocked' }), 'blocked'],
    ['idle', card(), inputs({ sub: 'idle' }), 'idle'],
    ['starting', card(), inputs({ sub: null }), null],
  ];
  for (const [name, c, x, want] of table) assert.equal(attentionReason(c, x), want, name);
});

test('attention labels', () => {
  const live: Live = { session: true, blockedBy: 'rate_limit_error' };
  const table: [Parameters<typeof attentionLabel>[0], Card, string][] = [
    ['waiting', card(), 'Waiting'],
    ['untrusted', card(), 'Waiting for you to trust the repo'],
    ['blocked', card(), 'Blocked · rate limit error'],
    ['idle', card(), 'Idle'],
    ['died', card(), 'Agent died'],
    ['review', card({ column: 'review' }), 'In Review'],
    ['review', card({ column: 'review', ranByAction: { vet: { a: { error: 'no' } } } }), 'Review failed'],
    ['stuck', card({ mergeBlocked: 'x' }), 'Merge blocked'],
    ['stuck', card({ column: 'done' }), 'Move to Done stopped'],
    ['failed', card({ column: 'staging' }), 'Staging failed'],
    ['changed', card(), 'Changed after it landed'],
    ['gated', card(), 'Gate refused'],
  ];
  for (const [reason, c, want] of table) assert.equal(attentionLabel(reason, c, proj, live), want, `${reason} ${want}`);
  assert.equal(attentionLabel('blocked', card(), proj, { session: true }), 'Blocked');
});

async function setUp(cards: Card[], focused = false) {
  const clock = new FakeClock(Date.UTC(2026, 0, 1, 12));
  const { root, host } = await useTempHome({
    clock,
    focused,
    commands: { notify_card: () => null, kill_session: () => null, list_windows: () => [] },
  });
  const folder = join(root, 'projects', 'p1');
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'project.json'), JSON.stringify({ name: 'Alpha', repos: [{ name: 'a', path: '/r/a' }] }));
  writeFileSync(join(folder, 'board.json'), JSON.stringify({ version: 2, tasks: cards }));
  bindCardEngine();
  const notified = () => host.calls.filter((c) => c.cmd === 'notify_card').map((c) => c.args);
  const attention = () => {
    const path = join(folder, 'attention.json');
    return existsSync(path) ? (JSON.parse(readFileSync(path, 'utf8')) as { cards: Record<string, { reason: string; since: string }> }) : null;
  };
  await clock.advance(1000);
  return { clock, host, root, notified, attention, folder };
}

test('an unfocused card turning waiting notifies once, until its reason clears and comes back', async () => {
  const t = await setUp([card()]);
  setLive('p1', 'c1', { session: true, sub: 'working', since: t.clock.now() });
  await startAttention(() => ['p1']);
  await t.clock.advance(10);
  await until(() => t.attention() !== null, 'the first pass');
  assert.deepEqual(t.attention(), { cards: {} });
  await t.clock.advance(1000);
  setLive('p1', 'c1', { sub: 'waiting', since: t.clock.now() });
  await t.clock.advance(10);
  await until(() => t.notified().length === 1, 'the notification');
  assert.deepEqual(t.notified(), [{ title: 'Fix login', body: 'Waiting · Alpha', project: 'p1', card: 'c1' }]);
  assert.deepEqual(t.attention(), { cards: { c1: { reason: 'waiting', since: new Date(t.clock.now() - 10).toISOString() } } });
  // Still waiting, then blocked: no second notification while the card already needs the person.
  setLive('p1', 'c1', { sub: 'blocked', blockedBy: 'x', since: t.clock.now() });
  await t.clock.advance(10);
  await until(() => t.attention()?.cards.c1?.reason === 'blocked', 'the blocked pass');
  assert.equal(t.notified().length, 1);
  setLive('p1', 'c1', { sub: 'working', since: t.clock.now() });
  await t.clock.advance(10);
  await until(() => t.attention()?.cards.c1 === undefined, 'the working pass');
  setLive('p1', 'c1', { sub: 'waiting', since: t.clock.now() });
  await t.clock.advance(10);
  await until(() => t.notified().length === 2, 'the second notification');
});

test('a state older than the start never notifies; a focused window writes the file but raises nothing', async () => {
  const t = await setUp([card(), card({ id: 'c2' })], true);
  setLive('p1', 'c1', { session: true, sub: 'working' });
  setLive('p1', 'c2', { session: true, sub: 'working' });
  await startAttention(() => ['p1']);
  await t.clock.advance(10);
  await pause(50);
  setLive('p1', 'c1', { sub: 'idle', since: t.clock.now() - 60_000 });
  setLive('p1', 'c2', { sub: 'idle', since: t.clock.now() });
  await t.clock.advance(10);
  await until(() => Object.keys(t.attention()?.cards ?? {}).length === 2, 'both reasons written');
  await pause(50);
  assert.deepEqual(t.notified(), []);
});

test('a hook line stamped in the second the app started still notifies', async () => {
  const t = await setUp([card()]);
  setLive('p1', 'c1', { session: true, sub: 'working', since: t.clock.now() });
  await t.clock.advance(700);
  await startAttention(() => ['p1']);
  await t.clock.advance(10);
  await until(() => t.attention() !== null, 'the first pass');
  // The line's stamp is the whole second, a little before the start moment.
  setLive('p1', 'c1', { sub: 'waiting', since: Math.floor(t.clock.now() / 1000) * 1000 });
  await t.clock.advance(10);
  await until(() => t.notified().length === 1, 'the notification');
});

test('a card the person drags into Review does not notify; one the agent sends does', async () => {
  const t = await setUp([card(), card({ id: 'c2', title: 'Other' })]);
  slots.bind({ startAgent: async () => {} });
  await attentionPass('p1').catch(() => {});
  await startAttention(() => ['p1']);
  await t.clock.advance(10);
  await pause(50);
  const p = { id: 'p1', name: 'Alpha', repos: [{ name: 'a', path: '/r/a' }] };
  assert.equal(await moveCard(p, 'c1', 'review', 'you'), null);
  await t.clock.advance(10);
  await pause(50);
  assert.equal((await board.readBoard('p1')).tasks[0]!.column, 'review');
  await attentionPass('p1');
  assert.deepEqual(t.notified(), []);
  assert.equal(t.attention()?.cards.c1?.reason, 'review');
  assert.equal(await moveCard(p, 'c2', 'review', 'agent'), null);
  await attentionPass('p1');
  assert.deepEqual(t.notified(), [{ title: 'Other', body: 'In Review · Alpha', project: 'p1', card: 'c2' }]);
  assert.equal(liveOf('p1', 'c2').session, false);
});

test('trusted folders come from ~/.claude.json; a notification click opens its card', async () => {
  const t = await setUp([card()]);
  const home = await t.host.userHome();
  assert.deepEqual(await claudeTrustedFolders(), new Set());
  writeFileSync(
    join(home, '.claude.json'),
    JSON.stringify({ projects: { '/r/a': { hasTrustDialogAccepted: true }, '/r/b': {}, '/r/c': { hasTrustDialogAccepted: false } } }),
  );
  assert.deepEqual(await claudeTrustedFolders(), new Set(['/r/a']));
  writeFileSync(join(home, '.claude.json'), '{');
  const notices: string[] = [];
  const shown: string[] = [];
  onNotice((n) => void notices.push(n.text));
  appWindow.bind({ showCard: async (p, c) => void shown.push(`${p}/${c}`) });
  await loadTrusted();
  assert.match(notices[0]!, new RegExp(`^${TRUSTED_READ_FAILED}.*\\.claude\\.json: `));
  await startAttention(() => []);
  t.host.emit('morvex://notification-clicked', { project: 'p1', card: 'c1' });
  await until(() => shown.length === 1, 'the card shown');
  await openNotified({ project: 'p1', card: 'gone' });
  assert.equal(notices.at(-1), `${NOTIFIED_OPEN_FAILED}there is no card gone on that board`);
});

test("the trust wait is about the card's worktree, the folder its agent starts in", async () => {
  const t = await setUp([card()]);
  board.openBoard('p1', await board.readBoard('p1'));
  const home = await t.host.userHome();
  const worktree = join(t.root, 'projects', 'p1', 'work', 'c1', 'a');
  const live: Live = { session: true, sub: null };
  const cases: [string, string[], boolean][] = [
    ['only the project repo trusted: the worktree still asks', ['/r/a'], true],
    ['the worktree trusted', [worktree], false],
    ['a folder above it trusted', [join(t.root, 'projects')], false],
  ];
  for (const [what, folders, want] of cases) {
    writeFileSync(
      join(home, '.claude.json'),
      JSON.stringify({ projects: Object.fromEntries(folders.map((f) => [f, { hasTrustDialogAccepted: true }])) }),
    );
    await loadTrusted();
    assert.equal(untrustedOf(proj, card(), live), want, what);
  }
  assert.equal(untrustedOf(proj, card(), { session: true, sub: 'working' }), false, 'a state from the hooks: past the prompt');
});

test("a Codex card waits at Codex's trust screen until its repository or worktree is trusted in Codex's card home", async () => {
  const t = await setUp([card({ agent: 'codex' })]);
  board.openBoard('p1', await board.readBoard('p1'));
  const worktree = join(t.root, 'projects', 'p1', 'work', 'c1', 'a');
  const config = join(t.root, 'codex', 'config.toml');
  mkdirSync(join(t.root, 'codex'), { recursive: true });
  const live: Live = { session: true, sub: null };
  const cases: [string, string, boolean][] = [
    ['no configuration yet', '', true],
    ['another repository trusted', '[projects."/r/b"]\ntrust_level = "trusted"\n', true],
    ['the repository listed but not trusted', '[projects."/r/a"]\ntrust_level = "untrusted"\n', true],
    ['the repository trusted: its worktrees ask nothing', '[projects."/r/a"]\ntrust_level = "trusted"\n', false],
    ['the worktree itself trusted', `[projects.${JSON.stringify(worktree)}]\ntrust_level = "trusted"\n`, false],
  ];
  for (const [what, text, want] of cases) {
    writeFileSync(config, text);
    await loadTrusted();
    assert.equal(untrustedOf(proj, card({ agent: 'codex' }), live), want, what);
  }
  assert.equal(untrustedOf(proj, card({ agent: 'codex' }), { session: true, sub: 'working' }), false, 'a hook came: past the screen');
  assert.equal(attentionLabel('untrusted', card({ agent: 'codex' }), proj, live), 'Waiting for you to trust the repo');
});
