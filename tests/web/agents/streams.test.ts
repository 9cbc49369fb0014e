// The assistants' stream readers, the prompt actions' output readers and Claude Code's denied patterns.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { CLAUDE_LOGIN_ADVICE, claudeStream, covers, deniedPatterns, uncoveredDenied } from '../../../web/agents/transcript/claude';
import { codexStream, streamCommand } from '../../../web/agents/transcript/codex';
import type { Entry, StreamStep } from '../../../web/agents/transcript/entries';
import { NO_REPLY } from '../../../web/agents/transcript/fold';
import { READINGS } from '../../../web/agents/transcript/index';

const j = (o: unknown) => JSON.stringify(o);

function run(reader: (e: readonly Entry[], line: string) => StreamStep, lines: unknown[]): StreamStep[] {
  let entries: readonly Entry[] = [];
  return lines.map((l) => {
    const step = reader(entries, typeof l === 'string' ? l : j(l));
    entries = step.entries;
    return step;
  });
}

test('Claude Code assistant stream: streamed text, tools, and a successful end', () => {
  const steps = run(claudeStream, [
    { type: 'system', subtype: 'init', session_id: 's1' },
    { type: 'stream_event', event: { type: 'content_block_start', content_block: { type: 'text' } } },
    { type: 'stream_event', event: { type: 'content_block_delta', delta: { type: 'text_delta', text: 'Hel' } } },
    { type: 'stream_event', event: { type: 'content_block_delta', delta: { type: 'text_delta', text: 'lo' } } },
    {
      type: 'assistant',
      message: {
        content: [
          { type: 'text', text: 'Hello.' },
          { type: 'tool_use', id: 't1', name: 'mcp__morvex__get_task', input: { id: 'c1' } },
        ],
      },
    },
    { type: 'user', message: { content: [{ type: 'tool_result', tool_use_id: 't1', content: 'ok' }] } },
    'garbage',
    { type: 'result', subtype: 'success', session_id: 's1', result: 'Hello.' },
  ]);
  assert.equal(steps[0]!.sessionId, 's1');
  assert.deepEqual(steps[3]!.entries, [{ kind: 'text', text: 'Hello', open: true }]);
  assert.deepEqual(steps[4]!.called, [{ name: 'mcp__morvex__get_task', input: { id: 'c1' } }]);
  const last = steps[steps.length - 1]!;
  assert.equal(last.done, true);
  assert.equal(last.error, undefined);
  assert.equal(last.sessionId, 's1');
  assert.deepEqual(last.entries, [
    { kind: 'text', text: 'Hello.', open: false },
    { kind: 'tool', name: 'get_task', args: 'c1', count: 1, done: 1, ids: ['t1'], results: ['ok'] },
  ]);
  const silent = run(claudeStream, [{ type: 'result', subtype: 'success' }]);
  assert.deepEqual(silent[0]!.entries, [{ kind: 'note', text: NO_REPLY }]);
});

test('Claude Code assistant stream: failed turns end in a note; not logged in gives the advice', () => {
  const cases: [string, unknown[], string, string][] = [
    [
      'not logged in, any case, naming /login',
      [
        { type: 'assistant', message: { content: [{ type: 'text', text: 'Not Logged In · Please run /login' }] } },
        { type: 'result', subtype: 'success', is_error: true, result: 'Not Logged In · Please run /login' },
      ],
      CLAUDE_LOGIN_ADVICE,
      'error',
    ],
    [
      'a failure text replaces the same last text',
      [
        { type: 'assistant', message: { content: [{ type: 'text', text: 'Boom' }] } },
        { type: 'result', subtype: 'error_during_execution', result: ' Boom ' },
      ],
      ' Boom ',
      'error_during_execution',
    ],
    ['no text: the subtype', [{ type: 'result', subtype: 'error_max_turns' }], 'Turn ended: error_max_turns', 'error_max_turns'],
    [
      'no text: the reason in errors',
      [{ type: 'result', subtype: 'error_during_execution', is_error: true, result: '', errors: ['No conversation found with session ID: 4f2a'] }],
      'No conversation found with session ID: 4f2a',
      'error_during_execution',
    ],
  ];
  for (const [what, lines, note, error] of cases) {
    const last = run(claudeStream, lines).pop()!;
    assert.deepEqual(last.entries, [{ kind: 'note', text: note }], what);
    assert.equal(last.error, error, what);
    assert.equal(last.done, true, what);
  }
});

