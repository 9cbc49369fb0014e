// The world an end-to-end walk runs in: an isolated user whose login shell puts the fake Claude Code first
// on PATH, a real repository with a local bare origin, the real app driven through WebKitWebDriver, and a
// check that nothing it started is left running.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, readlinkSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';

import { buildDir, sandbox, type Sandbox } from '../support/desktop';
import { driveApp, until, type Driver } from '../support/webdriver';
import { jsonLines } from '../support/lines';

export const FAKES = resolve('tests/support/fake-agents');

export interface Card {
  id: string;
  title: string;
  column: string;
  [key: string]: unknown;
}

export class World {
  box: Sandbox = sandbox();
  repo = join(this.box.dir, 'code', 'shop');
  origin = join(this.box.dir, 'origin.git');
  fakeOut = join(this.box.dir, 'fake-out');
  gate = join(this.box.dir, 'gate');
  env: NodeJS.ProcessEnv;
  app?: { driver: Driver; stop(): Promise<void> };

  /** `gated`: the fake holds before `complete` until `openGate`. */
  constructor(desktop: { display: string; bus: string }, opts: { gated?: boolean } = {}) {
    const home = this.box.env.HOME!;
    // The app takes its PATH from the login shell: only that shell knows where the fake is.
    writeFileSync(join(home, '.bash_profile'), `export PATH='${FAKES}':"$PATH"\n`);
    writeFileSync(join(home, '.gitconfig'), '[user]\n\tname = Walker\n\temail = walker@example.com\n[init]\n\tdefaultBranch = main\n');
    // Claude Code's first-run setup is done; no folder is trusted yet.
    writeFileSync(join(home, '.claude.json'), JSON.stringify({ hasCompletedOnboarding: true }));
    const inherited = (process.env.PATH ?? '').split(':').filter((p) => resolve(p) !== FAKES && !existsSync(join(p, 'claude')));
    this.env = {
      ...this.box.env,
      SHELL: '/bin/bash',
      PATH: inherited.join(':'),
      DISPLAY: desktop.display,
      DBUS_SESSION_BUS_ADDRESS: desktop.bus,
      FAKE_OUT: this.fakeOut,
      GIT_CONFIG_NOSYSTEM: '1',
    };
    for (const k of ['FAKE_RUN', 'FAKE_EXIT', 'FAKE_CLAUDE_MODE', 'FAKE_CLAUDE_GATE', 'TMUX', 'ANTHROPIC_API_KEY']) delete this.env[k];
    if (opts.gated) this.env.FAKE_CLAUDE_GATE = this.gate;

    mkdirSync(this.repo, { recursive: true });
    const env = { ...this.env, PATH: process.env.PATH };
    const run = (dir: string, ...args: string[]) => {
      const r = spawnSync('git', ['-C', dir, ...args], { encoding: 'utf8', env });
      assert.equal(r.status, 0, r.stderr);
    };
    run(this.box.dir, 'init', '-q', '--bare', '-b', 'main', this.origin);
    run(this.repo, 'init', '-q', '-b', 'main');
    writeFileSync(join(this.repo, 'README.md'), '# Shop\n');
    run(this.repo, 'add', 'README.md');
    run(this.repo, 'commit', '-q', '-m', 'first');
    run(this.repo, 'remote', 'add', 'origin', this.origin);
    run(this.repo, 'push', '-q', '-u', 'origin', 'main');
  }

  openGate(): void {
    writeFileSync(this.gate, '');
  }

  get driver(): Driver {
    assert.ok(this.app, 'the app is not running');
    return this.app.driver;
  }

  async start(): Promise<Driver> {
    this.app = await driveApp(this.env);
    return this.app.driver;
  }

  /** The app's own process (not WebKit's helpers), found by the state root in its environment. */
  appPids(): number[] {
    const exe = join(buildDir, 'morvex');
    return this.processes().filter((p) => p.exe === exe && !p.args.includes('--mcp')).map((p) => p.pid);
  }

