// Drives morvex-ctl, the headless host of the command table, from Node tests.
import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { join } from 'node:path';
import type { FileText, InvokeOptions } from '../../web/base/host';

import { TEST_LOG_KEY } from './logKey';

const buildDir = process.env.MORVEX_BUILD ?? join(process.cwd(), 'build');

/** An event or channel message morvex-ctl forwarded. */
export type Line = { event: string; payload: unknown } | { channel: number; message: unknown };

/** One morvex-ctl process; `call` answers the result or rejects with the command's sentence. */
export class Ctl {
  readonly proc: ChildProcessWithoutNullStreams;
  readonly lines: Line[] = [];
  stderr = '';
  private next = 1;
  private pending = new Map<number, { resolve: (v: unknown) => void; reject: (e: Error) => void }>();
  private waiters: (() => void)[] = [];
  private strays: ((line: Record<string, unknown>) => void)[] = [];
  private subscribers = new Map<string, Set<(payload: unknown) => void>>();
  private channels = new Map<number, (message: unknown) => void>();
  private nextChannel = 1_000_000;
  private closed = false;
  private spare: Buffer | null = null;

  constructor(env: NodeJS.ProcessEnv = process.env, args: string[] = []) {
    // The tests' key of the assistant's log, unless the test names its own.
    this.proc = spawn(join(buildDir, 'morvex-ctl'), args, { env: { MORVEX_TEST_LOG_KEY: TEST_LOG_KEY, ...env }, stdio: ['pipe', 'pipe', 'pipe'] });
    this.proc.stderr.on('data', (d: Buffer) => (this.stderr += d.toString()));
    // A host that went away fails the writes on its pipe: its calls are rejected below, never thrown after the
    // test ended.
    this.proc.stdin.on('error', () => {});
    // 'close' comes after the last answer was read.
    this.proc.on('close', (code, signal) => {
      for (const [, p] of this.pending) p.reject(new Error(`morvex-ctl ended (${signal ?? `exit code ${code}`}) before it answered`));
      this.pending.clear();
    });
    // Lines are cut from the bytes and decoded once each: a reader that rescans what it holds per chunk costs more than
    // the call itself on an answer of megabytes (a listing of 100,000 paths). An answer line with "raw" is followed by
    // those texts' bytes, each put back into its "ok" record before the answer is handed on.
    let held: Buffer[] = [];
    const onLine = (line: Record<string, unknown>) => {
      if ('id' in line) {
        const p = this.pending.get(line.id as number);
        this.pending.delete(line.id as number);
        if (!p) this.strays.shift()?.(line);
        else if ('error' in line) p.reject(new Error(line.error as string));
        else p.resolve(line.ok);
      } else {
        this.lines.push(line as Line);
        if ('event' in line) for (const h of [...(this.subscribers.get(line.event as string) ?? [])]) h(line.payload);
        if ('channel' in line) this.channels.get(line.channel as number)?.(line.message);
        for (const w of this.waiters.splice(0)) w();
      }
    };
    let raw: { line: Record<string, unknown>; texts: [string, number][]; held: Buffer[]; need: number } | null = null;
    const nextText = () => {
      while (raw && raw.need === 0) {
        const [name] = raw.texts.shift()!;
        const bytes = raw.held.length === 1 ? raw.held[0]! : Buffer.concat(raw.held);
        (raw.line.ok as Record<string, unknown>)[name] = bytes.toString('utf8');
        raw.held = [];
        if (raw.texts.length > 0) raw.need = raw.texts[0]![1];
        else {
          const line = raw.line;
          raw = null;
          onLine(line);
        }
      }
    };
    this.proc.stdout.on('data', (chunk: Buffer) => {
      let from = 0;
      while (from < chunk.length) {
        if (raw) {
          const end = Math.min(chunk.length, from + raw.need);
          raw.held.push(chunk.subarray(from, end));
          raw.need -= end - from;
          from = end;
          nextText();
          continue;
        }
        const nl = chunk.indexOf(10, from);
        if (nl < 0) {
          held.push(chunk.subarray(from));
          break;
        }
        held.push(chunk.subarray(from, nl));
        const bytes = held.length === 1 ? held[0]! : Buffer.concat(held);
        held = [];
        from = nl + 1;
        const line = JSON.parse(bytes.toString('utf8')) as Record<string, unknown>;
        const texts = Object.entries((line.raw ?? {}) as Record<string, number>);
        delete line.raw;
        if (texts.length === 0) onLine(line);
        else {
          raw = { line, texts, held: [], need: texts[0]![1] };
          nextText();
        }
      }
    });
  }

