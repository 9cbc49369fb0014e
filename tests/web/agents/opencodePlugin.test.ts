import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { test } from 'node:test';
import { opencodePlugin } from '../../../web/agents/opencodePlugin';
import { tempDir } from '../../support/host';

type Plugin = (ctx: { client: unknown }) => Promise<{
  event?: (e: { event: { type: string; properties: Record<string, unknown> } }) => Promise<void>;
  'tool.execute.before'?: (input: unknown, output: unknown) => Promise<void>;
  'tool.execute.after'?: (input: unknown, output: unknown) => Promise<void>;
}>;

/** The plugin written to a folder whose name holds a quote, with a hook script that records its card and payload. */
async function load(cut = 2000) {
  const dir = join(tempDir(), 'it\'s "here"');
  const calls = join(dir, 'calls');
  const script = join(dir, 'hook.sh');
  const sessions = join(dir, 'sessions');
  (await import('node:fs')).mkdirSync(dir, { recursive: true });
  writeFileSync(script, `printf '%s %s\\n' "$1" "$(cat)" >> '${calls.replaceAll("'", "'\\''")}'\n`);
  const file = join(dir, `morvex-${Math.random().toString(36).slice(2)}.mjs`);
  writeFileSync(file, opencodePlugin(script, cut));
  // One plugin serves every card: each session's environment names its transcripts' folder.
  process.env.MORVEX_OPENCODE_SESSIONS = sessions;
  const { Morvex } = (await import(pathToFileURL(file).href)) as { Morvex: Plugin };
  const hooks = () =>
    existsSync(calls)
      ? readFileSync(calls, 'utf8')
          .trimEnd()
          .split('\n')
          .map((l) => {
            const at = l.indexOf(' ');
            return { card: l.slice(0, at), payload: JSON.parse(l.slice(at + 1)) as Record<string, unknown> };
          })
      : [];
  const transcript = (id: string) =>
    readFileSync(join(sessions, `${id}.jsonl`), 'utf8')
      .trimEnd()
      .split('\n')
      .map((l) => JSON.parse(l));
  return { Morvex, hooks, transcript, sessions };
}

const ev = (type: string, properties: Record<string, unknown>) => ({ event: { type, properties } });

function withEnv<T>(env: Record<string, string | undefined>, f: () => Promise<T>): Promise<T> {
  const old = Object.fromEntries(Object.keys(env).map((k) => [k, process.env[k]]));
  for (const [k, v] of Object.entries(env))
    if (v === undefined) delete process.env[k];
    else process.env[k] = v;
  return f().finally(() => {
    for (const [k, v] of Object.entries(old))
      if (v === undefined) delete process.env[k];
      else process.env[k] = v;
  });
}

