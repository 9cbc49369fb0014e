import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { parseLine, type Line } from '../../../web/events/log';
import { blockedFields, hookState, isEdit, isLive, lastStartOf, resumableIn, sessionState, stateOf, stoppedIn } from '../../../web/events/state';
import { useTempHome } from '../../support/host';

// Lines as the log holds them, parsed as the reader parses them.
const hook = (at: number, event: string, extra: Record<string, unknown> = {}, agent?: string) =>
  JSON.stringify({ at, ...(agent ? { agent } : {}), hook: { hook_event_name: event, ...extra } });
const ev = (at: number, type: string, extra: Record<string, unknown> = {}) => JSON.stringify({ at, morvex: { type, ...extra } });
const parsed = (texts: string[]): Line[] => texts.map(parseLine).filter((l): l is Line => l !== null);

const S = { session_id: 's1', transcript_path: '/t/s1.jsonl' };

test('session_state: the state walk over a log', () => {
  // [name, lines, expected record (partial) or null]
  const table: [string, string[], Record<string, unknown> | null][] = [
    [
      'SessionStart then three PostToolUse: working since the first',
      [ev(1, 'started', { id: 'a' }), hook(2, 'SessionStart', S), hook(3, 'PostToolUse', S), hook(4, 'PostToolUse', S), hook(5, 'PostToolUse', S)],
      { state: 'working', since: 3000, sessionId: 's1', transcript: '/t/s1.jsonl', blockedBy: null },
    ],
    [
      'StopFailure without error: blocked, "unknown"',
      [ev(1, 'started', { id: 'a' }), hook(2, 'UserPromptSubmit'), hook(3, 'StopFailure', { error: '', error_details: 'd' })],
      { state: 'blocked', since: 3000, blockedBy: 'unknown', blockedDetail: 'd' },
    ],
    [
      'two StopFailures of different errors: the run is the newest',
      [hook(2, 'StopFailure', { error: 'rate_limit' }), hook(3, 'StopFailure', { error: 'billing_error' })],
      { state: 'blocked', since: 3000, blockedBy: 'billing_error' },
    ],
    [
      'a refused start is skipped: the walk goes on into the older session',
      [ev(1, 'started', { id: 'a' }), hook(2, 'PostToolUse', S), hook(3, 'Stop', S), ev(4, 'started', { id: 'b' }), ev(5, 'refused', { id: 'b' })],
      { state: 'idle', since: 3000, sessionId: 's1' },
    ],
    [
      'opencode "session.idle": idle',
      [ev(1, 'started', { id: 'a' }), hook(2, 'session.idle', { session_id: 'o1' }, 'opencode')],
      { state: 'idle', since: 2000, sessionId: 'o1' },
    ],
    [
      'a bare fresh start: state and since null',
      [hook(1, 'Stop', S), ev(2, 'started', { id: 'a' })],
      { state: null, since: null, sessionId: null, transcript: null },
    ],
    [
      'a resumed start looks further back for the session and transcript, not for the state',
      [hook(1, 'Stop', S), ev(2, 'started', { id: 'a', resume: true }), ev(3, 'sent')],
      { state: 'working', since: 3000, sessionId: 's1', transcript: '/t/s1.jsonl' },
    ],
    [
      'lines without a state do not break a run; "interrupted" is idle',
      [ev(1, 'sent'), ev(2, 'note', { line: 'x' }), hook(3, 'PostToolUse'), hook(4, 'Mystery'), ev(5, 'interrupted')],
      { state: 'idle', since: 5000 },
    ],
    ['SessionEnd is gone and names no live session', [hook(1, 'SessionEnd', S)], { state: 'gone', sessionId: null, transcript: '/t/s1.jsonl' }],
    ['no start and no state', [ev(1, 'note'), hook(2, 'Mystery')], null],
    ['an empty log', [], null],
  ];
  for (const [name, lines, want] of table) {
    const got = stateOf(parsed(lines));
    if (want === null) assert.equal(got, null, name);
    else for (const [k, v] of Object.entries(want)) assert.deepEqual(got?.[k as keyof typeof got], v, `${name}: ${k}`);
  }
});

test('session_state reads the card log; a missing log is nothing', async () => {
  const { root } = await useTempHome();
  assert.equal(await sessionState('c1', 'p'), null);
  mkdirSync(join(root, 'projects', 'p', 'events'), { recursive: true });
  writeFileSync(join(root, 'projects', 'p', 'events', 'c1.jsonl'), [ev(1, 'started', { id: 'a' }), hook(2, 'Notification', S), ''].join('\n'));
  assert.deepEqual(await sessionState('c1', 'p'), {
    state: 'waiting',
    since: 2000,
    sessionId: 's1',
    transcript: '/t/s1.jsonl',
    blockedBy: null,
    blockedDetail: null,
  });
});

