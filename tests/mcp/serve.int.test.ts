// `morvex --mcp` as an agent program sees it: lines in, lines out, nothing else on stdout.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';

const morvex = join(process.env.MORVEX_BUILD!, 'morvex');

// The server ends when its input does: each run waits for that exit, however long a loaded machine takes to get there.
function serve(input: string | Buffer, env: Record<string, string> = {}) {
  const r = spawnSync(morvex, ['--mcp'], { input, env: { ...process.env, ...env }, encoding: 'utf8', maxBuffer: 1 << 30 });
  return { lines: r.stdout === '' ? [] : r.stdout.replace(/\n$/, '').split('\n'), stdout: r.stdout, stderr: r.stderr, status: r.status };
}

test('initialize answers the requested protocol version, one compact line', () => {
  const r = serve(
    '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"0"}}}\n',
  );
  assert.equal(
    r.stdout,
    '{"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18","capabilities":{"tools":{}},"serverInfo":{"name":"morvex","version":"1"}}}\n',
  );
  assert.equal(r.status, 0);
  assert.equal(r.stderr, '');
});

test('junk, blanks, notifications, batches and ping', () => {
  const r = serve(
    [
      'this is not json',
      '',
      '   \t ',
      '{"jsonrpc":"2.0","method":"notifications/initialized"}',
      '[{"jsonrpc":"2.0","id":1,"method":"initialize"}]',
      '{"jsonrpc":"2.0","method":"ping"}',
      '{"jsonrpc":"2.0","id":7,"method":"ping"}',
      '  {"jsonrpc":"2.0","id":"s","method":"initialize"}  ',
      '{"jsonrpc":"2.0","id":8,"method":"tools/list"} {}',
    ].join('\n'),
  );
  assert.equal(r.lines.length, 4, r.stdout);
  assert.match(r.lines[0]!, /^\{"jsonrpc":"2\.0","id":null,"error":\{"code":-32700,"message":"parse error at line 1, column \d+: [^"]+"\}\}$/);
  assert.equal(r.lines[1], '{"jsonrpc":"2.0","id":7,"error":{"code":-32601,"message":"Unknown method ping"}}');
  assert.equal(
    r.lines[2],
    '{"jsonrpc":"2.0","id":"s","result":{"protocolVersion":"2024-11-05","capabilities":{"tools":{}},"serverInfo":{"name":"morvex","version":"1"}}}',
  );
  assert.match(r.lines[3]!, /^\{"jsonrpc":"2\.0","id":null,"error":\{"code":-32700,"message":"parse error at line 1, column \d+: [^"]+"\}\}$/);
  assert.equal(r.status, 0, 'a last line without a newline is still read, and the end of input ends the server');
});

test('tool calls are answered in order, failures as results', () => {
  const home = mkdtempSync(join(tmpdir(), 'morvex-mcp-'));
  const r = serve(
    [
      '{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"remember","arguments":{"notes":"port 8080"}}}',
      '{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"remember","arguments":{"notes":5}}}',
      '{"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"list_tasks"}}',
    ].join('\n') + '\n',
    { MORVEX_ROLE: 'action', MORVEX_PROJECT: home, MORVEX_NOTES: 'actions/deploy.notes.md' },
  );
  assert.deepEqual(
    r.lines.map((l) => JSON.parse(l).id),
    [1, 2, 3],
  );
  assert.equal(JSON.parse(JSON.parse(r.lines[0]!).result.content[0].text).saved, 9);
  assert.equal(readFileSync(join(home, 'actions', 'deploy.notes.md'), 'utf8'), 'port 8080\n');
  assert.equal(
    r.lines[1],
    '{"jsonrpc":"2.0","id":2,"result":{"isError":true,"content":[{"type":"text","text":"invalid type: integer `5`, expected a string"}]}}',
  );
  assert.equal(r.lines[2], '{"jsonrpc":"2.0","id":3,"result":{"isError":true,"content":[{"type":"text","text":"No such tool."}]}}');
});

test('a state root that cannot be made stops the start with the error on stderr', () => {
  const dir = mkdtempSync(join(tmpdir(), 'morvex-mcp-'));
  writeFileSync(join(dir, 'file'), '');
  const r = serve('{"jsonrpc":"2.0","id":1,"method":"initialize"}\n', { MORVEX_HOME: join(dir, 'file', 'root') });
  assert.equal(r.status, 1);
  assert.equal(r.stdout, '');
  assert.equal(r.stderr, `${join(dir, 'file', 'root')}: Not a directory (os error 20)\n`);
});

test('input that is not UTF-8 ends the server with a stdin error', () => {
  const r = serve(
    Buffer.concat([Buffer.from('{"id":1,"method":"ping"}\n'), Buffer.from([0x7b, 0xff, 0x7d, 0x0a]), Buffer.from('{"id":2,"method":"ping"}\n')]),
  );
  assert.equal(r.lines.length, 1);
  assert.equal(r.status, 1);
  assert.equal(r.stderr, 'stdin: stream did not contain valid UTF-8\n');
});

test('hostile lines get a parse error and the server answers the next request each time', () => {
  const ping = (id: number) => `{"jsonrpc":"2.0","id":${id},"method":"ping"}`;
  const deep = '['.repeat(100000);
  const open = `{"id":9,"method":"initialize","params":{"protocolVersion":"${'x'.repeat(8 << 20)}`;
  const big = `{"id":11,"method":"initialize","params":{"protocolVersion":"v","pad":"${'y'.repeat(8 << 20)}"}}`;
  const r = serve(
    [
      '{"id":1,"method":"ping","params":{"n":1e400}}',
      ping(2),
      `{"id":${deep}1${']'.repeat(100000)},"method":"ping"}`,
      ping(4),
      `{"id":5,"method":"ping","params":${deep}`,
      ping(6),
      open,
      ping(10),
      big,
      ping(12),
    ].join('\n') + '\n',
  );
  assert.equal(r.status, 0, r.stderr);
  const nested = 'syntax error while parsing value - nesting deeper than 512 levels';
  assert.deepEqual(
    r.lines.map((l) => {
      const m = JSON.parse(l);
      return m.error ? [m.id, m.error.code, m.error.message.replace(/^parse error at line 1, column \d+: /, '')] : [m.id];
    }),
    [
      [null, -32700, "number overflow parsing '1e400'"],
      [2, -32601, 'Unknown method ping'],
      [null, -32700, nested],
      [4, -32601, 'Unknown method ping'],
      [null, -32700, nested],
      [6, -32601, 'Unknown method ping'],
      [null, -32700, `syntax error while parsing value - invalid string: missing closing quote; last read: '"${'x'.repeat(79)}…'`],
      [10, -32601, 'Unknown method ping'],
      [11],
      [12, -32601, 'Unknown method ping'],
    ],
  );
});

test('a request line past the cap is refused unread, and the server answers the lines after it', () => {
  const cap = 16 << 20;
  const padded = (id: number, pad: number) => `{"id":${id},"method":"initialize","params":{"protocolVersion":"v","pad":"${'y'.repeat(pad)}"}}`;
  const bare = padded(1, 0);
  const fits = padded(1, cap - bare.length);
  const over = padded(2, cap - bare.length + 1);
  // The last line has no newline: the end of input ends it.
  const last = `{"id":4,"method":"tools/call","params":{"name":"x","arguments":{"t":"${'z'.repeat(cap)}"}}}`;
  const r = serve([fits, over, '{"id":3,"method":"ping"}', last].join('\n'));
  assert.equal(r.status, 0, r.stderr);
  const tooLong = (n: number) =>
    `This request is ${n} bytes, more than the 16777216 one request may hold, so it was not read. ` +
    'A document, page or tile holds at most 2097152 bytes: send less in one call.';
  assert.deepEqual(
    r.lines.map((l) => JSON.parse(l)),
    [
      { jsonrpc: '2.0', id: 1, result: { protocolVersion: 'v', capabilities: { tools: {} }, serverInfo: { name: 'morvex', version: '1' } } },
      { jsonrpc: '2.0', id: null, error: { code: -32600, message: tooLong(cap + 1) } },
      { jsonrpc: '2.0', id: 3, error: { code: -32601, message: 'Unknown method ping' } },
      { jsonrpc: '2.0', id: null, error: { code: -32600, message: tooLong(last.length) } },
    ],
  );
});