test('Codex assistant stream', () => {
  const steps = run(codexStream, [
    { type: 'thread.started', thread_id: 'th1' },
    { type: 'item.started', item: { id: 'i1', type: 'command_execution', command: "bash -lc 'npm test'" } },
    { type: 'item.completed', item: { id: 'i1', type: 'command_execution', command: "bash -lc 'npm test'", aggregated_output: 'ok\n' } },
    {
      type: 'item.started',
      item: { id: 'i2', type: 'mcp_tool_call', server: 'morvex', tool: 'move_task', arguments: { id: 'c1', column: 'review' } },
    },
    {
      type: 'item.completed',
      item: {
        id: 'i2',
        type: 'mcp_tool_call',
        server: 'morvex',
        tool: 'move_task',
        arguments: { id: 'c1', column: 'review' },
        error: { message: 'refused' },
      },
    },
    { type: 'item.completed', item: { id: 'i3', type: 'file_change', changes: [{ path: 'a.ts', kind: 'update' }] } },
    { type: 'item.completed', item: { id: 'i4', type: 'agent_message', text: '  Done.  ' } },
    { type: 'item.completed', item: { id: 'i5', type: 'error', message: 'a warning' } },
    { type: 'turn.completed' },
  ]);
  assert.equal(steps[0]!.sessionId, 'th1');
  assert.deepEqual(steps[1]!.called, [{ name: 'exec', input: { command: 'npm test' } }]);
  assert.deepEqual(steps[3]!.called, [{ name: 'mcp__morvex__move_task', input: { id: 'c1', column: 'review' } }]);
  const last = steps[steps.length - 1]!;
  assert.equal(last.done, true);
  assert.deepEqual(last.entries, [
    { kind: 'tool', name: 'exec', args: 'npm test', count: 1, done: 1, ids: ['i1'], results: ['ok'] },
    { kind: 'tool', name: 'move_task', args: '→ review', count: 1, done: 1, ids: ['i2'], results: ['refused'] },
    { kind: 'tool', name: 'apply_patch', args: 'a.ts', count: 1, done: 1, ids: ['i3'], results: [] },
    { kind: 'text', text: 'Done.', open: false },
    { kind: 'note', text: 'a warning' },
  ]);
  const offline = run(codexStream, [
    { type: 'thread.started', thread_id: 'th2' },
    { type: 'turn.started' },
    { type: 'error', message: 'Reconnecting... 1/5 (stream disconnected before completion)' },
    { type: 'error', message: 'Reconnecting... 2/5 (stream disconnected before completion)' },
    { type: 'error', message: 'stream disconnected before completion: error sending request' },
    { type: 'turn.failed', error: { message: 'stream disconnected before completion: error sending request' } },
  ]);
  assert.deepEqual(
    offline[3]!.entries,
    [{ kind: 'note', text: 'Reconnecting... 2/5 (stream disconnected before completion)' }],
    'a retry is the status, not an end',
  );
  assert.equal(offline[3]!.done, undefined);
  for (const step of offline.slice(4)) {
    assert.deepEqual(step.entries, [{ kind: 'note', text: 'stream disconnected before completion: error sending request' }]);
    assert.deepEqual([step.done, step.error], [true, 'stream disconnected before completion: error sending request']);
  }
  const failed = run(codexStream, [{ type: 'turn.failed', error: {} }]).pop()!;
  assert.deepEqual([failed.entries, failed.done, failed.error], [[{ kind: 'note', text: 'the turn failed' }], true, 'the turn failed']);
  const quiet = run(codexStream, [{ type: 'turn.completed' }]).pop()!;
  assert.deepEqual(quiet.entries, [{ kind: 'note', text: NO_REPLY }]);
  assert.deepEqual(['sh -c "ls -a"', "bash -lc 'a' 'b'", 'ls -la', 'zsh -c ls'].map(streamCommand), ['ls -a', "a' 'b", 'ls -la', 'ls']);
});

