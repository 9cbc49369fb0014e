// The app killed (kill -9, the page and its native host together) while it adds files to the Library or applies the
// assistant's replies, then started again: no file shows torn or empty, the next start leaves no hidden copy, and no
// reply is written twice. The app's side runs in a child process of this file (MVX_CRASH_ROLE) with its own
// morvex-ctl, in a process group of its own that the kill takes whole.
// MVX_CRASH_TRIALS sets the number of trials (bench/library/crash.sh runs many).
import assert from 'node:assert/strict';
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, test } from 'node:test';
import { setHost } from '../../../web/base/host';
import { resolveHome } from '../../../web/base/paths';
import { writeDocumentComment, writeDocumentReply } from '../../../web/library/documentComments';
import { addDroppedFiles, addFilesByPath } from '../../../web/library/uploads';
import { followAssistantLogs, registerLibraryWriter } from '../../../web/proposals/assistantLog';
import { Ctl } from '../../support/ctl';
import { ctlHost } from '../../support/ctl-host';
import { sandbox } from '../../support/sandbox';
import { onNotice } from '../../support/notices';
import { signedText } from '../../support/logKey';

const role = process.env.MVX_CRASH_ROLE;
const TRIALS = Number(process.env.MVX_CRASH_TRIALS ?? 24);
const PROJECT = 'p1';

// ---- The app's side, in the child ----

const quietHost = (ctl: Ctl) => ctlHost(ctl, { kill_session: () => null, list_windows: () => [], kill_window: () => null, asks_queued: () => null });

async function addForever(mode: string, source: string): Promise<never> {
  setHost(quietHost(new Ctl(process.env)));
  await resolveHome();
  const bytes = new Uint8Array(readFileSync(source));
  process.stdout.write('ready\n');
  for (;;) {
    if (mode === 'path') await addFilesByPath(PROJECT, [source], []);
    else await addDroppedFiles(PROJECT, [{ name: 'dropped.bin', size: bytes.length, slice: async (a, b) => bytes.slice(a, b) }], []);
  }
}

async function applyReplies(): Promise<void> {
  setHost(quietHost(new Ctl(process.env)));
  await resolveHome();
  onNotice((n) => void process.stderr.write(`notice: ${n.text}\n`));
  registerLibraryWriter('documentComment', writeDocumentComment);
  registerLibraryWriter('documentReply', writeDocumentReply);
  process.stdout.write('ready\n');
  await followAssistantLogs([PROJECT]);
}

if (role === 'add') void addForever(process.env.MVX_CRASH_MODE!, process.env.MVX_CRASH_SOURCE!);
else if (role === 'reply') void applyReplies();
else tests();

// ---- The trials, in the test ----

