// The official MCP client drives `morvex --mcp` as agent programs do.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { ErrorCode, McpError } from '@modelcontextprotocol/sdk/types.js';

const morvex = join(process.env.MORVEX_BUILD!, 'morvex');

async function connect(env: Record<string, string>) {
  const base: Record<string, string> = {};
  for (const [k, v] of Object.entries(process.env)) if (v !== undefined && !k.startsWith('MORVEX_')) base[k] = v;
  base.MORVEX_HOME = process.env.MORVEX_HOME!;
  const transport = new StdioClientTransport({ command: morvex, args: ['--mcp'], env: { ...base, ...env }, stderr: 'pipe' });
  const client = new Client({ name: 'morvex-test', version: '1.0.0' });
  await client.connect(transport);
  return client;
}

test('connects and lists each role its tools', async () => {
  const project = mkdtempSync(join(tmpdir(), 'morvex-sdk-'));
  const roles: [Record<string, string>, string[]][] = [
    [
      { MORVEX_ROLE: 'assistant', MORVEX_NOTES: 'actions/a.notes.md' },
      [
        'list_tasks',
        'get_task',
        'get_diff',
        'get_project',
        'create_task',
        'add_review_comment',
        'show_task',
        'show_file',
        'update_task',
        'reorder_task',
        'move_task',
        'delete_task',
        'reset_task',
        'update_project',
        'add_repo',
        'update_repo',
        'remove_repo',
        'set_action',
        'delete_action',
        'set_column',
        'delete_column',
        'list_sketches',
        'get_sketch',
        'show_sketch',
        'set_sketch',
        'edit_sketch',
        'add_sketch_comment',
        'reply_to_sketch_comment',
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
        'list_files',
        'get_file',
        'get_library',
        'edit_library',
        'get_repo_comments',
        'add_repo_comment',
        'list_tiles',
        'get_tile',
        'set_tile',
        'edit_tile',
        'remove_tile',
        'set_tile_recipe',
      ],
    ],
    [
      { MORVEX_TASK: 'c1', MORVEX_NOTES: 'actions/a.notes.md' },
      [
        'complete',
        'reply',
        'list_tasks',
        'get_task',
        'selected_task',
        'create_task',
        'set_task_fields',
        'list_documents',
        'get_document',
        'add_note',
        'list_sketches',
        'get_sketch',
        'list_pages',
        'get_page',
        'list_files',
        'get_file',
      ],
    ],
    [{ MORVEX_ROLE: 'action' }, []],
    [
      { MORVEX_ROLE: 'action', MORVEX_TASK: 'c1', MORVEX_NOTES: 'actions/a.notes.md' },
      [
        'get_task',
        'list_sketches',
        'get_sketch',
        'set_sketch',
        'edit_sketch',
        'list_pages',
        'get_page',
        'set_page',
        'edit_page',
        'get_diff',
        'add_review_comment',
        'resolve_review_comment',
        'submit_review',
        'run_in_window',
        'set_task_fields',
        'set_task_links',
        'decide',
        'fail',
        'remember',
      ],
    ],
  ];
  for (const [env, names] of roles) {
    const client = await connect({ MORVEX_PROJECT: project, ...env });
    try {
      assert.deepEqual(client.getServerVersion(), { name: 'morvex', version: '1' });
      assert.deepEqual(client.getServerCapabilities(), { tools: {} });
      const { tools } = await client.listTools();
      assert.deepEqual(
        tools.map((t) => t.name),
        names,
        JSON.stringify(env),
      );
      for (const tool of tools) {
        assert.equal(tool.inputSchema.type, 'object');
        assert.deepEqual(tool._meta, env.MORVEX_ROLE === 'action' ? { 'anthropic/alwaysLoad': true } : undefined);
      }
    } finally {
      await client.close();
    }
  }
});

test('calls a tool and reads its error results', async () => {
  const project = mkdtempSync(join(tmpdir(), 'morvex-sdk-'));
  const client = await connect({ MORVEX_ROLE: 'action', MORVEX_PROJECT: project, MORVEX_NOTES: 'dashboard/sales.notes.md' });
  try {
    const saved = await client.callTool({ name: 'remember', arguments: { notes: 'Region: EU\n' } });
    assert.equal(saved.isError, undefined);
    const content = saved.content as { type: string; text: string }[];
    assert.deepEqual(JSON.parse(content[0]!.text), {
      saved: 10,
      note: 'Saved. The next run starts with these notes, and they replace what was kept before.',
    });
    assert.equal(readFileSync(join(project, 'dashboard', 'sales.notes.md'), 'utf8'), 'Region: EU\n');

    const refused = await client.callTool({ name: 'remember', arguments: { notes: 'x', extra: 1 } });
    assert.equal(refused.isError, true);
    assert.deepEqual(refused.content, [{ type: 'text', text: 'unknown field `extra`, expected `notes`' }]);
  } finally {
    await client.close();
  }
});

test('where the server deliberately differs from the base protocol', async () => {
  const client = await connect({ MORVEX_ROLE: 'assistant' });
  try {
    // An unknown tool is a tool result marked as an error, not a JSON-RPC error.
    const unknown = await client.callTool({ name: 'remember', arguments: { notes: 'x' } });
    assert.equal(unknown.isError, true);
    assert.deepEqual(unknown.content, [{ type: 'text', text: 'No such tool.' }]);

    // "ping" is not answered with an empty result: every method but the three tool methods is unknown.
    await assert.rejects(client.ping(), (e: unknown) => {
      assert.ok(e instanceof McpError);
      assert.equal(e.code, ErrorCode.MethodNotFound);
      assert.match(e.message, /Unknown method ping/);
      return true;
    });
  } finally {
    await client.close();
  }
});

test('card tools through the client: list, file, read back', async () => {
  const project = mkdtempSync(join(tmpdir(), 'morvex-sdk-'));
  mkdirSync(join(project, 'events'));
  writeFileSync(join(project, 'project.json'), JSON.stringify({ repos: [{ name: 'web' }, { name: 'docs', readOnly: true }] }));
  writeFileSync(
    join(project, 'board.json'),
    JSON.stringify({ version: 2, tasks: [{ id: 'c0000001', title: 'Checkout', body: 'Make it fast', column: 'development', repos: ['web'] }] }),
  );
  const client = await connect({ MORVEX_PROJECT: project, MORVEX_TASK: 'c0000001' });
  try {
    const text = (r: Awaited<ReturnType<typeof client.callTool>>) => (r.content as { type: string; text: string }[])[0]!.text;
    const listed = JSON.parse(text(await client.callTool({ name: 'list_tasks', arguments: { column: ['development'] } })));
    assert.equal(listed.count, 1);
    assert.equal(listed.tasks[0].attention, false);

    const filed = JSON.parse(text(await client.callTool({ name: 'create_task', arguments: { title: 'Cache', body: 'Found while at it.' } })));
    assert.match(filed.id, /^[0-9a-f]{8}$/);
    const line = JSON.parse(readFileSync(join(project, 'events', 'c0000001.jsonl'), 'utf8'));
    assert.deepEqual(line.morvex.repos, ['web']);

    const own = JSON.parse(text(await client.callTool({ name: 'get_task', arguments: {} })));
    assert.equal(own.body, 'Make it fast');
    const early = await client.callTool({ name: 'get_task', arguments: { id: filed.id } });
    assert.equal(early.isError, true);
    assert.match(text(early), /It was filed to the log\. The board has not read it yet\./);
  } finally {
    await client.close();
  }
});
