import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { appendFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import {
  codexConfig,
  codexTrustedNow,
  FIXED_INSTRUCTIONS,
  installAgentFiles,
  instructionsText,
  parseCodexDefaults,
  parseCodexTrusted,
  prepareCodexAction,
  prepareCodexCard,
} from '../../../web/agents/files';
import { until } from '../../support/clock';
import { firstExistsLast, tempDir, useTempHome } from '../../support/host';
import { jsonLines } from '../../support/lines';
import { PYTHON } from '../../support/python';

const EXE = '/opt/Morvex/morvex';

async function installed() {
  const home = tempDir('morvex-user-');
  const { root, host } = await useTempHome({ home, commands: { mcp_server: () => EXE, codex_link_auth: () => null } });
  await installAgentFiles('Use pnpm.', '');
  return { root, home, host, bin: join(root, 'bin') };
}

interface Ran {
  code: number;
  stdout: string;
  stderr: string;
}

function run(program: string, script: string, args: string[], env: Record<string, string>): Ran {
  const r = spawnSync(program, [script, ...args], { env: { PATH: process.env.PATH!, HOME: env.HOME ?? '/nonexistent', ...env }, encoding: 'utf8' });
  return { code: r.status ?? -1, stdout: r.stdout, stderr: r.stderr };
}

describe('the shared agent files', () => {
  test('are written in order with the MCP entry and the instructions', async () => {
    const { root } = await installed();
    for (const f of ['morvex-done', 'morvex-reply', 'morvex-ask.py', 'morvex-confirm.py']) assert.ok(existsSync(join(root, 'bin', f)), f);
    const mcp = readFileSync(join(root, 'mcp.json'), 'utf8');
    assert.equal(mcp, JSON.stringify({ mcpServers: { morvex: { command: EXE, args: ['--mcp'] } } }, null, 2));
    assert.ok(!mcp.endsWith('\n'));
    const text = readFileSync(join(root, 'agent-instructions.md'), 'utf8');
    assert.ok(text.startsWith('## Morvex\n\nThis session is a Morvex task.'));
    assert.ok(text.includes('\n## This project\n\nUse pnpm.\n'));
  });

  test('each start writes the instructions; the scripts and the MCP entry once a run, their folders made once', async () => {
    let asked = 0;
    const { root, host } = await useTempHome({ commands: { mcp_server: () => (asked++, EXE) } });
    const writes: string[] = [];
    const made: string[] = [];
    const write = host.writeText.bind(host);
    host.writeText = (path, text, options) => (writes.push(path.slice(root.length + 1)), write(path, text, options));
    const make = host.makeFolder.bind(host);
    host.makeFolder = (path, ...rest) => (made.push(path.slice(root.length)), make(path, ...rest));
    await installAgentFiles('Use pnpm.', '');
    await installAgentFiles('Use pnpm.', '');
    await installAgentFiles('Use yarn.', '');
    const scripts = ['bin/morvex-ask.py', 'bin/morvex-confirm.py', 'bin/morvex-done', 'bin/morvex-reply', 'mcp.json'];
    assert.deepEqual(writes.filter((w) => w !== 'agent-instructions.md').sort(), scripts);
    assert.equal(writes.filter((w) => w === 'agent-instructions.md').length, 3);
    assert.ok(readFileSync(join(root, 'agent-instructions.md'), 'utf8').includes('Use yarn.'));
    assert.deepEqual(made.sort(), ['', '/bin']);
    assert.equal(asked, 1);
  });

  test('instructions: the project part only when it has text, the notes part always, their intro only with notes', () => {
    const cases: [string | null, string | null, string[], string[]][] = [
      [null, null, ['## Shared notes'], ['## This project', '## Notes from other cards']],
      ['  \n', '  ', ['## Shared notes'], ['## This project', '## Notes from other cards']],
      [' Run make. ', null, ['\n## This project\n\nRun make.\n'], ['## Notes from other cards']],
      [
        null,
        '\n- npm ci first (c1, 2026-01-02)\n',
        ['\n## Notes from other cards\n\n', '\n\n- npm ci first (c1, 2026-01-02)\n'],
        ['## This project'],
      ],
    ];
    for (const [own, notes, has, hasNot] of cases) {
      const text = instructionsText(own, notes);
      assert.ok(text.startsWith(FIXED_INSTRUCTIONS));
      for (const h of has) assert.ok(text.includes(h), `${JSON.stringify([own, notes])} has ${h}`);
      for (const h of hasNot) assert.ok(!text.includes(h), `${JSON.stringify([own, notes])} lacks ${h}`);
      assert.ok(text.endsWith('\n'));
    }
  });
});

describe('morvex-done and morvex-reply', () => {
  test('a reply with quotes, a backslash, a tab and a comment id with a quote reads back exactly', async () => {
    const { bin } = await installed();
    const events = join(tempDir(), 'events');
    const env = { MORVEX_TASK: 'c1', MORVEX_EVENTS: events };
    const ran = run('sh', join(bin, 'morvex-reply'), ['3"a', 'say "hi" \\ now', 'and\tthen'], env);
    assert.equal(ran.code, 0, ran.stderr);
    assert.equal(run('sh', join(bin, 'morvex-reply'), ['4'], env).code, 0);
    const [first, second] = jsonLines(join(events, 'c1.jsonl'));
    assert.deepEqual(first.morvex, { type: 'reply', comment: '3"a', body: 'say "hi" \\ now and\tthen\n' });
    assert.equal(typeof first.at, 'number');
    assert.deepEqual(second.morvex, { type: 'reply', comment: '4', body: '\n' });
  });

  test('a multi-line body keeps its lines, loses carriage returns and escapes other control characters', async () => {
    const { bin } = await installed();
    const events = join(tempDir(), 'events');
    assert.equal(run('sh', join(bin, 'morvex-reply'), ['1', 'one\r\ntwo\n\nbell\u0007'], { MORVEX_TASK: 'c1', MORVEX_EVENTS: events }).code, 0);
    assert.equal(jsonLines(join(events, 'c1.jsonl'))[0].morvex.body, 'one\ntwo\n\nbell\u0007\n');
  });

  test('done appends a complete line in the fixed key order', async () => {
    const { bin } = await installed();
    const events = join(tempDir(), 'events');
    assert.equal(run('sh', join(bin, 'morvex-done'), [], { MORVEX_TASK: 'c1', MORVEX_EVENTS: events }).code, 0);
    assert.match(readFileSync(join(events, 'c1.jsonl'), 'utf8'), /^\{"at":\d+,"morvex":\{"type":"complete"\}\}\n$/);
  });

  test('done goes to ~/.morvex/events without MORVEX_EVENTS', async () => {
    const { bin } = await installed();
    const home = tempDir();
    assert.equal(run('sh', join(bin, 'morvex-done'), [], { MORVEX_TASK: 'c2', HOME: home }).code, 0);
    assert.equal(jsonLines(join(home, '.morvex', 'events', 'c2.jsonl')).length, 1);
  });

  test('misuse: the message, exit 1, nothing written', async () => {
    const { bin } = await installed();
    const cases: [string, string[], Record<string, string>, string][] = [
      ['morvex-done', [], { MORVEX_TASK: 'c1', MORVEX_ROLE: 'action' }, "morvex-done runs in a card's own session, not in an action's turn"],
      [
        'morvex-reply',
        ['1', 'x'],
        { MORVEX_TASK: 'c1', MORVEX_ROLE: 'action' },
        "morvex-reply runs in a card's own session, not in an action's turn",
      ],
      ['morvex-done', [], {}, 'MORVEX_TASK is not set'],
      ['morvex-reply', ['1', 'x'], { MORVEX_TASK: '' }, 'MORVEX_TASK is not set'],
      ['morvex-reply', [], { MORVEX_TASK: 'c1' }, 'usage: morvex-reply <comment-id> <text>'],
      ['morvex-done', [], { MORVEX_TASK: '../up' }, 'not a card id: ../up'],
    ];
    for (const [script, args, extra, message] of cases) {
      const events = join(tempDir(), 'events');
      const ran = run('sh', join(bin, script), args, { MORVEX_EVENTS: events, ...extra });
      assert.equal(ran.code, 1, `${script} ${JSON.stringify(extra)}`);
      assert.equal(ran.stderr.trim(), message);
      assert.ok(!existsSync(events), `${script} wrote nothing`);
    }
  });
});

describe('morvex-confirm.py', () => {
  async function project(logText: string | null) {
    const { bin } = await installed();
    const home = tempDir('morvex-home-');
    const events = join(home, 'projects', 'p1', 'events');
    mkdirSync(events, { recursive: true });
    const log = join(events, 'assistant.jsonl');
    if (logText !== null) writeFileSync(log, logText);
    const confirm = (...args: string[]) => run(PYTHON, join(bin, 'morvex-confirm.py'), args, { MORVEX_HOME: home });
    return { log, confirm };
  }
  const propose = (id: string) => JSON.stringify({ at: 1, morvex: { type: 'propose', id } }) + '\n';
  const answer = (id: string) => JSON.stringify({ at: 1, morvex: { type: 'answer', proposal: id, ok: true } }) + '\n';

  test('refusing and allowing append the answer with the note only when refused', async () => {
    const cases: [string[], Record<string, unknown>, string][] = [
      [['no', 'too', 'risky'], { type: 'answer', proposal: 'a1', ok: false, by: 'remote', note: 'too risky' }, 'Refused a1.'],
      [['yes', 'please'], { type: 'answer', proposal: 'a1', ok: true, by: 'remote' }, 'Confirmed a1.'],
      [[], { type: 'answer', proposal: 'a1', ok: true, by: 'remote' }, 'Confirmed a1.'],
      [['no'], { type: 'answer', proposal: 'a1', ok: false, by: 'remote' }, 'Refused a1.'],
    ];
    for (const [extra, written, printed] of cases) {
      const { log, confirm } = await project(propose('a1') + 'not json\n');
      const ran = confirm('p1', 'a1', ...extra);
      assert.equal(ran.code, 0, ran.stderr);
      assert.equal(ran.stdout, `${printed}\n`);
      const last = readFileSync(log, 'utf8').trimEnd().split('\n').at(-1)!;
      assert.deepEqual(JSON.parse(last).morvex, written);
      assert.ok(last.includes('"type": "answer", "proposal"'), "the Python writer's separators");
    }
  });

  test('a closed or unknown proposal lists the open ones', async () => {
    const cases: [string, string][] = [
      [propose('a1') + answer('a1'), 'Proposal a1 is not open. Open now: none'],
      [propose('b2') + propose('a1') + answer('a1') + propose('c3'), 'Proposal a1 is not open. Open now: b2, c3'],
    ];
    for (const [text, message] of cases) {
      const { log, confirm } = await project(text);
      const ran = confirm('p1', 'a1');
      assert.equal(ran.code, 1);
      assert.equal(ran.stderr.trim(), message);
      assert.equal(readFileSync(log, 'utf8'), text);
    }
  });

  test('misuse and a missing log', async () => {
    const { confirm } = await project(null);
    const cases: [string[], string][] = [
      [['p1'], 'usage: morvex-confirm <project-id> <proposal-id> [no <reason>]'],
      [['p1', 'a1'], 'No assistant log for project p1.'],
      [['../p1', 'a1'], 'No assistant log for project ../p1.'],
    ];
    for (const [args, message] of cases) {
      const ran = confirm(...args);
      assert.equal(ran.code, 1);
      assert.equal(ran.stderr.trim(), message);
    }
  });
});

describe('morvex-ask.py', () => {
  async function project() {
    const { bin } = await installed();
    const home = tempDir('morvex-home-');
    const events = join(home, 'projects', 'p1', 'events');
    mkdirSync(events, { recursive: true });
    return { bin, home, log: join(events, 'assistant.jsonl') };
  }
  const said = (ask: string, text: string) => JSON.stringify({ at: 1, morvex: { type: 'said', ask, text } }) + '\n';

  test('takes only the answer appended after its question, even with the same text', async () => {
    const { bin, home, log } = await project();
    writeFileSync(log, said('deadbeef', 'old answer') + said('*', 'old answer'));
    const child = (await import('node:child_process')).spawn(PYTHON, [join(bin, 'morvex-ask.py'), 'p1', 'what', 'now?'], {
      env: { PATH: process.env.PATH!, MORVEX_HOME: home, MORVEX_ASK_TIMEOUT: '60' },
    });
    let out = '';
    child.stdout.on('data', (d) => (out += d));
    const ended = new Promise<number>((resolve) => child.on('close', (code) => resolve(code ?? -1)));
    let ask: { id: string; text: string } | undefined;
    // A loaded machine can take seconds to start Python.
    await until(
      () =>
        Boolean(
          (ask = jsonLines(log)
            .map((l) => l.morvex)
            .find((m) => m.type === 'ask')),
        ),
      'the question appended',
      60000,
    );
    assert.ok(ask);
    assert.match(ask.id, /^[0-9a-f]{8}$/);
    assert.equal(ask.text, 'what now?');
    // An old answer with the same text arrives again for another id, then the real one.
    appendFileSync(log, said('00000000', 'old answer'));
    appendFileSync(log, said(ask.id, 'old answer'));
    assert.equal(await ended, 0);
    assert.equal(out, 'old answer\n');
  });

  test('unanswered: says whether a turn started', async () => {
    const cases: [string, string, string][] = [
      ['', '1', 'Nothing picked the message up. Is Morvex open on this project?'],
      ['propose', '6', 'The assistant did not answer in time; the turn may still be running — look in the dock.'],
    ];
    for (const [started, timeout, message] of cases) {
      const { bin, home, log } = await project();
      const ask = (await import('node:child_process')).spawn(PYTHON, [join(bin, 'morvex-ask.py'), 'p1', 'hello'], {
        env: { PATH: process.env.PATH!, MORVEX_HOME: home, MORVEX_ASK_TIMEOUT: timeout },
      });
      let err = '';
      ask.stderr.on('data', (d) => (err += d));
      if (started) {
        // The turn's line must come after the question to count.
        await until(() => jsonLines(log).length > 0, 'the question appended', 60000);
        appendFileSync(log, JSON.stringify({ at: 1, morvex: { type: started, id: 'x1' } }) + '\n');
      }
      const code = await new Promise<number>((resolve) => ask.on('close', (c) => resolve(c ?? -1)));
      assert.equal(code, 1);
      assert.equal(err.trim(), message);
    }
  });

  test('misuse and an unknown project', async () => {
    const { bin, home } = await project();
    const cases: [string[], string][] = [
      [['p1'], 'usage: morvex-ask <project-id> <message>    (MORVEX_HOME overrides ~/.morvex)'],
      [['nope', 'hi'], `No project nope under ${home}/projects.`],
      [['..', 'hi'], `No project .. under ${home}/projects.`],
    ];
    for (const [args, message] of cases) {
      const ran = run(PYTHON, join(bin, 'morvex-ask.py'), args, { MORVEX_HOME: home });
      assert.equal(ran.code, 1);
      assert.equal(ran.stderr.trim(), message);
    }
  });
});

describe('Codex homes', () => {
  test('the configuration: defaults only when known, trusted folders as JSON strings', () => {
    assert.equal(
      codexConfig('/x/morvex', ['/w/a', '/w/"b"'], { model: 'gpt-5', effort: 'high' }),
      'check_for_update_on_startup = false\nmodel = "gpt-5"\nmodel_reasoning_effort = "high"\n\n[mcp_servers.morvex]\ncommand = "/x/morvex"\nargs = ["--mcp"]\ndefault_tools_approval_mode = "approve"\nenv_vars = ["MORVEX_LOG_KEY"]\n\n[projects."/w/a"]\ntrust_level = "trusted"\n\n[projects."/w/\\"b\\""]\ntrust_level = "trusted"\n',
    );
    assert.equal(
      codexConfig('/x', [], {}),
      'check_for_update_on_startup = false\n\n[mcp_servers.morvex]\ncommand = "/x"\nargs = ["--mcp"]\ndefault_tools_approval_mode = "approve"\nenv_vars = ["MORVEX_LOG_KEY"]\n',
    );
  });

  test("the user's defaults come from before the first table only", () => {
    const cases: [string, object][] = [
      ['model = "o3"\nmodel_reasoning_effort="low"\n', { model: 'o3', effort: 'low' }],
      ['  model   =   "o3"  \n[profiles.x]\nmodel = "o4"\n', { model: 'o3' }],
      ['[profiles.x]\nmodel = "o4"\n', {}],
      ['model = o3\nmodel = "a"b"\n', {}],
    ];
    for (const [text, want] of cases) assert.deepEqual(parseCodexDefaults(text), want, text);
  });

  test('trusted folders only grow: two card starts at once and what Codex itself recorded are all kept', async () => {
    const { root, host } = await installed();
    const config = join(root, 'codex', 'config.toml');
    mkdirSync(join(root, 'codex'), { recursive: true });
    // What Codex appends when the person trusts a folder on its screen; and one the person refused.
    writeFileSync(
      config,
      'check_for_update_on_startup = false\n\n[projects."/r/own"]\ntrust_level = "trusted"\n\n[projects."/r/no"]\ntrust_level = "untrusted"\n',
    );
    // The first start's folder is answered last: the two still add their folders in the order they were asked.
    firstExistsLast(host);
    await Promise.all([prepareCodexCard(['/r/a'], '', ''), prepareCodexCard(['/r/b', '/r/a'], '', '')]);
    assert.deepEqual(parseCodexTrusted(readFileSync(config, 'utf8')), ['/r/own', '/r/a', '/r/b']);
    assert.deepEqual(codexTrustedNow(), new Set(['/r/own', '/r/a', '/r/b']));
    await prepareCodexCard(['/r/a'], '', '');
    assert.deepEqual(parseCodexTrusted(readFileSync(config, 'utf8')), ['/r/own', '/r/a', '/r/b'], 'no folder twice');
  });

  test('the trusted folders read back from a configuration', () => {
    const cases: [string, string[]][] = [
      [codexConfig('/x', ['/w/a', '/w/"b"'], {}), ['/w/a', '/w/"b"']],
      ['[projects."/a"]\n trust_level = "trusted" \n[projects."/b"]\n[other]\ntrust_level = "trusted"\n', ['/a']],
      ['[projects."/a"]\ntrust_level = "untrusted"\n[projects.bare]\ntrust_level = "trusted"\n', []],
      ['', []],
    ];
    for (const [text, want] of cases) assert.deepEqual(parseCodexTrusted(text), want, text);
  });

  test('card and action homes are written and linked', async () => {
    const { root, home, host } = await installed();
    mkdirSync(join(home, '.codex'), { recursive: true });
    writeFileSync(join(home, '.codex', 'config.toml'), 'model = "gpt-5"\n');
    await prepareCodexCard(['/w/a', '/w/b'], 'Own.', 'A note.');
    assert.equal(readFileSync(join(root, 'codex', 'AGENTS.md'), 'utf8'), instructionsText('Own.', 'A note.'));
    assert.ok(readFileSync(join(root, 'codex', 'config.toml'), 'utf8').includes('model = "gpt-5"\n\n[mcp_servers.morvex]'));
    await prepareCodexAction();
    assert.ok(!readFileSync(join(root, 'codex-action', 'config.toml'), 'utf8').includes('[projects.'));
    assert.equal(readFileSync(join(root, 'agent-instructions.md'), 'utf8'), instructionsText(null, null));
    assert.deepEqual(
      host.calls.filter((c) => c.cmd === 'codex_link_auth').map((c) => c.args),
      [
        { home: 'card', project: null },
        { home: 'action', project: null },
      ],
    );
  });
});