  /** Ends the app as a crash would: SIGKILL, no quit flow. */
  async crash(): Promise<void> {
    const pids = this.appPids();
    assert.equal(pids.length, 1, `one app process, found ${pids.length}`);
    process.kill(pids[0]!, 'SIGKILL');
    await until(async () => this.appPids().length === 0, 'the app gone');
    await this.app?.stop();
    this.app = undefined;
  }

  /** Every process that runs with this world's state root in its environment. */
  processes(): { pid: number; exe: string; args: string }[] {
    const mark = `MORVEX_HOME=${this.box.state}\0`;
    const found = [];
    for (const name of readdirSync('/proc')) {
      if (!/^\d+$/.test(name) || Number(name) === process.pid) continue;
      try {
        if (!readFileSync(`/proc/${name}/environ`, 'latin1').includes(mark)) continue;
        const args = readFileSync(`/proc/${name}/cmdline`, 'utf8').split('\0').join(' ');
        let exe = '';
        try {
          exe = readlinkSync(`/proc/${name}/exe`);
        } catch {}
        found.push({ pid: Number(name), exe, args });
      } catch {
        // gone meanwhile, or not ours to read
      }
    }
    return found;
  }

  tmux(...args: string[]) {
    return spawnSync(join(buildDir, 'morvex-tmux'), ['-L', 'morvex', ...args], { env: this.env, encoding: 'utf8' });
  }

  /** What a card's agent pane shows now. */
  pane(card: string): string {
    return this.tmux('capture-pane', '-p', '-t', `morvex-${card}:0`).stdout;
  }

  /** Stops the app and its tmux server, then waits until no process of this world is left. */
  async stop(): Promise<void> {
    await this.app?.stop();
    this.app = undefined;
    await until(async () => this.appPids().length === 0, 'the app to exit', 30000).catch(() => {
      for (const pid of this.appPids()) process.kill(pid, 'SIGKILL');
    });
    this.tmux('kill-server');
    const left = await until(async () => this.processes().length === 0, 'every process of the walk to end', 30000).then(
      () => [],
      () => this.processes(),
    );
    for (const p of left) {
      try {
        process.kill(p.pid, 'SIGKILL');
      } catch {}
    }
    this.box.cleanup();
    assert.deepEqual(left.map((p) => p.args), [], 'processes left behind');
  }

  // ---- The project's files, as the app wrote them ----

  projectFolder(): string {
    const root = join(this.box.state, 'projects');
    const ids = existsSync(root) ? readdirSync(root) : [];
    assert.equal(ids.length, 1, `one project, found ${ids.join(', ')}`);
    return join(root, ids[0]!);
  }

  board(): { tasks: Card[]; [key: string]: unknown } {
    return JSON.parse(readFileSync(join(this.projectFolder(), 'board.json'), 'utf8'));
  }

  card(match: (c: Card) => boolean): Card | undefined {
    try {
      return this.board().tasks.find(match);
    } catch {
      return undefined;
    }
  }

  log(card: string): any[] {
    const path = join(this.projectFolder(), 'events', `${card}.jsonl`);
    if (!existsSync(path)) return [];
    return readFileSync(path, 'utf8')
      .split('\n')
      .filter(Boolean)
      .flatMap((l) => {
        try {
          return [JSON.parse(l)];
        } catch {
          return [];
        }
      });
  }

  /** A variable of the environment the fake's last card session ran with. */
  recordedEnv(name: string): string | undefined {
    const path = join(this.fakeOut, 'env');
    if (!existsSync(path)) return undefined;
    const entry = readFileSync(path, 'utf8').split('\0').find((e) => e.startsWith(`${name}=`));
    return entry?.slice(name.length + 1);
  }

  /** What the fake wrote in its journal (one object a line). */
  journal(): any[] {
    return jsonLines(join(this.fakeOut, 'claude.jsonl'));
  }
}

/** Runs a script in the page and answers its value. */
export const page = <T>(driver: Driver, script: string, ...args: unknown[]) => driver.run<T>(script, ...args);