test('a busy turn with a text part and a tool, then idle: hook calls and transcript lines', async () => {
  const { Morvex, hooks, transcript, sessions } = await load(5);
  const p = await withEnv({ MORVEX_TASK: 'c1', MORVEX_OPENCODE_SESSION: undefined }, () => Morvex({ client: {} }));
  const on = p.event!;
  await on(ev('session.created', { info: { id: 's1', directory: '/w/api' } }));
  await on(ev('session.status', { sessionID: 's1', status: { type: 'busy' } }));
  await on(ev('session.status', { sessionID: 's1', status: { type: 'busy' } }));
  await on(ev('message.updated', { info: { id: 'm1', sessionID: 's1', role: 'assistant', providerID: 'anthropic', modelID: 'sonnet' } }));
  await on(ev('message.part.updated', { part: { id: 't1', sessionID: 's1', messageID: 'm1', type: 'text', text: 'Hel', time: { start: 1 } } }));
  await on(ev('message.part.delta', { partID: 't1', delta: 'lo' }));
  await on(
    ev('message.part.updated', {
      part: { id: 'k1', sessionID: 's1', messageID: 'm1', type: 'tool', tool: 'bash', callID: 'x', state: { status: 'pending' } },
    }),
  );
  await on(
    ev('message.part.updated', {
      part: {
        id: 'k1',
        sessionID: 's1',
        messageID: 'm1',
        type: 'tool',
        tool: 'bash',
        callID: 'x',
        state: { status: 'completed', input: { command: 'ls' }, output: 'a long output' },
      },
    }),
  );
  await on(
    ev('message.part.updated', {
      part: { id: 'k1', sessionID: 's1', messageID: 'm1', type: 'tool', tool: 'bash', callID: 'x', state: { status: 'completed' } },
    }),
  );
  await p['tool.execute.before']!({ tool: 'edit', sessionID: 's1', callID: 'e1' }, { args: { filePath: '/w/api/a.ts' } });
  await p['tool.execute.after']!({ tool: 'edit', sessionID: 's1', callID: 'e1' }, {});
  await on(ev('session.idle', { sessionID: 's1' }));
  await on(ev('session.idle', { sessionID: 's1' }));

  const own = { session_id: 's1', transcript_path: join(sessions, 's1.jsonl') };
  assert.deepEqual(
    hooks().map((h) => h.card),
    ['c1', 'c1', 'c1', 'c1'],
  );
  assert.deepEqual(
    hooks().map((h) => h.payload),
    [
      { hook_event_name: 'morvex.started', source: 'startup' },
      { hook_event_name: 'session.status', status: 'busy', ...own },
      { hook_event_name: 'tool.execute.after', tool: 'edit', file_path: '/w/api/a.ts', ...own },
      { hook_event_name: 'session.idle', ...own },
    ],
  );
  assert.deepEqual(transcript('s1'), [
    { type: 'status', status: 'busy', cwd: '/w/api' },
    { type: 'part', role: 'assistant', model: 'anthropic/sonnet', part: { id: 't1', type: 'text', text: 'Hello' } },
    {
      type: 'part',
      role: 'assistant',
      model: 'anthropic/sonnet',
      part: { id: 'k1', type: 'tool', tool: 'bash', callID: 'x', state: { status: 'completed', input: { command: 'ls' }, output: 'a lon' } },
    },
    { type: 'status', status: 'idle' },
  ]);
});

test('errors, children and permissions', async () => {
  const { Morvex, hooks } = await load();
  const p = await withEnv({ MORVEX_TASK: 'c2' }, () => Morvex({ client: {} }));
  const on = p.event!;
  await on(ev('session.created', { info: { id: 'kid', parentID: 's1' } }));
  await on(ev('session.status', { sessionID: 'kid', status: { type: 'busy' } }));
  await on(ev('session.status', { sessionID: 's1', status: { type: 'busy' } }));
  await on(ev('session.error', { sessionID: 's1', error: { name: 'MessageAbortedError' } }));
  await on(ev('session.error', { sessionID: 's1', error: { name: 'APIError', data: { message: 'slow down', statusCode: 429 } } }));
  await on(ev('session.idle', { sessionID: 's1' }));
  await on(ev('permission.asked', { sessionID: 's1' }));
  const names = hooks().map((h) => h.payload.hook_event_name);
  assert.deepEqual(names, ['morvex.started', 'session.status', 'session.error', 'permission.asked'], 'a failed turn ends without session.idle');
  assert.deepEqual(
    { ...hooks()[2]!.payload, session_id: undefined, transcript_path: undefined },
    { hook_event_name: 'session.error', error: 'APIError', status: 429, message: 'slow down', session_id: undefined, transcript_path: undefined },
  );
});

test('a resumed session reports resume and sends the prompt file to it', async () => {
  const { Morvex, hooks } = await load();
  const prompt = join(tempDir(), 'prompt');
  writeFileSync(prompt, 'Carry on.');
  const sent: unknown[] = [];
  const client = { session: { prompt: async (a: unknown) => void sent.push(a) } };
  await withEnv({ MORVEX_TASK: 'c3', MORVEX_OPENCODE_SESSION: 's9', MORVEX_OPENCODE_PROMPT: prompt }, () => Morvex({ client }));
  assert.equal(hooks()[0]!.payload.source, 'resume');
  assert.equal(hooks()[0]!.payload.session_id, 's9');
  await new Promise((r) => setTimeout(r, 20));
  assert.deepEqual(sent, [{ path: { id: 's9' }, body: { parts: [{ type: 'text', text: 'Carry on.' }] } }]);
});

test('without MORVEX_TASK the plugin does nothing', async () => {
  const { Morvex, hooks } = await load();
  const p = await withEnv({ MORVEX_TASK: undefined }, () => Morvex({ client: {} }));
  assert.deepEqual(p, {});
  assert.deepEqual(hooks(), []);
});
