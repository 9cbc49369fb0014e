// The stand-in StatusNotifier watcher (tests/support/fake_tray_watcher.py) on a test's bus: reads the tray menu's
// layout over dbusmenu and clicks its items, as a panel would.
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

/** The stand-in watcher: one JSON line per request. */
export class Watcher {
  private proc: ChildProcessWithoutNullStreams;
  private answers: ((v: Record<string, unknown>) => void)[] = [];
  ready: Promise<void>;

  constructor(env: NodeJS.ProcessEnv) {
    this.proc = spawn('/usr/bin/python3', [join(process.cwd(), 'tests/support/fake_tray_watcher.py')], { env });
    let stderr = '';
    this.proc.stderr.on('data', (d: Buffer) => (stderr += d.toString()));
    let readyNow: () => void;
    this.ready = new Promise((r) => (readyNow = r));
    createInterface({ input: this.proc.stdout }).on('line', (line) => {
      const v = JSON.parse(line) as Record<string, unknown>;
      if (v.ready) readyNow();
      else this.answers.shift()?.(v);
    });
    this.proc.on('exit', () => {
      if (stderr) console.error(stderr);
    });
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

