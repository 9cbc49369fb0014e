// The stand-in StatusNotifier watcher (tests/support/fake_tray_watcher.py) on a test's bus: reads the tray menu's
// layout over dbusmenu and clicks its items, as a panel would, and announces each item that registers.
import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

export interface MenuItem {
  id: number;
  label: string;
  type: string;
  enabled: boolean;
  toggle: string;
  checked: boolean;
  shortcut: string[][];
}
export interface Layout {
  title: string;
  icon: { themePath: string; name: string };
  items: MenuItem[];
  error?: string;
}

/** The stand-in watcher: one JSON line per request, and one per item that registers. */
export class Watcher {
  private proc: ChildProcessWithoutNullStreams;
  private answers: ((v: Record<string, unknown>) => void)[] = [];
  private onRegistered: (() => void)[] = [];
  ready: Promise<void>;
  /** How many items have registered so far. */
  registrations = 0;

  constructor(env: NodeJS.ProcessEnv) {
    this.proc = spawn('/usr/bin/python3', [join(process.cwd(), 'tests/support/fake_tray_watcher.py')], { env });
    let stderr = '';
    this.proc.stderr.on('data', (d: Buffer) => (stderr += d.toString()));
    let readyNow: () => void;
    this.ready = new Promise((r) => (readyNow = r));
    createInterface({ input: this.proc.stdout }).on('line', (line) => {
      const v = JSON.parse(line) as Record<string, unknown>;
      if (v.ready) readyNow();
      else if (v.registered !== undefined) {
        this.registrations++;
        for (const fn of this.onRegistered.splice(0)) fn();
      } else this.answers.shift()?.(v);
    });
    this.proc.on('exit', () => {
      if (stderr) console.error(stderr);
    });
  }

  /** Resolves once more than `count` items have registered. */
  async registeredPast(count: number): Promise<void> {
    while (this.registrations <= count) await new Promise<void>((r) => this.onRegistered.push(r));
  }

  private ask(request: object): Promise<Record<string, unknown>> {
    return new Promise((r) => {
      this.answers.push(r);
      this.proc.stdin.write(JSON.stringify(request) + '\n');
    });
  }

  async layout(): Promise<Layout> {
    const got = (await this.ask({ cmd: 'layout' })) as unknown as Layout;
    if (got.error) throw new Error(got.error);
    return got;
  }

  async click(label: string): Promise<void> {
    const got = await this.ask({ cmd: 'click', label });
    if (got.error) throw new Error(String(got.error));
  }

  stop(): void {
    this.proc.stdin.end();
    this.proc.kill();
  }
}
