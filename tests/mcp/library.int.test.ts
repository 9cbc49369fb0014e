// The Library tools of a real `morvex --mcp`: documents, notes, pages and tiles, turn by turn
// (MORVEX_TURN), with the app's answers played by the test.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { answer, logLines, mcpServer, nextProposal } from '../support/mcp';

function project() {
  const dir = mkdtempSync(join(tmpdir(), 'morvex-library-'));
  mkdirSync(join(dir, 'events'));
  mkdirSync(join(dir, 'docs'));
  writeFileSync(join(dir, 'project.json'), JSON.stringify({ name: 'Shop', repos: [{ name: 'web', path: '/src/web' }] }));
  writeFileSync(join(dir, 'board.json'), JSON.stringify({ tasks: [{ id: 'c0000001', title: 'Login', column: 'development', repos: ['web'] }] }));
  writeFileSync(join(dir, 'docs', 'plan.md'), '# Plan\r\nabc');
  writeFileSync(join(dir, 'turn'), 'turn 1');
  return dir;
}

const json = (text: string) => JSON.parse(text);

// The content rev: FNV-1a 32 over the UTF-8 bytes, with the standard basis and with its halves swapped.
function rev(text: string) {
  const hash = (basis: number) => {
    let h = basis;
    for (const b of Buffer.from(text, 'utf8')) h = Math.imul(h ^ b, 16777619) >>> 0;
    return h.toString(16).padStart(8, '0');
  };
  return hash(0x811c9dc5) + hash(0x9dc5811c);
}

// One call whose arguments go out exactly as written (JSON.stringify would turn 2.0 into 2).
function rawCall(dir: string, env: Record<string, string>, name: string, args: string) {
  const line = `{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":${JSON.stringify(name)},"arguments":${args}}}\n`;
  const r = spawnSync(join(process.env.MORVEX_BUILD!, 'morvex'), ['--mcp'], {
    input: line,
    env: { ...process.env, MORVEX_PROJECT: dir, ...env },
    encoding: 'utf8',
    maxBuffer: 1 << 30,
  });
  const { result } = JSON.parse(r.stdout);
  return { isError: result.isError === true, text: result.content[0].text as string };
}

test('documents: the shared rev cases, and a file that is not UTF-8', async () => {
  const dir = project();
  writeFileSync(join(dir, 'docs', 'latin.md'), Buffer.from('# Caf\xe9\n', 'latin1'));
  const mcp = mcpServer(dir);
  try {
    const plan = json((await mcp.call('get_document', { name: 'plan' })).text);
    assert.equal(plan.rev, 'c416676aa3056719');
    assert.equal(plan.title, 'Plan');
    for (const row of JSON.parse(readFileSync(join(process.env.MORVEX_SOURCE!, 'tests/fixtures/rev_cases.json'), 'utf8'))) {
      writeFileSync(join(dir, 'docs', 'case.md'), row.text);
      assert.equal(json((await mcp.call('get_document', { name: 'case' })).text).rev, row.rev, row.name);
      assert.equal(rev(row.text), row.rev, `the test's own rev: ${row.name}`);
    }
    const latin = await mcp.call('get_document', { name: 'latin' });
    assert.deepEqual(latin, { isError: true, text: `${join(dir, 'docs', 'latin.md')}: stream did not contain valid UTF-8` });
  } finally {
    await mcp.close();
  }
});