test('prompt-action output readers: display lines and the final answer, per agent', () => {
  const cases: [string, string | null, unknown[], string[], object | null][] = [
    [
      'claude',
      null,
      [
        { type: 'system', subtype: 'init', model: 'claude-x' },
        {
          type: 'assistant',
          message: {
            content: [
              { type: 'text', text: 'Looking\nnow' },
              { type: 'tool_use', id: 't', name: 'Bash', input: { command: 'ls' } },
            ],
          },
        },
        { type: 'user', message: { content: [{ type: 'tool_result', tool_use_id: 't', content: 'a\nb' }] } },
        {
          type: 'result',
          subtype: 'success',
          is_error: false,
          result: 'Done',
          permission_denials: [{ tool_name: 'Bash', tool_input: { command: 'rm -rf x' } }],
        },
      ],
      ['started · claude-x', 'Looking now', '● Bash ls', '⎿ a b'],
      { result: 'Done', is_error: false, subtype: 'success', denied: ['Bash(rm:*)'] },
    ],
    [
      'codex',
      'gpt-x',
      [
        { type: 'thread.started', thread_id: 't' },
        { type: 'item.started', item: { id: 'c', type: 'command_execution', command: 'bash -lc ls' } },
        { type: 'item.completed', item: { id: 'c', type: 'command_execution', command: 'bash -lc ls', aggregated_output: 'x' } },
        { type: 'item.completed', item: { type: 'agent_message', text: 'first' } },
        { type: 'item.completed', item: { type: 'error', message: 'careful' } },
        { type: 'item.completed', item: { type: 'agent_message', text: 'last' } },
        { type: 'turn.failed', error: { message: 'quota' } },
      ],
      ['started · gpt-x', '● exec ls', '⎿ x', 'first', 'careful', 'last'],
      { result: 'last', is_error: true, subtype: 'quota' },
    ],
    [
      'grok',
      null,
      [
        { type: 'system', subtype: 'init', model: 'grok-x' },
        {
          type: 'assistant',
          message: {
            content: [
              { type: 'server_tool_use', name: 'xai__web_search', input: { query: 'q' } },
              { type: 'text', text: 'hi' },
            ],
          },
        },
        { type: 'user', message: { content: [{ type: 'tool_result', content: j({ type: 'x', output_for_prompt: 'found it' }) }] } },
        { type: 'user', message: { content: [{ type: 'tool_result', content: j({ type: 'x', inner: { tool_output_for_prompt: 'deep' } }) }] } },
        { type: 'result', subtype: 'error', is_error: true, errors: ['bad', 'worse'], result: '' },
      ],
      ['started · grok-x', '● web_search q', 'hi', '⎿ found it', '⎿ deep'],
      { result: '', is_error: true, subtype: 'bad worse' },
    ],
    [
      'agy',
      null,
      [
        { event: 'init' },
        { event: 'step_update', step_index: 1, step_type: 'agent_response', state: 'RUNNING', text_delta: 'Hel' },
        { event: 'step_update', step_index: 1, step_type: 'agent_response', state: 'DONE', text_delta: 'lo' },
        { event: 'step_update', step_index: 2, step_type: 'tool', state: 'RUNNING', tool_name: 'run_command', args: { CommandLine: 'ls' } },
        { event: 'step_update', step_index: 2, step_type: 'tool', state: 'DONE', tool_name: 'run_command', args: { CommandLine: 'ls' }, output: 'a' },
        {
          event: 'step_update',
          step_index: 3,
          step_type: 'tool',
          state: 'ERROR',
          tool_name: 'call_mcp_tool',
          args: { ToolName: 'get_task', Arguments: { id: 'c1' } },
          error: { message: 'no' },
        },
        { event: 'result', status: 'SUCCESS', response: 'All done' },
      ],
      ['started · agy', 'Hello', '● run_command ls', '⎿ a', '● get_task c1', '⎿ failed: no'],
      { result: 'All done', is_error: false, subtype: 'success' },
    ],
    [
      'opencode',
      'prov/model',
      [
        { type: 'step_start' },
        { type: 'tool_use', part: { tool: 'morvex_get_task', state: { status: 'completed', input: { id: 'c1' }, output: 'task' } } },
        { type: 'text', part: { text: 'one' } },
        { type: 'step_start' },
        { type: 'text', part: { text: 'two' } },
      ],
      ['started · prov/model', '● get_task c1', '⎿ task', 'one', 'two'],
      { result: 'two', is_error: false, subtype: 'success' },
    ],
  ];
  for (const [agent, model, lines, want, answer] of cases) {
    const r = READINGS[agent]!(model);
    const shown = lines.flatMap((l) => r.line(j(l)));
    assert.deepEqual(shown, want, agent);
    assert.deepEqual(r.said(), answer, agent);
    assert.deepEqual(r.line('not json'), [], agent);
  }
  const claudeErrors = READINGS.claude!();
  claudeErrors.line(
    j({ type: 'result', subtype: 'error_during_execution', is_error: true, result: '', errors: ['No conversation found with session ID: 4f2a'] }),
  );
  assert.deepEqual(claudeErrors.said(), {
    result: 'No conversation found with session ID: 4f2a',
    is_error: true,
    subtype: 'error_during_execution',
    denied: [],
  });
  const offline = READINGS.codex!('gpt-x');
  const offlineShown = [
    { type: 'thread.started', thread_id: 't' },
    { type: 'error', message: 'Reconnecting... 1/5 (stream disconnected)' },
  ].flatMap((l) => offline.line(j(l)));
  assert.deepEqual(offlineShown, ['started · gpt-x', 'Reconnecting... 1/5 (stream disconnected)']);
  assert.equal(offline.said(), null, 'still retrying');
  assert.deepEqual(offline.line(j({ type: 'error', message: 'stream disconnected: offline' })), ['stream disconnected: offline']);
  assert.deepEqual(offline.said(), { result: '', is_error: true, subtype: 'stream disconnected: offline' });
  const none = READINGS.opencode!();
  none.line(j({ type: 'text', part: { text: 'x' } }));
  assert.equal(none.said(), null, 'no step, no answer');
  const err = READINGS.opencode!();
  err.line(j({ type: 'step_start' }));
  err.line(j({ type: 'error', error: { name: 'ProviderAuthError', data: { message: 'bad key' } } }));
  assert.deepEqual(err.said(), { result: '', is_error: true, subtype: 'bad key' });
});

