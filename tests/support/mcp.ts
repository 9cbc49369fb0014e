// Drives a real `morvex --mcp` over stdin/stdout from Node tests, and plays the app's side of
// proposals: it watches an agent's log for "propose" lines and writes answer files as the app does.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, renameSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

import { jsonLines } from './lines';
import { TEST_LOG_KEY } from './logKey';

const buildDir = process.env.MORVEX_BUILD ?? join(process.cwd(), 'build');

/** A tool call's result: the error flag and the first text item. */
export type ToolAnswer = { isError: boolean; text: string };

/** One item of a tool result's content: text, or an image in Base64. */
export type ContentItem = { type: 'text'; text: string } | { type: 'image'; data: string; mimeType: string };

/** One tool's entry of tools/list. */
export type ToolEntry = { name: string; description: string; inputSchema: { type: string; properties: Record<string, any>; required?: string[] } };

/**
 * One `morvex --mcp` for the project folder `dir`; requests go one at a time. The assistant's server holds the tests'
 * log key, as the app hands the assistant its run's key (an empty MORVEX_LOG_KEY: none).
 */
export function mcpServer(dir: string, env: Record<string, string> = { MORVEX_ROLE: 'assistant' }) {
  const key = env.MORVEX_ROLE === 'assistant' ? { MORVEX_LOG_KEY: TEST_LOG_KEY } : {};
  const child = spawn(join(buildDir, 'morvex'), ['--mcp'], {
    env: { ...process.env, MORVEX_PROJECT: dir, ...key, ...env },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const lines = createInterface({ input: child.stdout! })[Symbol.asyncIterator]();
  let next = 1;
  async function request(method: string, params: unknown) {
    const id = next++;
    child.stdin!.write(JSON.stringify({ jsonrpc: '2.0', id, method, params }) + '\n');
    const line = await lines.next();
    assert.ok(!line.done, 'the server ended before answering');
    const response = JSON.parse(line.value as string);
    assert.equal(response.id, id);
    return response.result;
  }
  return {
    async call(name: string, args?: unknown): Promise<ToolAnswer> {
      const result = (await request('tools/call', args === undefined ? { name } : { name, arguments: args })) as {
        isError?: boolean;
        content: { type: string; text: string }[];
      };
      return { isError: result.isError === true, text: result.content[0]!.text };
    },
    /** Every content item of a call's result, with the error flag. */
    async content(name: string, args?: unknown): Promise<{ isError: boolean; items: ContentItem[] }> {
      const result = (await request('tools/call', args === undefined ? { name } : { name, arguments: args })) as {
        isError?: boolean;
        content: ContentItem[];
      };
      return { isError: result.isError === true, items: result.content };
    },
    /** The server's process id, to read its memory from /proc. */
    pid: child.pid!,
    async tools(): Promise<ToolEntry[]> {
      return ((await request('tools/list', {})) as { tools: ToolEntry[] }).tools;
    },
    async close() {
      child.stdin!.end();
      if (child.exitCode === null) await new Promise((done) => child.on('close', done));
    },
  };
}

/** The lines of an agent's log (`events/<name>.jsonl`), parsed; none when it does not exist. */
export const logLines = (dir: string, name = 'assistant'): any[] => jsonLines(join(dir, 'events', `${name}.jsonl`));

/** A proposal line's `morvex` record. */
export type Proposal = { type: string; id: string; tool: string; args: any; summary?: string };

/** The proposal filed after the first `seen` lines of the log, waiting for it to appear. */
export async function nextProposal(dir: string, seen: number, name = 'assistant'): Promise<Proposal> {
  const deadline = Date.now() + 30000;
  for (;;) {
    const lines = logLines(dir, name);
    if (lines.length > seen) return lines[seen].morvex as Proposal;
    assert.ok(Date.now() < deadline, `no proposal after line ${seen} within 30 s`);
    await new Promise((r) => setTimeout(r, 10));
  }
}

/** Answers proposal `id` the way the app does: a part file renamed into place. */
export function answer(dir: string, id: string, body: unknown) {
  mkdirSync(join(dir, 'answers'), { recursive: true });
  const part = join(dir, 'answers', `${id}.json.part`);
  writeFileSync(part, JSON.stringify(body));
  renameSync(part, join(dir, 'answers', `${id}.json`));
}

/** Answers every proposal filed on the log from now on with `body` until stopped; answers
 * {"status": "asked"} by default, which leaves each proposal open without the 2 s wait. */
export function answerAll(dir: string, body: unknown = { status: 'asked' }, name = 'assistant') {
  let seen = logLines(dir, name).length;
  let running = true;
  const loop = (async () => {
    while (running) {
      const lines = logLines(dir, name);
      for (; seen < lines.length; seen++) {
        const line = lines[seen].morvex as Proposal;
        if (line?.type === 'propose') answer(dir, line.id, body);
      }
      await new Promise((r) => setTimeout(r, 10));
    }
  })();
  return async () => {
    running = false;
    await loop;
  };
}
