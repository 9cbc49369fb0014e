// The card-log consumer on a Node host with tmux faked: each line type's effect on the card and its live state, the
// count stored, the retry of failing lines, catch-up, settling requests and the tmux re-sync.
import assert from 'node:assert/strict';
import { appendFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { beforeEach, test } from 'node:test';
import { joinedText } from '../../../web/base/host';
import * as board from '../../../web/board/board';
import {
  applyBatch,
  bindCardEngine,
  catchUp,
  completeElsewhereText,
  fieldsRefusal,
  interruptedText,
  settleRequest,
  skippedLineText,
  startCardEngine,
  turnNotes,
} from '../../../web/engine/cardLog';
import { followProject, stopFollowing } from '../../../web/engine/cardLogFollowers';
import { resync, resyncOnFocus } from '../../../web/engine/tmuxSync';
import { bindAssistantLog, registerLogOpener } from '../../../web/proposals/assistantLog';
import { bindNoteLines, NOTE_FAILED } from '../../../web/library/cardNotes';
import { NOTES_FULL, noteLineRefusal } from '../../../web/library/notes';
import { bindCardFields } from '../../../web/proposals/proposals';
import { LINE_LIMITS } from '../../../web/base/lineLimits';
import { chainsSettled } from '../../../web/base/chain';
import { LineRefused, registerLineHandler, resetHandlers, turnHandlerService } from '../../../web/board/handlers';
import { expectPrompt, expectResumeNotice, liveOf, resetLive, setLive } from '../../../web/board/live';
import { arrivalsSettled } from '../../../web/board/moves';
import { badTimeText, numbered, splitLines } from '../../../web/events/log';
import { resetProjects } from '../../../web/project/project';
import { FakeClock, pause, until } from '../../support/clock';
import { useTempHome, type Command } from '../../support/host';
import { bindSketches } from '../../../web/sketches/bind';
import { bindLibrary } from '../../../web/libraryView/bind';
import { badPageName } from '../../../web/library/pages';
import { libraryState } from '../../../web/library/shown';
import { slots } from '../../../web/board/services/slots';
import { runner } from '../../../web/board/services/runner';
import { recordNotices } from '../../support/notices';
import { dismissCard } from '../../../web/ui/notices';
import { resetServices } from '../../support/services';

type Card = board.Card;

beforeEach(() => {
  stopFollowing();
  board.resetBoards();
  resetServices();
  resetLive();
  resetHandlers();
  resetProjects();
});

const card = (id: string, extra: Partial<Card> = {}): Card => ({
  id,
  title: `Card ${id}`,
  column: 'development',
  repos: ['a'],
  started: true,
  ...extra,
});
const hook = (at: number, event: string, extra: Record<string, unknown> = {}) => JSON.stringify({ at, hook: { hook_event_name: event, ...extra } });
const ev = (at: number, type: string, extra: Record<string, unknown> = {}) => JSON.stringify({ at, morvex: { type, ...extra } });

/** A project "p1" with the cards, a Node host on a fake clock, tmux answered by `sessions`. */
async function setUp(cards: Card[], commands: Record<string, Command> = {}) {
  const clock = new FakeClock(Date.UTC(2026, 0, 1, 12));
  const sessions = new Set<string>();
  const { root, host } = await useTempHome({
    clock,
    commands: {
      list_sessions: () => [...sessions],
      has_session: (a) => sessions.has(`morvex-${a.task}`),
      kill_session: (a) => void sessions.delete(`morvex-${a.task}`),
      list_windows: () => [],
      is_dead: () => true,
      capture: () => '',
      ...commands,
    },
  });
  const folder = join(root, 'projects', 'p1');
  mkdirSync(join(folder, 'events'), { recursive: true });
  writeFileSync(join(folder, 'project.json'), JSON.stringify({ name: 'Alpha', repos: [{ name: 'a', path: '/nowhere/a' }] }));
  writeFileSync(join(folder, 'board.json'), JSON.stringify({ version: 2, tasks: cards }));
  const problems: string[] = [];
  const notices: string[] = [];
  recordNotices({ notices, problems });
  slots.bind({ startAgent: async () => {} });
  bindCardEngine();
  const log = (id: string) => join(folder, 'events', `${id}.jsonl`);
  const write = (id: string, ...lines: string[]) => appendFileSync(log(id), lines.map((l) => l + '\n').join(''));
  const saved = (id: string) => (JSON.parse(readFileSync(join(folder, 'board.json'), 'utf8')) as board.Board).tasks.find((c) => c.id === id)!;
  /** Runs one batch over the card's whole log, as the follower would offer it. */
  const batch = async (id: string, mark: number | null = null) => {
    const texts = splitLines(readFileSync(log(id), 'utf8'));
    const start = Number(saved(id)?.consumedEvents ?? 0);
    return applyBatch('p1', id, numbered(texts, texts.length < start ? 0 : start), texts.length, mark);
  };
  return { clock, host, root, sessions, problems, notices, log, write, saved, batch };
}

test('hooks move the live state; the count and the agent stamp are written once per batch', async () => {
  const t = await setUp([card('c1', { consumedEvents: 1 })]);
  t.write(
    'c1',
    ev(100, 'started', { id: 'x' }),
    hook(101, 'SessionStart', { session_id: 's1', transcript_path: '/t/s1' }),
    hook(102, 'PostToolUse', { session_id: 's1' }),
    'garbage',
    hook(104, 'StopFailure', { error: 'rate_limit', error_details: 'slow' }),
  );
  assert.equal(await t.batch('c1'), true);
  const live = liveOf('p1', 'c1');
  assert.equal(live.sub, 'blocked');
  assert.equal(live.since, 104_000);
  assert.equal(live.blockedBy, 'rate_limit');
  assert.equal(live.transcript, '/t/s1');
  const c = t.saved('c1');
  assert.equal(c.consumedEvents, 5);
  assert.equal(c.claudeSessionId, 's1');
  assert.equal(c.lastActor, 'agent');
  assert.equal(c.lastActedAt, new Date(104_000).toISOString());
  // Another agent's conversation id goes to its own key.
  t.write('c1', JSON.stringify({ at: 105, agent: 'grok', hook: { hook_event_name: 'UserPromptSubmit', sessionId: 'g1' } }));
  await t.batch('c1');
  assert.deepEqual(t.saved('c1').sessionIds, { grok: 'g1' });
  assert.equal(liveOf('p1', 'c1').blockedBy, undefined, 'working clears the blocked reason');
});

test('a fresh start with a prompt ignores its SessionStart; a resume turns idle only after the grace period', async () => {
  const t = await setUp([card('c1'), card('c2')]);
  setLive('p1', 'c1', { session: true, sub: null });
  expectPrompt('p1', 'c1');
  t.write('c1', hook(1, 'SessionStart', { source: 'startup' }));
  await t.batch('c1');
  assert.equal(liveOf('p1', 'c1').sub, null);
  t.write('c1', hook(2, 'UserPromptSubmit'), hook(3, 'SessionStart', { source: 'startup' }));
  await t.batch('c1');
  assert.equal(liveOf('p1', 'c1').sub, 'idle', 'the expectation ended with the first other hook');

  setLive('p1', 'c2', { session: true, sub: null });
  expectResumeNotice('p1', 'c2');
  t.write('c2', hook(10, 'SessionStart', { source: 'resume' }));
  await t.batch('c2');
  assert.equal(liveOf('p1', 'c2').sub, null);
  await t.clock.advance(3000);
  assert.equal(liveOf('p1', 'c2').sub, 'idle');
  assert.equal(liveOf('p1', 'c2').since, 10_000);

  // A prompt hook inside the grace period keeps it working.
  expectResumeNotice('p1', 'c2');
  t.write('c2', hook(20, 'SessionStart', { source: 'resume' }), hook(21, 'UserPromptSubmit'));
  await t.batch('c2');
  await t.clock.advance(5000);
  assert.equal(liveOf('p1', 'c2').sub, 'working');
});

test('an edit by the agent on a Review card moves it back to Development by the agent', async () => {
  const t = await setUp([card('c1', { column: 'review' }), card('c2', { column: 'review', asked: 'rebase' })]);
  t.sessions.add('morvex-c1');
  setLive('p1', 'c1', { session: true, sub: 'idle' });
  t.write('c1', hook(1, 'PostToolUse', { tool_name: 'Read' }), hook(2, 'PostToolUse', { tool_name: 'Edit' }));
  assert.equal(await t.batch('c1'), true);
  const c = t.saved('c1');
  assert.equal(c.column, 'development');
  assert.equal(c.moves?.at(-1)?.by, 'agent');
  // With a request open the card stays.
  setLive('p1', 'c2', { session: true, sub: 'idle' });
  t.write('c2', hook(1, 'PostToolUse', { tool_name: 'Write' }));
  await t.batch('c2');
  assert.equal(t.saved('c2').column, 'review');
});

test('"complete": Review with a handoff from Development; elsewhere ignored, or a problem with a request open', async () => {
  const t = await setUp([
    card('c1', { mergeStateByRepo: { a: 'blocked' }, gateBlocked: 'no', resumed: true }),
    card('c2', { column: 'backlog' }),
    card('c3', { column: 'backlog', asked: 'commit-merge' }),
  ]);
  t.write('c1', ev(1_767_000_000, 'complete', { summary: '  Fixed it ', howToTest: '', risks: 'none' }));
  assert.equal(await t.batch('c1'), true);
  await arrivalsSettled();
  const c = t.saved('c1');
  const at = new Date(1_767_000_000_000).toISOString();
  assert.equal(c.column, 'review');
  assert.equal(c.reachedReviewBy, 'agent');
  assert.equal(c.reviewSeen, false);
  assert.equal(c.reviewSince, at);
  assert.deepEqual(c.handoffs, [{ at, summary: 'Fixed it', risks: 'none' }]);
  assert.equal(c.mergeStateByRepo, undefined);
  assert.equal(c.gateBlocked, undefined);
  assert.equal(c.resumed, undefined);
  assert.equal(c.consumedEvents, 1);
  assert.equal(c.moves?.at(-1)?.by, 'agent');

  t.write('c2', ev(1, 'complete', { summary: 'x' }));
  t.write('c3', ev(1, 'complete', { summary: 'x' }));
  assert.equal(await t.batch('c2'), true);
  assert.equal(await t.batch('c3'), true);
  assert.equal(t.saved('c2').column, 'backlog');
  assert.equal(t.saved('c2').consumedEvents, 1, 'ignored but counted');
  assert.deepEqual(t.problems, [completeElsewhereText('Backlog')]);
});

test('a reply answers its comment in the same write as the count', async () => {
  const t = await setUp([card('c1', { column: 'review', draft: [{ id: 'k1', body: 'why?', status: 'sent' }] })]);
  const writes: string[] = [];
  const write = t.host.writeText;
  t.host.writeText = async (path, text, o) => {
    if (path.includes('board.json')) writes.push(joinedText(text));
    return write(path, text, o);
  };
  t.write('c1', ev(50, 'reply', { comment: 'k1', body: 'because' }));
  await t.batch('c1');
  const after = JSON.parse(writes.find((w) => w.includes('answered'))!) as board.Board;
  const c = after.tasks[0]!;
  assert.equal(c.consumedEvents, 1, 'a restart after this write does not reply twice');
  assert.deepEqual(c.draft, [{ id: 'k1', body: 'why?', status: 'answered', replies: [{ at: 50, from: 'agent', body: 'because' }] }]);
});

test('the agent pane dying: exit 1 records why with the last lines; a kill by signal records nothing', async () => {
  const printed = ['$ fake', ...Array.from({ length: 25 }, (_, i) => `line ${i}   `), '', 'Pane is dead (status 1, Mon)'].join('\n');
  const t = await setUp([card('c1'), card('c2'), card('c3')], { capture: () => printed });
  t.write('c1', ev(1, 'died', { window: 'agent', pane: '%1', status: '1', signal: '' }));
  t.write('c2', ev(1, 'died', { window: 'agent', pane: '%2', status: '', signal: '15' }));
  t.write('c3', ev(1, 'died', { window: 'agent', pane: '%3', status: '', signal: '' }));
  for (const id of ['c1', 'c2', 'c3']) assert.equal(await t.batch(id), true);
  const lines = Array.from({ length: 20 }, (_, i) => `line ${i + 5}`).join('\n');
  assert.equal(t.saved('c1').agentDied, `The agent exited 1.\n${lines}`);
  assert.equal(t.saved('c2').agentDied, undefined);
  assert.equal(t.saved('c3').agentDied, `The agent died (no status).\n${lines}`);
  assert.equal(t.problems[0], `The agent exited 1.\n${lines}`);
});

test('a line type this build has no handler for is skipped and named; the note and complete behind it apply', async () => {
  const t = await setUp([card('c1')]);
  bindNoteLines();
  const note = '- Run make gen first. (card c1, 2026-01-01)';
  t.write('c1', ev(1, 'sent'), ev(2, 'window', { name: 'tests' }), ev(3, 'note', { line: note }), ev(4, 'complete', { summary: 'Done' }));
  assert.equal(await t.batch('c1'), true);
  assert.equal(t.saved('c1').consumedEvents, 4);
  assert.equal(t.saved('c1').column, 'review');
  assert.deepEqual(t.problems, [skippedLineText(1, 'The window line handler was called before start-up bound it.')]);
  assert.equal(readFileSync(join(t.root, 'projects', 'p1', 'notes.md'), 'utf8'), `# Agent notes\n\n${note}\n`);
  assert.equal((JSON.parse(readFileSync(join(t.root, 'projects', 'p1', 'board.json'), 'utf8')) as board.Board).notesUnread, 1);
});

test('a line whose time no clock can show is skipped and named; the card is not jammed', async () => {
  const t = await setUp([card('c1')]);
  const raw = (at: string, type: string) => `{"at":${at},"morvex":{"type":"${type}"}}`;
  t.write(
    'c1',
    raw('1e400', 'sent'),
    raw('1e20', 'interrupted'),
    raw('"soon"', 'sent'),
    raw('1e20', 'complete'),
    ev(5, 'complete', { summary: 'Done' }),
  );
  assert.equal(await t.batch('c1'), true);
  assert.deepEqual(t.problems, [
    skippedLineText(0, badTimeText(Infinity)),
    skippedLineText(1, badTimeText(1e20)),
    skippedLineText(2, badTimeText('soon')),
    skippedLineText(3, badTimeText(1e20)),
  ]);
  assert.equal(t.saved('c1').column, 'review');
  assert.equal(t.saved('c1').consumedEvents, 5);
  assert.equal(t.saved('c1').lastActedAt, new Date(5000).toISOString());
});

test('bad notes are skipped and named, the notes untouched; a full notes file is said on the card and counted', async () => {
  const t = await setUp([card('c1')]);
  bindNoteLines();
  const notes = join(t.root, 'projects', 'p1', 'notes.md');
  const full = `# Agent notes\n\n- ${'x'.repeat(3_985)}\n`;
  writeFileSync(notes, full);
  const bad: unknown[] = [
    7,
    'two\nlines (card c1, 2026-01-01)',
    'no signature',
    '- hi (card c2, 2026-01-01)',
    `- ${'é'.repeat(201)} (card c1, 2026-01-01)`,
  ];
  t.write(
    'c1',
    ...bad.map((line, i) => ev(i + 1, 'note', { line })),
    ev(9, 'note', { line: '- fits no more (card c1, 2026-01-01)' }),
    ev(10, 'complete', { summary: 'Done' }),
  );
  assert.equal(await t.batch('c1'), true);
  assert.equal(t.problems.length, bad.length + 1);
  bad.forEach((line, i) => assert.equal(t.problems[i], skippedLineText(i, noteLineRefusal(line, 'c1')!)));
  assert.equal(t.problems.at(-1), NOTES_FULL);
  assert.equal(readFileSync(notes, 'utf8'), full);
  assert.equal(t.saved('c1').column, 'review');
  assert.equal(t.saved('c1').consumedEvents, bad.length + 2);
});

test('a note that cannot be saved is shown each pass, then skipped, and complete applies', async () => {
  const t = await setUp([card('c1')]);
  bindNoteLines();
  mkdirSync(join(t.root, 'projects', 'p1', 'notes.md'));
  t.write('c1', ev(1, 'note', { line: '- x (card c1, 2026-01-01)' }), ev(2, 'complete', { summary: 'Done' }));
  for (let pass = 1; pass < 3; pass++) {
    // Dismissed, the notice shows again on the next pass (one still shown is not shown twice).
    dismissCard('c1');
    assert.equal(await t.batch('c1'), 0);
    assert.equal(t.problems.length, pass);
    assert.ok(t.problems.at(-1)!.startsWith(NOTE_FAILED), t.problems.at(-1));
    assert.equal(t.saved('c1').column, 'development');
  }
  assert.equal(await t.batch('c1'), true);
  assert.equal(t.problems.at(-1), skippedLineText(0, t.problems.at(-2)!));
  assert.equal(t.saved('c1').column, 'review');
});

test('a line its handler refuses is retried a few passes, then skipped, counted and named', async () => {
  const t = await setUp([card('c1')]);
  let failing = true;
  registerLineHandler('create', async () => {
    if (failing) throw new Error('disk full');
  });
  t.write('c1', ev(1, 'reply', { comment: 7 }), ev(2, 'create', { id: 'n1' }));
  for (let pass = 1; pass < 3; pass++) assert.equal(await t.batch('c1'), 0);
  assert.equal(await t.batch('c1'), 1, 'the third refusal skips the malformed line');
  assert.equal(t.problems.at(-2), skippedLineText(0, 'a reply names no comment or has no body'));
  // A failure that is not about the line's content never skips it.
  for (let pass = 0; pass < 4; pass++) assert.equal(await t.batch('c1'), 1);
  assert.equal(t.problems.at(-1), 'Could not file the task the agent asked for: disk full');
  failing = false;
  assert.equal(await t.batch('c1'), true);
  assert.equal(t.saved('c1').consumedEvents, 2);
  assert.ok(LineRefused);
});

test('a creating line below the stored count of a replaced log is not applied twice', async () => {
  const t = await setUp([card('c1', { consumedEvents: 2 })]);
  const filed: unknown[] = [];
  registerLineHandler('create', async (w) => void filed.push(w.line.morvex?.id));
  t.write('c1', ev(1, 'create', { id: 'a' }), ev(2, 'create', { id: 'b' }), ev(3, 'create', { id: 'c' }));
  assert.equal(await t.batch('c1'), true);
  assert.deepEqual(filed, ['c']);
  // The log replaced by a shorter one: all its lines are new.
  writeFileSync(t.log('c1'), ev(4, 'create', { id: 'd' }) + '\n');
  assert.equal(await t.batch('c1', 3), true);
  assert.deepEqual(filed, ['c', 'd']);
  assert.equal(t.saved('c1').consumedEvents, 1);
});

test('catch-up applies event lines, lends only the conversation id from hooks, and skips a live card when asked', async () => {
  const t = await setUp([card('c1', { column: 'review', draft: [{ id: 'k1', body: 'b' }], lastActedAt: '2030-01-01T00:00:00.000Z' })]);
  t.write('c1', hook(1, 'PostToolUse', { tool_name: 'Edit', session_id: 's9' }), ev(2, 'reply', { comment: 'k1', body: 'ok' }));
  setLive('p1', 'c1', { session: true, sub: 'idle' });
  await catchUp('p1', 'c1', true);
  assert.equal(t.saved('c1').consumedEvents, undefined);
  await catchUp('p1', 'c1');
  const c = t.saved('c1');
  assert.equal(c.column, 'review', 'hooks are not applied');
  assert.equal(c.claudeSessionId, 's9');
  assert.equal((c.draft as { status?: string }[])[0]!.status, 'answered');
  assert.equal(c.consumedEvents, 2);
  assert.equal(c.lastActedAt, new Date(2000).toISOString(), 'the reply stamps the card');
  assert.equal(liveOf('p1', 'c1').sub, 'idle');
  await board.patchCard('p1', 'c1', { lastActedAt: '2030-01-01T00:00:00.000Z' });
  t.write('c1', ev(3, 'sent'));
  await catchUp('p1', 'c1');
  assert.equal(t.saved('c1').consumedEvents, 3);
  assert.equal(t.saved('c1').lastActedAt, '2030-01-01T00:00:00.000Z', 'an older line leaves a newer stamp');
});

test('settling open requests: a finished turn runs its after-turn work; a lost one is cleared with its text', async () => {
  const t = await setUp([
    card('c1', { asked: 'rebase' }),
    card('c2', { column: 'approved', asked: 'commit-merge', commitAskedByRepo: { a: true } }),
    card('c3', { asked: 'commit-done' }),
    card('c4', { asked: 'rebase' }),
  ]);
  const after: string[] = [];
  turnHandlerService.bind({
    afterRebaseTurn: async (_p, c) => void after.push(`rebase ${c}`),
    afterCommitTurn: async (_p, c, k) => void after.push(`commit ${c} ${k}`),
  });
  t.write('c1', hook(1, 'PostToolUse'), hook(2, 'Stop'));
  t.sessions.add('morvex-c4');
  for (const id of ['c1', 'c2', 'c3', 'c4']) await settleRequest('p1', id);
  assert.deepEqual(after, ['rebase c1']);
  assert.equal(t.saved('c2').asked, undefined);
  assert.equal(t.saved('c2').commitAskedByRepo, undefined);
  assert.equal(t.saved('c2').mergeBlocked, interruptedText('commit', true));
  assert.equal(t.saved('c3').asked, undefined);
  assert.equal(t.saved('c4').asked, 'rebase', 'the session lives: wait');
  assert.deepEqual(t.problems, [interruptedText('commit', false)]);
});

test('followers start for live sessions, apply new lines, and tmux re-sync marks a vanished session gone', async () => {
  const t = await setUp([card('c1', { consumedEvents: 1 })]);
  t.write('c1', ev(1, 'started', { id: 'x' }));
  followProject('p1');
  t.sessions.add('morvex-c1');
  setLive('p1', 'c1', { session: true, sub: null });
  t.write('c1', hook(2, 'UserPromptSubmit'));
  await until(async () => (await t.clock.advance(1500), liveOf('p1', 'c1').sub === 'working'), 'the follower');
  await chainsSettled();
  assert.equal(t.saved('c1').consumedEvents, 2);
  t.sessions.delete('morvex-c1');
  await resync();
  const live = liveOf('p1', 'c1');
  assert.equal(live.session, false);
  assert.equal(live.sub, 'gone');
  // The follower stopped with the session: later lines wait for the next catch-up.
  t.write('c1', hook(3, 'Stop'));
  await t.clock.advance(3000);
  await pause(50);
  assert.equal(liveOf('p1', 'c1').sub, 'gone');
});

test('a SessionEnd hook confirms the end with tmux', async () => {
  const t = await setUp([card('c1')]);
  t.sessions.add('morvex-c1');
  setLive('p1', 'c1', { session: true, sub: 'idle' });
  t.write('c1', hook(1, 'SessionEnd'));
  await t.batch('c1');
  assert.equal(liveOf('p1', 'c1').session, true);
  t.sessions.delete('morvex-c1');
  await t.clock.advance(500);
  await until(() => liveOf('p1', 'c1').session === false, 'the confirmed end');
  assert.equal(liveOf('p1', 'c1').sub, 'gone');
});

test('the window gaining the focus re-syncs with tmux; focuses during a re-sync ask for exactly one more', async () => {
  let lists = 0;
  let gate: Promise<void> = Promise.resolve();
  const t = await setUp([card('c1'), card('c2')], {
    list_sessions: async () => {
      lists++;
      await gate;
      return [...t.sessions];
    },
    tmux_binary: () => '/usr/bin/tmux',
  });
  const focus = new Set<() => void>();
  const stop = await startCardEngine((listener) => {
    focus.add(listener);
    return () => void focus.delete(listener);
  });
  try {
    await pause(50);
    await chainsSettled();
    for (const id of ['c1', 'c2']) {
      t.sessions.add(`morvex-${id}`);
      setLive('p1', id, { session: true, sub: 'idle' });
    }
    // c1's session vanished while the window was elsewhere.
    t.sessions.delete('morvex-c1');
    let open!: () => void;
    gate = new Promise((r) => (open = r));
    const before = lists;
    for (let i = 0; i < 3; i++) for (const f of focus) f();
    open();
    await resyncOnFocus();
    assert.equal(lists - before, 2, 'one pass for the first focus, one more for all those during it');
    assert.deepEqual([liveOf('p1', 'c1').session, liveOf('p1', 'c1').sub], [false, 'gone']);
    assert.deepEqual([liveOf('p1', 'c2').session, liveOf('p1', 'c2').sub], [true, 'idle']);
  } finally {
    stop();
  }
  // Once stopped, focus no longer reaches tmux.
  assert.equal(focus.size, 0);
});

test('"fields": each writer sets only what its set_task_fields takes, by the table the native tool runs', () => {
  const table = JSON.parse(readFileSync(join(process.cwd(), 'tests', 'fixtures', 'fields_writers.json'), 'utf8')) as {
    cases: { writer: 'card' | 'action'; keys: string[]; allowed: boolean }[];
  };
  assert.ok(table.cases.length > 0);
  for (const c of table.cases) {
    const line = Object.fromEntries(c.keys.map((k) => [k === 'fields' ? 'values' : k, k === 'fields' ? [] : 'x']));
    assert.equal(fieldsRefusal(c.writer === 'card' ? 'agent' : 'action', line) === null, c.allowed, JSON.stringify(c));
  }
  assert.equal(fieldsRefusal('agent', { base: 'production', links: [] }), "a card's agent writes the project's fields alone, not its base, links");
});

test('"fields": the agent\'s field values land on its card; a line carrying anything its tools do not write is skipped and named', async () => {
  const started = { ranAt: '2026-01-01T00:00:00.000Z', branch: 'morvex/c1', baseByRepo: { a: 'main' } };
  const { root, write, batch, saved, problems } = await setUp([card('c1', started)]);
  writeFileSync(
    join(root, 'projects', 'p1', 'project.json'),
    JSON.stringify({ name: 'Alpha', repos: [{ name: 'a', path: '/nowhere/a' }], fields: [{ name: 'PR', kind: 'url' }] }),
  );
  bindCardFields();
  const pr = { field: 'PR', value: 'https://x/1' };
  write(
    'c1',
    ev(1, 'fields', { base: 'production' }),
    ev(2, 'fields', { ticket: 'T-4', values: [{ field: 'PR', value: 'https://x/2' }] }),
    ev(3, 'fields', { links: [{ kind: 'page', name: 'Spec' }] }),
    ev(4, 'fields', { values: [pr] }),
  );
  assert.equal(await batch('c1'), true);
  const c = saved('c1');
  assert.deepEqual([c.targetByRepo, c.baseByRepo, c.ticket, c.links], [undefined, { a: 'main' }, undefined, undefined]);
  assert.deepEqual(c.fields, { PR: 'https://x/1' });
  assert.equal(c.lastActor, 'agent');
  assert.equal(c.consumedEvents, 4);
  assert.deepEqual(problems, [
    skippedLineText(0, "a card's agent writes the project's fields alone, not its base"),
    skippedLineText(1, "a card's agent writes the project's fields alone, not its ticket"),
    skippedLineText(2, "a card's agent writes the project's fields alone, not its links"),
  ]);
});

test('"fields": a running action\'s base on a started card waits in the dock, once; its labels of a fresh card apply', async () => {
  const started = { column: 'review', ranAt: '2026-01-01T00:00:00.000Z', branch: 'morvex/c1', baseByRepo: { a: 'main' } };
  const { root, write, batch, saved, problems } = await setUp([card('c1', started), card('c2', { started: false, baseByRepo: { a: 'main' } })]);
  bindCardFields();
  runner.bind({ isRunning: () => true });
  turnNotes('p1', 'c1').action = 'Vet';
  turnNotes('p1', 'c2').action = 'Vet';
  write('c1', ev(1, 'fields', { base: 'production', links: [{ kind: 'page', name: 'Spec' }] }));
  write('c2', ev(1, 'fields', { ticket: 'T-7', feature: 'Import' }));
  assert.equal(await batch('c1'), true, problems.join('|'));
  assert.equal(await batch('c2'), true);
  assert.deepEqual(problems, []);
  const c1 = saved('c1');
  assert.deepEqual([c1.targetByRepo, c1.baseByRepo], [undefined, { a: 'main' }], 'where it lands is untouched');
  assert.deepEqual(c1.links, [{ kind: 'page', name: 'Spec' }], 'the rest of the line applies');
  assert.deepEqual([saved('c2').ticket, saved('c2').feature], ['T-7', 'Import']);
  const assistantLog = () =>
    readFileSync(join(root, 'projects', 'p1', 'events', 'assistant.jsonl'), 'utf8')
      .trimEnd()
      .split('\n')
      .map((l) => JSON.parse(l).morvex);
  const [filed, ...more] = assistantLog();
  assert.deepEqual(more, []);
  assert.match(filed.id, /^[0-9a-f]{8}$/);
  assert.deepEqual(
    { ...filed, id: '' },
    {
      type: 'propose',
      id: '',
      tool: 'update_task',
      args: { tasks: ['c1'], fields: { base: 'production' } },
      task: 'c1',
      action: 'Vet',
    },
  );
  // The line read again (a restart before its count was stored) files nothing more.
  board.resetBoards();
  await board.patchCard('p1', 'c1', { consumedEvents: 0 });
  assert.equal(await batch('c1'), true);
  assert.equal(assistantLog().length, 1);
});

test('a create line whose id can never name a card is skipped at once; the lines behind it apply', async () => {
  const { write, batch, saved, problems } = await setUp([card('c1')]);
  bindAssistantLog();
  write('c1', ev(1, 'create', { id: '../x', title: 'Escaped', body: '', repos: ['a'] }), ev(2, 'complete', { summary: 'Done', howToTest: '' }));
  assert.equal(await batch('c1'), true);
  assert.equal(saved('c1').column, 'review');
  assert.equal(saved('c1').consumedEvents, 2);
  assert.equal(board.cardIn(await board.boardOf('p1'), '../x'), null);
  assert.deepEqual(problems, [skippedLineText(0, 'not a card id: ../x')]);
});

test('a line carrying a value over its limit is skipped at once and named, nothing of it stored; one at the limit applies', async () => {
  const { write, batch, saved, problems } = await setUp([card('c1', { ranAt: '2026-01-01T00:00:00.000Z' })]);
  bindCardFields();
  bindAssistantLog();
  // The labels come from an action run's tool; the card's agent has none to set.
  runner.bind({ isRunning: () => true });
  turnNotes('p1', 'c1').action = 'Vet';
  const big = (n: number) => 'x'.repeat(n + 1);
  const cases: [string, Record<string, unknown>, string][] = [
    ['fields', { feature: big(LINE_LIMITS.name) }, 'its feature is longer than 256 characters'],
    ['fields', { ticket: 'T-1', base: big(LINE_LIMITS.name) }, 'its base is longer than 256 characters'],
    ['fields', { values: [{ field: 'notes', value: big(LINE_LIMITS.value) }] }, 'its value of notes is longer than 10000 characters'],
    ['fields', { links: [{ kind: 'page', name: big(LINE_LIMITS.name) }] }, 'its link name is longer than 256 characters'],
    ['create', { id: 'n1', title: big(LINE_LIMITS.title), body: '', repos: ['a'] }, 'its title is longer than 1000 characters'],
    ['create', { id: 'n2', title: 'New', body: big(LINE_LIMITS.text), repos: ['a'] }, 'its body is longer than 100000 characters'],
    ['complete', { summary: big(LINE_LIMITS.text) }, 'its summary is longer than 100000 characters'],
    ['reply', { comment: 'k1', body: big(LINE_LIMITS.text) }, 'its body is longer than 100000 characters'],
  ];
  write('c1', ...cases.map(([type, extra], i) => ev(i + 1, type, extra)));
  write('c1', ev(20, 'fields', { feature: 'f'.repeat(LINE_LIMITS.name) }), ev(21, 'complete', { summary: 's'.repeat(LINE_LIMITS.text) }));
  assert.equal(await batch('c1'), true);
  assert.deepEqual(
    problems,
    cases.map(([, , why], i) => skippedLineText(i, why)),
  );
  const now = await board.boardOf('p1');
  assert.equal(board.cardIn(now, 'n1'), null);
  assert.equal(board.cardIn(now, 'n2'), null);
  const c = saved('c1');
  assert.equal(c.ticket, undefined);
  assert.equal(c.feature, 'f'.repeat(LINE_LIMITS.name));
  assert.equal(c.column, 'review');
  assert.equal(c.consumedEvents, cases.length + 2);
});

test("an action's page: written and answered with the Library left shut; a bad one answered refused with the card's notice", async () => {
  const t = await setUp([card('c1')]);
  bindLibrary();
  board.openBoard('p1', await board.boardOf('p1'));
  libraryState.set((s) => ({ ...s, show: null, drew: null }));
  const now = Date.UTC(2026, 0, 1, 12) / 1000;
  const pages = join(t.root, 'projects', 'p1', 'pages');
  const answer = (id: string) => JSON.parse(readFileSync(join(t.root, 'projects', 'p1', 'answers', `${id}.json`), 'utf8'));
  t.write('c1', ev(now, 'design', { id: 'aa000001', design: { name: 'q3', html: '<title>Q3</title>' } }));
  assert.equal(await t.batch('c1'), true);
  assert.deepEqual(answer('aa000001'), { status: 'written' });
  assert.equal(readFileSync(join(pages, 'q3.html'), 'utf8'), '<title>Q3</title>');
  assert.equal(libraryState.get().show, null);
  assert.equal(libraryState.get().drew?.name, 'q3');
  assert.equal((await board.boardOf('p1')).mode, undefined);

  t.write('c1', ev(now, 'design', { id: 'aa000002', design: { name: '../x', html: 'x' } }), ev(now, 'complete', { summary: 'Drawn' }));
  assert.equal(await t.batch('c1'), true);
  assert.deepEqual(t.problems, [`Could not save the page the action drew: ${badPageName('../x')}`]);
  assert.deepEqual(answer('aa000002'), { status: 'refused', reason: t.problems[0] });
  assert.equal(existsSync(join(t.root, 'projects', 'p1', 'x.html')), false);
  assert.equal(t.saved('c1').consumedEvents, 3);
  assert.equal(t.saved('c1').column, 'review');
});

test("an action's sketch: written quietly and answered; a save that fails shows on the card, is answered refused and still counts", async () => {
  const t = await setUp([card('c1')]);
  bindSketches();
  const opened: string[] = [];
  registerLogOpener('drawing', async (name) => void opened.push(`drawing:${name}`));
  const now = Date.UTC(2026, 0, 1, 12) / 1000;
  const flow = { name: 'flow', title: 'Flow', nodes: [{ id: 'a', label: 'A' }], edges: [], groups: [], positions: {} };
  const sketches = join(t.root, 'projects', 'p1', 'sketches');
  const answer = (id: string) => JSON.parse(readFileSync(join(t.root, 'projects', 'p1', 'answers', `${id}.json`), 'utf8'));
  t.write('c1', ev(now, 'sketch', { id: 'aa000001', sketch: flow }));
  assert.equal(await t.batch('c1'), true);
  assert.deepEqual(answer('aa000001'), { status: 'written' });
  assert.equal(JSON.parse(readFileSync(join(sketches, 'flow.json'), 'utf8')).rev, 0);
  assert.deepEqual(opened, []);

  // A folder stands where the next sketch's file goes.
  mkdirSync(join(sketches, 'plan.json'), { recursive: true });
  t.write('c1', ev(now, 'sketch', { id: 'aa000002', sketch: { ...flow, name: 'plan' } }), ev(now, 'complete', { summary: 'Drawn' }));
  assert.equal(await t.batch('c1'), true);
  assert.equal(t.problems.length, 1);
  assert.match(t.problems[0]!, /^Could not save the sketch the action drew: /);
  assert.deepEqual(answer('aa000002'), { status: 'refused', reason: t.problems[0] });
  assert.equal(t.saved('c1').consumedEvents, 3);
  assert.equal(t.saved('c1').column, 'review');
});