function tests(): void {
  const box = sandbox({ prefix: 'mvx-crash-' });
  const self = fileURLToPath(import.meta.url);
  const project = join(box.state, 'projects', PROJECT);
  const children = new Set<ChildProcess>();
  after(() => {
    for (const c of children) if (c.pid && c.exitCode === null && c.signalCode === null) process.kill(-c.pid, 'SIGKILL');
    box.cleanup();
  });

  /** Starts the app's side; answers it once it says it is ready. */
  async function start(env: Record<string, string>): Promise<ChildProcess> {
    const child = spawn(process.execPath, [self], { env: { ...box.env, ...env }, detached: true, stdio: ['ignore', 'pipe', 'inherit'] });
    children.add(child);
    await new Promise<void>((resolve, reject) => {
      let out = '';
      child.stdout!.on('data', (d: Buffer) => {
        out += d.toString();
        if (out.includes('ready\n')) resolve();
      });
      child.once('exit', (code) => reject(new Error(`the app's side ended before it was ready (${code})`)));
    });
    return child;
  }

  /** kill -9 of the child and its morvex-ctl: one process group, the child's own. */
  async function crash(child: ChildProcess): Promise<void> {
    const gone = new Promise((r) => child.once('exit', r));
    process.kill(-child.pid!, 'SIGKILL');
    await gone;
    children.delete(child);
    // The group's morvex-ctl is gone with it once nothing answers to its id.
    for (let i = 0; i < 200; i++) {
      try {
        process.kill(-child.pid!, 0);
      } catch {
        return;
      }
      await new Promise((r) => setTimeout(r, 10));
    }
  }

  const pause = (ms: number) => new Promise((r) => setTimeout(r, ms));

  for (const mode of ['path', 'drop'] as const) {
    test(`files added ${mode === 'path' ? 'by "Add files"' : 'by a drop'} are whole or absent after a kill, and the next start leaves no hidden copy`, async () => {
      const files = join(project, 'files');
      rmSync(files, { recursive: true, force: true });
      mkdirSync(files, { recursive: true });
      // Big enough that a kill lands inside the copy; drops go in pieces of 4 MiB.
      const source = join(box.state, `source-${mode}.bin`);
      const bytes = Buffer.alloc(9 * 1048576 + 5);
      for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 31 + (i >> 12)) & 0xff;
      // A piece that ends in a line feed after one that does not: bytes are appended as they are.
      bytes[4 * 1048576 - 1] = 0x41;
      bytes[8 * 1048576 - 1] = 0x0a;
      writeFileSync(source, bytes);
      let torn = 0;
      let empty = 0;
      let whole = 0;
      for (let t = 0; t < TRIALS; t++) {
        const child = await start({ MVX_CRASH_ROLE: 'add', MVX_CRASH_MODE: mode, MVX_CRASH_SOURCE: source });
        await pause(Math.random() * (mode === 'path' ? 120 : 400));
        await crash(child);
        for (const name of readdirSync(files).filter((n) => !n.startsWith('.'))) {
          const got = readFileSync(join(files, name));
          if (got.length === 0) empty++;
          else if (!got.equals(bytes)) torn++;
          else whole++;
          rmSync(join(files, name));
        }
      }
      const hidden = readdirSync(files).filter((n) => n.startsWith('.adding-')).length;
      // The next start: the app's sweep, as morvex-ctl runs it when asked.
      const next = new Ctl({ ...box.env, MORVEX_CTL_SWEEP: '1' });
      await next.call('machine_os', {}).catch(() => undefined);
      await next.close();
      const left = readdirSync(files);
      console.log(
        `# ${mode}: ${TRIALS} kills, ${whole} whole, ${torn} torn, ${empty} empty, ${hidden} hidden copies before the next start, ${left.length} after`,
      );
      assert.deepEqual({ torn, empty, left }, { torn: 0, empty: 0, left: [] });
    });
  }

  test("the assistant's replies are written once however the app is killed while it applies them", async () => {
    const log = join(project, 'events', 'assistant.jsonl');
    const comments = join(project, 'docs', 'comments', 'plan.json');
    mkdirSync(join(project, 'events'), { recursive: true });
    mkdirSync(join(project, 'docs', 'comments'), { recursive: true });
    writeFileSync(join(project, 'project.json'), JSON.stringify({ name: 'Alpha', repos: [] }));
    writeFileSync(join(project, 'docs', 'plan.md'), '# Plan\n');
    // Replies as the MCP server writes them: each line with an id of its own.
    const replies = 6;
    const lines = Array.from({ length: replies }, (_, i) =>
      signedText({
        at: 1700000000 + i,
        morvex: { type: 'documentReply', id: `0000000${i}`, comment: 'abcd0001', document: 'plan', body: `reply ${i}` },
      }),
    );
    const board = (consumed: number) =>
      JSON.stringify({ version: 2, tasks: [], assistant: { consumedEvents: consumed, tabs: [{ id: '1' }] } }, null, 2) + '\n';
    const consumed = () =>
      Number((JSON.parse(readFileSync(join(project, 'board.json'), 'utf8')) as { assistant: { consumedEvents: number } }).assistant.consumedEvents);
    const bodies = () =>
      ((JSON.parse(readFileSync(comments, 'utf8')) as { comments: { replies: { body: string }[] }[] }).comments[0]?.replies ?? []).map((r) => r.body);
    let twice = 0;
    let cut = 0;
    for (let t = 0; t < TRIALS; t++) {
      writeFileSync(log, lines.join('\n') + '\n');
      writeFileSync(join(project, 'board.json'), board(0));
      writeFileSync(
        comments,
        JSON.stringify({ comments: [{ id: 'abcd0001', at: 1, from: 'you', anchor: { kind: 'document' }, body: 'Why?', replies: [] }] }, null, 2) +
          '\n',
      );
      const first = await start({ MVX_CRASH_ROLE: 'reply' });
      await pause(Math.random() * 250);
      await crash(first);
      if (bodies().length > consumed()) cut++;
      // The next start reads on from the count it stored and applies what is left.
      const second = await start({ MVX_CRASH_ROLE: 'reply' });
      for (const end = Date.now() + 30000; consumed() < replies; await pause(20))
        if (Date.now() > end) throw new Error(`the log was not applied: ${consumed()}`);
      await crash(second);
      const got = bodies();
      if (got.length !== new Set(got).size) twice++;
      assert.deepEqual(
        [...new Set(got)],
        lines.map((_, i) => `reply ${i}`),
      );
    }
    console.log(`# replies: ${TRIALS} kills, ${cut} between a reply's write and the count, ${twice} written twice`);
    assert.equal(twice, 0);
    assert.ok(existsSync(comments));
  });
}