test('documents: a new document within its turn and after it, edits refused', async () => {
  const dir = project();
  const mcp = mcpServer(dir, { MORVEX_ROLE: 'assistant', MORVEX_TURN: join(dir, 'turn') });
  try {
    // Nobody answers: the new document is filed, and this turn knows it.
    const filed = await mcp.call('set_document', { name: 'notes', text: '# Notes\nfirst line\n' });
    assert.equal(json(filed.text).status, 'filed');
    assert.match((await mcp.call('set_document', { name: 'notes', text: 'again' })).text, /^You already wrote notes this turn\. /);
    assert.equal((await mcp.call('show_document', { name: 'notes' })).isError, false);
    const comment = await mcp.call('add_document_comment', { document: 'notes', context: 'first line', body: 'Why?' });
    assert.equal(comment.isError, false, comment.text);
    const linked = await mcp.call('create_task', { title: 'Do it', body: 'As noted.', links: [{ kind: 'document', name: 'notes' }] });
    assert.equal(linked.isError, false, linked.text);
    assert.deepEqual(
      logLines(dir).map((l) => l.morvex.type),
      ['document', 'page', 'documentComment', 'create'],
    );

    // The next turn has only what is on disk.
    writeFileSync(join(dir, 'turn'), 'turn 2');
    assert.deepEqual(await mcp.call('create_task', { title: 'Again', body: 'x', links: [{ kind: 'document', name: 'notes' }] }), {
      isError: true,
      text: 'This project has no document called notes. It has: plan.',
    });
    const noRev = await mcp.call('set_document', { name: 'plan', text: '# Plan\nnew' });
    assert.match(noRev.text, /^This project already has a document called plan, at rev c416676aa3056719\. /);
    const heading = await mcp.call('edit_document', { name: 'plan', rev: 'c416676aa3056719', edits: [{ old: '# ', new: '' }] });
    assert.match(heading.text, /^These edits take away the `# ` heading/);
    const twice = await mcp.call('edit_document', {
      name: 'plan',
      rev: 'c416676aa3056719',
      edits: [
        { old: 'abc', new: 'bb' },
        { old: 'b', new: 'c' },
      ],
    });
    assert.equal(twice.isError, true);
    assert.match(twice.text, /^Edit 1, counted from 0, matches 2 times\. .* Quote more of the text around it\.$/);
    assert.equal(logLines(dir).length, 4, 'the refusals filed nothing');
  } finally {
    await mcp.close();
  }
});

test('a comment anchored on one of two equal lines needs its line', async () => {
  const dir = project();
  writeFileSync(join(dir, 'docs', 'd.md'), '# D\n\nx\n\n\n\n\n\nx\n');
  const mcp = mcpServer(dir);
  try {
    assert.deepEqual(await mcp.call('add_document_comment', { document: 'd', context: 'x', line: 4, body: 'b' }), {
      isError: true,
      text: 'd has 2 lines reading `x` — 3, 9. Pass line with the one you mean.',
    });
    await mcp.call('add_document_comment', { document: 'd', context: 'x', line: 9, body: 'b' });
    assert.deepEqual(logLines(dir)[0].morvex.anchor, { kind: 'line', context: 'x', line: 9 });
  } finally {
    await mcp.close();
  }
});

test("a card agent's notes: length in characters, two per card, duplicates, the turn's own", async () => {
  const dir = project();
  writeFileSync(join(dir, 'notes.md'), '# Agent notes\n\n- Run make -j2 (human, 2025-01-02)\n');
  const mcp = mcpServer(dir, { MORVEX_TASK: 'c0000001', MORVEX_TURN: join(dir, 'turn') });
  try {
    assert.match((await mcp.call('add_note', { text: 'é'.repeat(201) })).text, /^This note is 201 characters\. /);
    assert.deepEqual(await mcp.call('add_note', { text: 'Run make -j2' }), {
      isError: true,
      text: 'The notes already say this. Nothing was added.\n\n# Agent notes\n\n- Run make -j2 (human, 2025-01-02)\n',
    });
    const first = json((await mcp.call('add_note', { text: 'é'.repeat(200) })).text);
    const second = json((await mcp.call('add_note', { text: 'The sandbox blocks port 80.' })).text);
    assert.ok(second.notes.includes(first.added), 'the second note sees the first');
    assert.match((await mcp.call('add_note', { text: 'é'.repeat(200) })).text, /^The notes already say this\./);
    assert.match((await mcp.call('add_note', { text: 'A third.' })).text, /^This card has written 2 notes, /);
    assert.deepEqual(
      logLines(dir, 'c0000001').map((l) => l.morvex),
      [
        { type: 'note', line: first.added },
        { type: 'note', line: second.added },
      ],
    );
  } finally {
    await mcp.close();
  }
});

