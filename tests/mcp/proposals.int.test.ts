// The assistant's card proposals over stdin/stdout, with the app's side played by the test:
// it watches the log for the proposal and writes the answer file the way the app does.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { answer, mcpServer, nextProposal } from '../support/mcp';

function project() {
  const dir = mkdtempSync(join(tmpdir(), 'morvex-proposals-'));
  mkdirSync(join(dir, 'events'));
  writeFileSync(join(dir, 'project.json'), JSON.stringify({ repos: [{ name: 'web', path: '/src/web' }] }));
  writeFileSync(
    join(dir, 'board.json'),
    JSON.stringify({
      tasks: [
        { id: 'a0000001', title: 'Login', column: 'backlog', repos: ['web'] },
        { id: 'a0000002', title: 'Search', column: 'backlog', repos: ['web'] },
      ],
    }),
  );
  return dir;
}

test('move_task waits for the answer file: nobody, refused, applied', async () => {
  const dir = project();
  const mcp = mcpServer(dir);
  try {
    // Nobody answers: the waiting result after the 2 s wait, and the marker that says so.
    const started = Date.now();
    const waited = await mcp.call('move_task', { tasks: ['a0000001', 'a0000002'], column: 'ready' });
    const elapsed = Date.now() - started;
    assert.ok(elapsed >= 2000 && elapsed < 10000, `waited ${elapsed} ms`);
    assert.equal(waited.isError, false);
    const filed = await nextProposal(dir, 0);
    assert.deepEqual(filed, { type: 'propose', id: filed.id, tool: 'move_task', args: { tasks: ['a0000001', 'a0000002'], column: 'ready' } });
    const result = JSON.parse(waited.text);
    assert.deepEqual(Object.keys(result), ['proposal', 'status', 'asked', 'note']);
    assert.equal(result.proposal, filed.id);
    assert.equal(result.status, 'waiting for the human');
    assert.equal(result.asked, 'Move "Login", "Search" to Ready.');
    assert.match(result.note, /^Written to the log\. Morvex did not answer within 2 seconds, /);
    assert.ok(existsSync(join(dir, 'answers', `${filed.id}.gone`)));

    // Refused: an error result carrying the app's reason.
    const refusedCall = mcp.call('move_task', { tasks: ['a0000001'], column: 'done' });
    const second = await nextProposal(dir, 1);
    answer(dir, second.id, { status: 'refused', reason: 'Done takes merged cards only.' });
    assert.deepEqual(await refusedCall, { isError: true, text: 'Morvex tried to apply it and could not. Done takes merged cards only.' });

    // Applied by auto mode.
    const appliedCall = mcp.call('move_task', { tasks: ['a0000002'], column: 'development' });
    const third = await nextProposal(dir, 2);
    answer(dir, third.id, { status: 'applied', by: 'auto' });
    const applied = await appliedCall;
    assert.equal(applied.isError, false);
    assert.deepEqual(JSON.parse(applied.text), {
      proposal: third.id,
      status: 'applied',
      asked: 'Move "Search" to Development.',
      note: 'Done. Auto mode applied it.',
    });
    assert.ok(!existsSync(join(dir, 'answers', `${third.id}.json`)), 'the answer is taken');

    // A target that git would read as an option never reaches a proposal.
    const mirror = await mcp.call('update_task', { id: 'a0000001', target: '--mirror' });
    assert.deepEqual(mirror, { isError: true, text: 'The target `--mirror` cannot name a git branch: it starts with "-".' });
    const logged = readFileSync(join(dir, 'events', 'assistant.jsonl'), 'utf8')
      .trimEnd()
      .split('\n');
    assert.equal(logged.length, 3, 'the refused edit filed nothing');
  } finally {
    await mcp.close();
  }
});
