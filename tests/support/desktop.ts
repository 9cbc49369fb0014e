// Starts the desktop app under a private Xvfb (and D-Bus session) for GUI tests.
import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before } from 'node:test';
import { budget } from './budget';
import { sandbox as userSandbox, type Sandbox } from './sandbox';

export const buildDir = process.env.MORVEX_BUILD ?? join(process.cwd(), 'build');

export type { Sandbox } from './sandbox';

/** One isolated user for the app. */
export function sandbox(): Sandbox {
  return userSandbox({ prefix: 'morvex-gui-', env: { NO_AT_BRIDGE: '1' } });
}

/** Polls `probe` until it returns a value or the time runs out: `ms` on an idle machine, stretched by how busy it is. */
export async function waitFor<T>(probe: () => T | undefined | null | false, ms = 20000, what = 'condition'): Promise<T> {
  const end = Date.now() + budget(ms);
  for (;;) {
    const v = probe();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

/** A private X server; `display` is ":<n>". */
export class Xvfb {
  private proc?: ChildProcess;
  display = '';

  async start(): Promise<void> {
    this.proc = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'], {
      stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
    });
    const fd = this.proc.stdio[3] as NodeJS.ReadableStream;
    let got = '';
    fd.on('data', (d: Buffer) => (got += d.toString()));
    await waitFor(() => got.includes('\n'), 10000, 'Xvfb');
    this.display = ':' + got.trim();
  }

  stop(): void {
    this.proc?.kill('SIGTERM');
  }
}

/** A private D-Bus session bus; `address` goes into DBUS_SESSION_BUS_ADDRESS. */
export class SessionBus {
  private proc?: ChildProcess;
  address = '';

  async start(): Promise<void> {
    this.proc = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
    let got = '';
    this.proc.stdout!.on('data', (d: Buffer) => (got += d.toString()));
    await waitFor(() => got.includes('\n'), 10000, 'dbus-daemon');
    this.address = got.trim();
  }

  stop(): void {
    this.proc?.kill('SIGTERM');
  }
}

/** One run of the app. */
export class App {
  proc: ChildProcess;
  stderr = '';
  exited: Promise<number | null>;

  constructor(env: NodeJS.ProcessEnv, args: string[] = []) {
    this.proc = spawn(join(buildDir, 'morvex'), args, { env, stdio: ['ignore', 'ignore', 'pipe'] });
    this.proc.stderr!.on('data', (d: Buffer) => (this.stderr += d.toString()));
    this.exited = new Promise((r) => this.proc.on('exit', (code) => r(code)));
  }

  /** Waits for `probe` while this app runs. An app that ends first, or a wait that times out, fails with the app's
   * status and the end of its stderr, so a failed start says why. */
  async until<T>(probe: () => T | undefined | null | false, ms: number, what: string): Promise<T> {
    const ended = () => this.proc.exitCode !== null || this.proc.signalCode !== null;
    try {
      return await waitFor(
        () => {
          const v = probe();
          if (v || !ended()) return v;
          throw new Error(`the app ended (${this.proc.exitCode ?? this.proc.signalCode}) before ${what}`);
        },
        ms,
        what,
      );
    } catch (e) {
      const state = ended() ? `ended (${this.proc.exitCode ?? this.proc.signalCode})` : 'running';
      throw new Error(`${(e as Error).message}; the app is ${state}; its stderr ends:\n${this.stderr.slice(-3000)}`);
    }
  }

  async stop(): Promise<void> {
    if (this.proc.exitCode === null && this.proc.signalCode === null) {
      this.proc.kill('SIGTERM');
      await this.exited;
    }
  }
}

/** Reads a self-test result file once it exists. */
export function readJson(path: string): unknown {
  return existsSync(path) ? JSON.parse(readFileSync(path, 'utf8')) : undefined;
}

/** Top-level windows named `title` (in any letter case: the frame renames "morvex" to "Morvex") on the display, with their inner sizes. */
export function windowsNamed(display: string, title: string): { id: string; width: number; height: number }[] {
  const r = spawnSync('xwininfo', ['-root', '-tree'], { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' });
  const found = [];
  for (const line of r.stdout.split('\n')) {
    const m = line.match(/^\s+(0x[0-9a-f]+) "(.*)": \(.*\)\s+(\d+)x(\d+)\+/);
    if (m && m[2]!.toLowerCase() === title.toLowerCase()) found.push({ id: m[1]!, width: Number(m[3]), height: Number(m[4]) });
  }
  return found;
}

/** A private X server and session bus for one test file: started before its tests, stopped after. */
export function privateDesktop(): { x: Xvfb; bus: SessionBus } {
  const x = new Xvfb();
  const bus = new SessionBus();
  before(async () => {
    await x.start();
    await bus.start();
  });
  after(() => {
    bus.stop();
    x.stop();
  });
  return { x, bus };
}