test("set_page: the app's refusal, then a proposal it applies", async () => {
  const dir = project();
  const html = '<title>Home</title><p data-id="hero">hi</p>';
  mkdirSync(join(dir, 'pages'));
  writeFileSync(join(dir, 'pages', 'home.html'), html);
  const mcp = mcpServer(dir);
  try {
    const page = json((await mcp.call('get_page', { name: 'home' })).text);
    assert.deepEqual(page.ids, ['hero']);
    const bad = await mcp.call('set_page', { name: 'home', html: '<title>x</title><div data-id="A"><p data-id="A">', rev: page.rev });
    assert.equal(
      bad.text,
      'A data-id is a slug — lower-case letters, digits and dashes, starting with a letter or a digit. These are not: `A`, `A`.',
    );

    const refused = mcp.call('set_page', { name: 'home', html: '<title>Home</title><p>v2</p>', rev: page.rev });
    const first = await nextProposal(dir, 0);
    assert.deepEqual(first.args, { page: { name: 'home', html: '<title>Home</title><p>v2</p>', rev: page.rev } });
    answer(dir, first.id, { status: 'refused', reason: 'The page changed on disk.' });
    assert.deepEqual(await refused, { isError: true, text: 'Morvex tried to apply it and could not. The page changed on disk.' });

    // The refused write is not this turn's write: a second one is filed.
    const applied = mcp.call('edit_page', { name: 'home', rev: page.rev, edits: [{ old: 'hi', new: 'hello' }] });
    const second = await nextProposal(dir, 1);
    answer(dir, second.id, { status: 'applied', by: 'auto' });
    const result = json((await applied).text);
    assert.equal(result.status, 'applied');
    assert.equal(result.asked, 'Change the Home page.');
    assert.equal(result.rev, rev('<title>Home</title><p data-id="hero">hello</p>'));
    assert.match(
      (await mcp.call('set_page', { name: 'home', html: '<title>x</title>', rev: result.rev })).text,
      /^You already wrote home this turn\. /,
    );
  } finally {
    await mcp.close();
  }
});

test("tiles: rules checked before anything is filed, a new tile's recipe in its turn, cut data", async () => {
  const dir = project();
  mkdirSync(join(dir, 'dashboard'));
  writeFileSync(join(dir, 'dashboard', 't.html'), '<title>T</title>');
  writeFileSync(join(dir, 'dashboard', 't.last.json'), JSON.stringify({ at: '2025-01-01T00:00:00.000Z', data: 'é'.repeat(10000) + 'a' }));
  const mcp = mcpServer(dir, { MORVEX_ROLE: 'assistant', MORVEX_TURN: join(dir, 'turn') });
  try {
    assert.deepEqual(await mcp.call('set_tile_recipe', { name: 't', width: 2, foo: 1 }), {
      isError: true,
      text: 'set_tile_recipe takes name, recipe, onOpen, every, staleAfter, width and height. It does not take foo.',
    });
    // A client that keeps "2.0" as written; JSON.stringify would send 2.
    const raw = rawCall(dir, { MORVEX_ROLE: 'assistant' }, 'set_tile_recipe', '{"name":"t","width":2.0}');
    assert.deepEqual(raw, { isError: true, text: 'width is a whole number from 1 to 4. 2.0 is not.' });
    assert.equal(logLines(dir).length, 0);

    assert.equal((await mcp.call('set_tile', { name: 'fresh', html: '<title>Fresh</title>' })).isError, false);
    const rules = await mcp.call('set_tile_recipe', { name: 'fresh', every: '15m', recipe: { kind: 'prompt', prompt: 'PRs as JSON' } });
    assert.match(json(rules.text).note, / This is a prompt tile, so each refresh is an agent turn\. Tell the human every 15m costs /);
    assert.deepEqual(
      logLines(dir).map((l) => l.morvex.type),
      ['tile', 'tileRules'],
    );

    const last = json((await mcp.call('get_tile', { name: 't' })).text).last;
    assert.equal(last.cut, true);
    assert.equal(last.start, JSON.stringify('é'.repeat(10000) + 'a'), 'cut by bytes, kept whole by characters');
  } finally {
    await mcp.close();
  }
});

test("tools/list: each role's Library tools in order", async () => {
  const dir = project();
  const roles: [Record<string, string>, string[]][] = [
    [{ MORVEX_TASK: 'c0000001' }, ['list_documents', 'get_document', 'add_note', 'list_pages', 'get_page']],
    [{ MORVEX_ROLE: 'action', MORVEX_TASK: 'c0000001' }, ['list_pages', 'get_page', 'set_page', 'edit_page']],
    [
      { MORVEX_ROLE: 'assistant' },
      [
        'list_documents',
        'get_document',
        'show_document',
        'add_document_comment',
        'reply_to_document_comment',
        'set_document',
        'edit_document',
        'list_pages',
        'get_page',
        'show_page',
        'name_chat',
        'set_page',
        'edit_page',
        'add_page_comment',
        'reply_to_page_comment',
        'list_tiles',
        'get_tile',
        'set_tile',
        'edit_tile',
        'remove_tile',
        'set_tile_recipe',
      ],
    ],
  ];
  for (const [env, expected] of roles) {
    const mcp = mcpServer(dir, env);
    try {
      const names = (await mcp.tools()).map((t) => t.name);
      assert.deepEqual(
        names.filter((n) => expected.includes(n)),
        expected,
        JSON.stringify(env),
      );
    } finally {
      await mcp.close();
    }
  }
});
