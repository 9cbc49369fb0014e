import assert from 'node:assert/strict';
import { test } from 'node:test';
import { HOOKS, normalize, opencodeError, snakeCase } from '../../../web/events/hookPayloads';

// [agent, raw payload, normalised payload or null]
const cases: [string, unknown, unknown][] = [
  // Claude Code and Codex pass through; a non-object is nothing.
  ['claude', { hook_event_name: 'Stop', session_id: 's', extra: 1 }, { hook_event_name: 'Stop', session_id: 's', extra: 1 }],
  ['codex', { hook_event_name: 'PostToolUse', tool_name: 'Edit' }, { hook_event_name: 'PostToolUse', tool_name: 'Edit' }],
  ['claude', 'Stop', null],
  ['codex', [1], null],
  // Grok Build
  ['grok', 7, null],
  [
    'grok',
    { hook_event_name: 'SessionStart', source: 'new', sessionId: 's1', transcriptPath: '/t' },
    { hook_event_name: 'SessionStart', session_id: 's1', transcript_path: '/t', source: 'startup' },
  ],
  [
    'grok',
    { hook_event_name: 'SessionStart', source: 'load', session_id: 's1' },
    { hook_event_name: 'SessionStart', session_id: 's1', source: 'resume' },
  ],
  ['grok', { hook_event_name: 'SessionStart', source: 'clear' }, null],
  ['grok', { hook_event_name: 'Stop', reason: 'end_turn', session_id: 's' }, { hook_event_name: 'Stop', session_id: 's' }],
  ['grok', { hook_event_name: 'Stop', reason: 'cancelled' }, null],
  ['grok', { hook_event_name: 'StopCancelled', reason: 'end_turn' }, { hook_event_name: 'Stop' }],
  ['grok', { hook_event_name: 'UserPromptSubmit', subagentType: 'explore' }, null],
  [
    'grok',
    {
      hook_event_name: 'PostToolUse',
      subagentType: 'explore',
      session_id: 'sub',
      toolName: 'search_replace',
      toolInput: { file_path: 'a.ts', x: 1 },
    },
    { hook_event_name: 'PostToolUse', tool_name: 'Edit', tool_input: { file_path: 'a.ts' } },
  ],
  ['grok', { hook_event_name: 'PostToolUse', toolName: 'write' }, { hook_event_name: 'PostToolUse', tool_name: 'Write' }],
  [
    'grok',
    { hook_event_name: 'Notification', notificationType: 'permission_prompt' },
    { hook_event_name: 'Notification', notification_type: 'permission_prompt' },
  ],
  [
    'grok',
    { hook_event_name: 'StopFailure', error: 'rate_limit', errorDetails: 'slow down' },
    { hook_event_name: 'StopFailure', error: 'rate_limit', error_details: 'slow down' },
  ],
  // Antigravity: the wrapped {hook_event_name, payload}
  [
    'agy',
    { hook_event_name: 'PreInvocation', payload: { conversationId: 'c', transcriptPath: '/t' } },
    { hook_event_name: 'UserPromptSubmit', session_id: 'c', transcript_path: '/t' },
  ],
  ['agy', { hook_event_name: 'Stop', payload: { conversationId: 'c' } }, { hook_event_name: 'Stop', session_id: 'c' }],
  [
    'agy',
    { hook_event_name: 'Stop', payload: { error: 'boom', terminationReason: 'quota' } },
    { hook_event_name: 'StopFailure', error: 'quota', error_details: 'boom' },
  ],
  ['agy', { hook_event_name: 'Stop', payload: { error: 'boom' } }, { hook_event_name: 'StopFailure', error: 'unknown', error_details: 'boom' }],
  [
    'agy',
    { hook_event_name: 'PostToolUse', payload: { toolCall: { name: 'multi_replace_file_content', args: { TargetFile: '/w/a.ts' } } } },
    { hook_event_name: 'PostToolUse', tool_name: 'MultiEdit', tool_input: { file_path: '/w/a.ts' } },
  ],
  [
    'agy',
    { hook_event_name: 'PostToolUse', payload: { error: 'x', toolCall: { name: 'write_to_file' } } },
    { hook_event_name: 'PostToolUseFailure', tool_name: 'Write' },
  ],
  ['agy', { hook_event_name: 'SessionStart', payload: {} }, null],
  ['agy', { hook_event_name: 'Stop', payload: 'x' }, null],
  // OpenCode: the plugin's names
  [
    'opencode',
    { hook_event_name: 'morvex.started', source: 'resume', session_id: 's', transcript_path: '/s.jsonl' },
    { hook_event_name: 'SessionStart', session_id: 's', transcript_path: '/s.jsonl', source: 'resume' },
  ],
  ['opencode', { hook_event_name: 'session.status', status: 'busy' }, { hook_event_name: 'UserPromptSubmit' }],
  [
    'opencode',
    { hook_event_name: 'tool.execute.after', tool: 'multiedit', file_path: 'a' },
    { hook_event_name: 'PostToolUse', tool_name: 'MultiEdit', tool_input: { file_path: 'a' } },
  ],
  ['opencode', { hook_event_name: 'permission.asked' }, { hook_event_name: 'Notification', notification_type: 'permission_prompt' }],
  ['opencode', { hook_event_name: 'permission.replied' }, { hook_event_name: 'UserPromptSubmit' }],
  ['opencode', { hook_event_name: 'session.idle', session_id: 's', transcript_path: 5 }, { hook_event_name: 'Stop', session_id: 's' }],
  [
    'opencode',
    { hook_event_name: 'session.error', error: 'ProviderAPIError', message: 'm' },
    { hook_event_name: 'StopFailure', error: 'provider_api_error', error_details: 'm' },
  ],
  ['opencode', { hook_event_name: 'dispose' }, { hook_event_name: 'SessionEnd' }],
  ['opencode', { hook_event_name: 'Stop' }, null],
  // Unknown agents know nothing.
  ['gemini', { hook_event_name: 'Stop' }, null],
];

test('each agent normalises its hook payloads to the common shape', () => {
  for (const [agent, raw, want] of cases) assert.deepEqual(normalize(agent, raw), want, `${agent} ${JSON.stringify(raw)}`);
});

test('OpenCode errors: status codes first, then the name in snake case', () => {
  const table: [unknown, unknown, string][] = [
    [429, 'X', 'rate_limit'],
    [402, undefined, 'billing_error'],
    [401, undefined, 'authentication_failed'],
    [403, 'X', 'authentication_failed'],
    [undefined, 'ProviderAuthError', 'authentication_failed'],
    [500, undefined, 'unknown'],
    [undefined, '', 'unknown'],
    [undefined, 'UnknownError', 'unknown_error'],
    [undefined, 'APICallError', 'api_call_error'],
  ];
  for (const [status, name, want] of table) assert.equal(opencodeError(status, name), want, `${status} ${name}`);
  assert.equal(snakeCase('HTTP2ServerError'), 'http2_server_error');
});

test('stop lists per agent, in registry order', () => {
  assert.deepEqual(Object.keys(HOOKS), ['claude', 'codex', 'grok', 'agy', 'opencode']);
  assert.deepEqual(
    Object.values(HOOKS).map((h) => h.stops),
    [['Stop', 'Notification'], ['Stop'], ['Stop', 'Notification'], ['Stop'], ['session.idle', 'permission.asked']],
  );
});