test('denied patterns and the allowed patterns that cover them', () => {
  const denials = [
    { tool_name: 'mcp__jira__create' },
    { tool_name: 'Bash', tool_input: { command: 'git push origin main' } },
    { tool_name: 'Bash', tool_input: { command: '  npm   run-script build' } },
    { tool_name: 'Bash', tool_input: { command: './build.sh --all' } },
    { tool_name: 'Bash', tool_input: { command: 'git push --force' } },
    { tool_name: 'Bash', tool_input: { command: 42 } },
    { tool_name: 'Write', tool_input: { file_path: 'x' } },
    { tool_name: 'mcp__jira__create' },
  ];
  assert.deepEqual(deniedPatterns(denials), ['mcp__jira__create', 'Bash(git push:*)', 'Bash(npm run-script:*)', 'Bash(./build.sh:*)']);
  const cases: [string, string, boolean][] = [
    ['mcp__jira__create', 'mcp__jira__create', true],
    ['mcp__jira__*', 'mcp__jira__create', true],
    ['mcp__jira', 'mcp__jira__create', true],
    ['mcp__jir', 'mcp__jira__create', false],
    ['Bash', 'Bash(git push:*)', true],
    ['Bash(git:*)', 'Bash(git push:*)', true],
    ['Bash(git *)', 'Bash(git push:*)', true],
    ['Bash(git push:*)', 'Bash(git:*)', false],
    ['Bash(gi:*)', 'Bash(git push:*)', false],
    ['Bash(npm test)', 'Bash(npm test:*)', false],
  ];
  for (const [allowed, denied, want] of cases) assert.equal(covers(allowed, denied), want, `${allowed} covers ${denied}`);
  assert.deepEqual(uncoveredDenied(['mcp__jira__create', 'Bash(git push:*)'], ['Bash(git:*)']), ['mcp__jira__create']);
});