  /**
   * A call made after `close` is never answered, as in a window whose host has gone: the engine's late work (a
   * timer that fired as the test ended) stops where it stands.
   */
  call<T = unknown>(cmd: string, args: Record<string, unknown> = {}, window?: string, options: InvokeOptions = {}): Promise<T> {
    if (this.closed) return new Promise<T>(() => {});
    const id = this.next++;
    return new Promise<T>((resolve, reject) => {
      this.pending.set(id, { resolve: resolve as (v: unknown) => void, reject });
      const raw = options.raw?.length ? { raw: options.raw } : {};
      this.proc.stdin.write(JSON.stringify({ id, cmd, args, ...(window ? { window } : {}), ...raw }) + '\n');
    });
  }

  /**
   * `call` with the text argument `key` sent raw after the request instead of escaped inside it, as the page sends
   * it: a long text costs its UTF-8 bytes only (a lone surrogate arrives as U+FFFD).
   */
  callWithBody<T = unknown>(cmd: string, args: Record<string, unknown>, key: string, text: FileText): Promise<T> {
    if (this.closed) return new Promise<T>(() => {});
    const id = this.next++;
    // Encoded into one buffer kept for the next body once the pipe has taken it: a fresh buffer of megabytes per
    // write costs more in new memory than the encoding itself. Pieces go in one after another, never joined. The
    // buffer has room for the most bytes the text can take (three per UTF-16 unit), so no pass counts them first:
    // a board's thousand pieces cost as many calls again.
    const pieces = typeof text === 'string' ? [text] : text;
    let most = 0;
    for (const piece of pieces) most += piece.length * 3;
    const buffer = this.spare && this.spare.length >= most ? this.spare : Buffer.allocUnsafe(most);
    this.spare = null;
    let bytes = 0;
    for (const piece of pieces) bytes += buffer.write(piece, bytes, 'utf8');
    return new Promise<T>((resolve, reject) => {
      this.pending.set(id, { resolve: resolve as (v: unknown) => void, reject });
      this.proc.stdin.write(JSON.stringify({ id, cmd, args, body: key, bytes }) + '\n');
      this.proc.stdin.write(buffer.subarray(0, bytes), () => (this.spare = buffer));
    });
  }

  /** Writes `text` as one raw line and resolves the next answer that matches no call of `call`. */
  raw(text: string): Promise<Record<string, unknown>> {
    if (this.closed) return new Promise(() => {});
    return new Promise((resolve) => {
      this.strays.push(resolve);
      this.proc.stdin.write(text + '\n');
    });
  }

  /** Calls `handler` with the payload of every later event called `name`; answers the unsubscriber. */
  subscribe(name: string, handler: (payload: unknown) => void): () => void {
    const set = this.subscribers.get(name) ?? new Set();
    this.subscribers.set(name, set);
    set.add(handler);
    return () => set.delete(handler);
  }

  /** A channel to pass as `{"$channel": id}`; its messages go to `handler` until it is closed. */
  openChannel(handler: (message: unknown) => void): { id: number; close: () => void } {
    const id = this.nextChannel++;
    this.channels.set(id, handler);
    return { id, close: () => void this.channels.delete(id) };
  }

  /** Resolves once a forwarded line matches `probe`. */
  async line(probe: (l: Line) => boolean): Promise<Line> {
    for (;;) {
      const found = this.lines.find(probe);
      if (found) return found;
      await new Promise<void>((r) => this.waiters.push(r));
    }
  }

  /** Closes stdin and waits for the exit status. */
  close(): Promise<number | null> {
    const exited = new Promise<number | null>((r) => this.proc.on('exit', (code) => r(code)));
    this.closed = true;
    this.proc.stdin.end();
    return this.proc.exitCode !== null ? Promise.resolve(this.proc.exitCode) : exited;
  }
}