test('hook mappings: state, blocked fields, live, edit', () => {
  const table: [string, string | null][] = [
    ['SessionStart', 'idle'],
    ['UserPromptSubmit', 'working'],
    ['PostToolUse', 'working'],
    ['PostToolUseFailure', 'working'],
    ['PermissionRequest', 'waiting'],
    ['Notification', 'waiting'],
    ['Stop', 'idle'],
    ['StopFailure', 'blocked'],
    ['SessionEnd', 'gone'],
    ['PreCompact', null],
    ['constructor', null],
  ];
  for (const [e, s] of table) assert.equal(hookState({ hook_event_name: e }), s, e);
  assert.deepEqual(blockedFields({ hook_event_name: 'StopFailure', error: 'rate_limit', error_details: 'x' }), {
    blockedBy: 'rate_limit',
    blockedDetail: 'x',
  });
  assert.deepEqual(blockedFields({ hook_event_name: 'StopFailure' }), { blockedBy: 'unknown', blockedDetail: undefined });
  assert.deepEqual(blockedFields({ hook_event_name: 'Stop', error: 'x' }), {});
  assert.equal(isLive({ hook_event_name: 'Stop', session_id: 's' }), true);
  assert.equal(isLive({ hook_event_name: 'SessionEnd', session_id: 's' }), false);
  assert.equal(isLive({ hook_event_name: 'Stop' }), false);
  assert.equal(isEdit({ hook_event_name: 'PostToolUse', tool_name: 'NotebookEdit' }), true);
  assert.equal(isEdit({ hook_event_name: 'PostToolUse', tool_name: 'Read' }), false);
  assert.equal(isEdit({ hook_event_name: 'PostToolUseFailure', tool_name: 'Edit' }), false);
});

test('last start, agent stopped', () => {
  assert.deepEqual(lastStartOf(parsed([ev(1, 'started', { id: 'a', resume: true }), ev(2, 'started', { id: 'b' }), ev(3, 'refused', { id: 'b' })])), {
    at: 1,
    resume: true,
  });
  assert.equal(lastStartOf(parsed([ev(1, 'sent')])), null);
  // [lines, stopped]
  const table: [string[], boolean][] = [
    [[hook(1, 'PostToolUse'), hook(2, 'Stop'), hook(3, 'SessionEnd'), hook(4, 'Mystery')], true],
    [[hook(1, 'Stop'), ev(2, 'sent')], false],
    [[hook(1, 'Stop'), ev(2, 'started', { id: 'x' })], false],
    [[hook(1, 'Stop'), ev(2, 'started', { id: 'x' }), ev(3, 'refused', { id: 'x' })], true],
    [[hook(1, 'Stop'), hook(2, 'Notification')], false],
    [[hook(1, 'Stop'), ev(2, 'interrupted')], true],
    [[], false],
  ];
  for (const [lines, want] of table) assert.equal(stoppedIn(parsed(lines)), want, lines.join(' | '));
});

test('resumable session: keep, switch to the newest live one, or give up on a resume that ended at once', () => {
  const table: [string, string[], string | null][] = [
    ['no hook names the id', [hook(1, 'Stop', { session_id: 'other' })], 'old'],
    ['a live hook names it', [hook(1, 'SessionEnd', { session_id: 'old' }), hook(2, 'Stop', { session_id: 'old' })], 'old'],
    ['it only ended: the newest live session', [hook(1, 'Stop', { session_id: 'new' }), hook(2, 'SessionEnd', { session_id: 'old' })], 'new'],
    ['a resume that ended at once', [ev(1, 'started', { id: 'a', resume: true }), hook(2, 'SessionEnd', { session_id: 'old' })], null],
    [
      'a refused resume does not count',
      [ev(1, 'started', { id: 'a', resume: true }), ev(2, 'refused', { id: 'a' }), hook(3, 'SessionEnd', { session_id: 'old' })],
      'old',
    ],
    ['ended without a resume', [ev(1, 'started', { id: 'a' }), hook(2, 'SessionEnd', { session_id: 'old' })], 'old'],
  ];
  for (const [name, lines, want] of table) assert.equal(resumableIn(parsed(lines), 'old'), want, name);
});
