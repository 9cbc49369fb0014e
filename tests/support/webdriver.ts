// WebKitWebDriver sessions on the real app: start it with --automation under a private desktop and
// drive its main window like a browser.
import { spawn, type ChildProcess } from 'node:child_process';
import { readdirSync, readFileSync, readlinkSync } from 'node:fs';
import { join } from 'node:path';

import { budget } from './budget';
import { buildDir, type Sandbox } from './desktop';

/**
 * Polls an async probe until it answers a value; probe errors count as "not yet". `ms` is the wait on an idle
 * machine, stretched by how busy the machine is (see budget.ts): a wait only runs to its end when the test fails
 * anyway, and ends as soon as the state is there.
 */
export async function until<T>(probe: () => Promise<T | undefined | false>, what: string, ms = 30000): Promise<T> {
  const end = Date.now() + budget(ms);
  // Each probe is a round trip through the driver, the app and its page: a long wait asks less often, so the files
  // that wait leave the processor to the ones at work.
  for (let pause = 50; ; pause = Math.min(400, pause * 1.25)) {
    const v = await probe().catch(() => undefined);
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, pause));
  }
}

function readlinkSafe(path: string): string {
  try {
    return readlinkSync(path);
  } catch {
    return '';
  }
}

/** The loopback port the process listens on, once it does. */
function listeningPort(pid: number): number | undefined {
  const inodes = new Set<string>();
  try {
    for (const fd of readdirSync(`/proc/${pid}/fd`)) {
      const m = /^socket:\[(\d+)\]$/.exec(readlinkSafe(`/proc/${pid}/fd/${fd}`));
      if (m) inodes.add(m[1]!);
    }
  } catch {
    return undefined;
  }
  // Fields: slot, local address:port, remote, state (0A listening), …, inode tenth.
  for (const line of readFileSync('/proc/net/tcp', 'utf8').split('\n').slice(1)) {
    const f = line.trim().split(/\s+/);
    if (f[3] === '0A' && inodes.has(f[9]!)) return parseInt(f[1]!.split(':')[1]!, 16);
  }
  return undefined;
}

/**
 * WebKitWebDriver on a port of its own choosing, read back from the socket it listens on: a port picked here and
 * handed over could be taken by a test running beside this one before the driver listens.
 */
export async function startDriver(env: NodeJS.ProcessEnv): Promise<{ proc: ChildProcess; driver: Driver; stderr(): string }> {
  const proc: ChildProcess = spawn('WebKitWebDriver', ['--port=0'], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let tail = '';
  proc.stderr!.on('data', (d: Buffer) => (tail = (tail + d.toString()).slice(-4000)));
  try {
    let port: number | undefined;
    for (const end = Date.now() + budget(30000); !(port = listeningPort(proc.pid!)); await new Promise((r) => setTimeout(r, 50))) {
      if (proc.exitCode !== null || proc.signalCode !== null) throw new Error(`WebKitWebDriver ended: ${tail}`);
      if (Date.now() > end) throw new Error('timed out waiting for WebKitWebDriver to listen');
    }
    const driver = new Driver(`http://127.0.0.1:${port}`);
    await until(() => fetch(`http://127.0.0.1:${port}/status`).then((r) => r.ok), 'WebKitWebDriver');
    return { proc, driver, stderr: () => tail };
  } catch (e) {
    proc.kill('SIGTERM');
    throw e;
  }
}

/** The pids whose parent is `pid`. */
function childrenOf(pid: number): number[] {
  const out: number[] = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      if (Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) === pid) out.push(Number(name));
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

/** Whether the process runs (a zombie does not). */
function running(pid: number): boolean {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3) !== 'Z';
  } catch {
    return false;
  }
}

/** How many animation frames in a row an element's place must hold before a press aims at it. */
const STILL_FRAMES = 3;

/** A WebDriver session over HTTP on loopback. */
export class Driver {
  constructor(
    private base: string,
    public session = '',
  ) {}

  async send(method: string, path: string, body?: unknown): Promise<unknown> {
    const url = this.session ? `${this.base}/session/${this.session}${path}` : `${this.base}${path}`;
    const r = await fetch(url, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const data = (await r.json()) as { value: unknown };
    if (!r.ok) throw new Error(`${method} ${path}: ${JSON.stringify(data.value)}`);
    return data.value;
  }

  async find(css: string): Promise<string> {
    const el = (await this.send('POST', '/element', { using: 'css selector', value: css })) as Record<string, string>;
    return Object.values(el)[0]!;
  }

  async text(css: string): Promise<string> {
    return (await this.send('GET', `/element/${await this.find(css)}/text`)) as string;
  }

  /** The visible text of every element the selector finds, as a person reads it. */
  async texts(css: string): Promise<string[]> {
    const els = (await this.send('POST', '/elements', { using: 'css selector', value: css })) as Record<string, string>[];
    return Promise.all(els.map(async (el) => (await this.send('GET', `/element/${Object.values(el)[0]!}/text`)) as string));
  }

  /**
   * Presses and lets go of the mouse in the middle of an element (or `fromTop` px below its top edge, for one taller
   * than its view), holding the key `holding` (Shift, Control) down while it does: real pointer events, as a person's
   * press makes them. The pointer goes to the element where it is when the press is made, not where it was measured,
   * so a view still settling does not take the click elsewhere.
   */
  async pointerClick(css: string, holding?: string, fromTop?: number): Promise<void> {
    // A person clicks where the element is drawn, once it holds still.
    await this.settled(css);
    const element = { 'element-6066-11e4-a52e-4f735466cecf': await this.find(css) };
    // An element taller than the window has its middle off it: the press goes to a point measured once it held still.
    const at =
      fromTop === undefined
        ? { origin: element, x: 0, y: 0 }
        : await this.run<{ x: number; y: number }>(
            'const r = document.querySelector(arguments[0]).getBoundingClientRect(); return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + arguments[1]) }',
            css,
            fromTop,
          );
    const pointer = {
      type: 'pointer',
      id: 'mouse',
      parameters: { pointerType: 'mouse' },
      actions: [
        { type: 'pause', duration: 0 },
        { type: 'pointerMove', duration: 0, ...at },
        { type: 'pointerDown', button: 0 },
        { type: 'pointerUp', button: 0 },
        { type: 'pause', duration: 0 },
      ],
    };
    const keys = {
      type: 'key',
      id: 'kb',
      actions: [
        { type: 'keyDown', value: holding },
        { type: 'pause', duration: 0 },
        { type: 'pause', duration: 0 },
        { type: 'pause', duration: 0 },
        { type: 'keyUp', value: holding },
      ],
    };
    await this.send('POST', '/actions', { actions: holding ? [keys, pointer] : [pointer] });
    await this.send('DELETE', '/actions');
  }

  /** Holds Shift and clicks the middle of an element. */
  shiftClick(css: string): Promise<void> {
    return this.pointerClick(css, '\uE008');
  }

  /**
   * Scrolls the element into view where it is not, and waits until it shows and its place on the page holds still for
   * STILL_FRAMES animation frames in a row, as a person's eye waits for a view to settle before pressing.
   */
  async settled(css: string): Promise<void> {
    await until(
      () =>
        this.send('POST', '/execute/async', {
          script: `const [css, frames, done] = arguments;
            document.querySelector(css)?.scrollIntoView({ block: 'nearest', inline: 'nearest' });
            const place = () => { const e = document.querySelector(css); if (!e) return null; const r = e.getBoundingClientRect(); return [r.left, r.top, r.width, r.height].join(); };
            let last = place(), same = 0, left = 120;
            const step = () => { const now = place(); same = now !== null && now === last ? same + 1 : 0; last = now;
              if (same >= frames) done(true); else if (--left <= 0) done(false); else requestAnimationFrame(step); };
            requestAnimationFrame(step);`,
          args: [css, STILL_FRAMES],
        }) as Promise<boolean>,
      `${css} to show and hold still`,
    );
  }

  async count(css: string): Promise<number> {
    // A node drawn anew while the handles are made fails the lookup: it is made again.
    for (let tries = 1; ; tries++) {
      try {
        return ((await this.send('POST', '/elements', { using: 'css selector', value: css })) as unknown[]).length;
      } catch (e) {
        if (tries >= 5 || !/stale element reference/.test((e as Error).message)) throw e;
      }
    }
  }

  /**
   * Clicks the element once it holds still. A click another element takes (a notice sliding past) or that the element
   * does not take yet (a notice that has just come lets presses through), or that was drawn anew meanwhile, is tried
   * again for a few seconds; an element that stays covered fails the click.
   */
  async click(css: string): Promise<void> {
    await this.settled(css);
    for (const end = Date.now() + budget(5000); ; await new Promise((r) => setTimeout(r, 100))) {
      try {
        await this.send('POST', `/element/${await this.find(css)}/click`, {});
        return;
      } catch (e) {
        // A node drawn again between the lookup and the click is looked up afresh.
        const held = /element click intercepted|element not interactable|stale element reference/.test((e as Error).message);
        if (held && Date.now() > end) throw new Error(`${(e as Error).message}; over ${css}: ${await this.over(css).catch(() => '?')}`);
        if (!held) throw e;
      }
    }
  }

  /** What a press on the middle of the element would reach instead of it, for a failed click to say. */
  over(css: string): Promise<string> {
    return this.run<string>(
      `const r = document.querySelector(arguments[0]).getBoundingClientRect(); const e = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
       return e ? e.tagName.toLowerCase() + (e.className ? '.' + String(e.className).split(' ').join('.') : '') + ' in ' + (e.closest('[class]')?.parentElement?.className ?? '') : 'nothing';`,
      css,
    );
  }

  /** The handles of the app's windows the session can drive. */
  async windows(): Promise<string[]> {
    return (await this.send('GET', '/window/handles')) as string[];
  }

  /** Makes the window with this handle the one later commands drive. */
  async use(handle: string): Promise<void> {
    await this.send('POST', '/window', { handle });
  }

  /** Types into an element; WebDriver key codes (Shift U+E008, Enter U+E007, release U+E000) work. */
  async type(css: string, text: string): Promise<void> {
    await this.send('POST', `/element/${await this.find(css)}/value`, { text });
  }

  /** Runs a script in the page and answers its value. */
  run<T>(script: string, ...args: unknown[]): Promise<T> {
    return this.send('POST', '/execute/sync', { script, args }) as Promise<T>;
  }

  /** Presses the keys together, as a chord, and lets go of them in reverse order. */
  async press(...keys: string[]): Promise<void> {
    const down = keys.map((value) => ({ type: 'keyDown', value }));
    const up = [...keys].reverse().map((value) => ({ type: 'keyUp', value }));
    await this.send('POST', '/actions', { actions: [{ type: 'key', id: 'kb', actions: [...down, ...up] }] });
  }

  /**
   * Presses on one element and lets go over a point of another (`yFraction` down it), moving in steps as a hand would.
   * The press and the let-go aim at the elements where they are drawn when the pointer gets there: a board still
   * redrawing after the last drag moves its tiles between a measure and the press, or draws them anew (the drag is
   * aimed again then: nothing was pressed yet).
   */
  /** Moves the pointer to the middle of the element, as a person resting it there. */
  async hover(css: string): Promise<void> {
    const el = await this.run<object>('return document.querySelector(arguments[0])', css);
    await this.send('POST', '/actions', {
      actions: [{ type: 'pointer', id: 'mouse', actions: [{ type: 'pointerMove', duration: 0, origin: el, x: 0, y: 0 }] }],
    });
  }

  async drag(from: string, to: string, yFraction = 0.5, tries = 3): Promise<void> {
    // One round trip: a quick drag after another must not wait on several.
    const [fromEl, toEl, fx, fy, tx, ty, th] = await this.run<[object, object, number, number, number, number, number]>(
      'const [f, t] = [arguments[0], arguments[1]].map((s) => document.querySelector(s)); const [a, b] = [f, t].map((e) => e.getBoundingClientRect());' +
        ' return [f, t, a.left + a.width / 2, a.top + a.height / 2, b.left + b.width / 2, b.top + b.height * arguments[2], b.height];',
      from,
      to,
      yFraction,
    );
    const steps: Record<string, unknown>[] = Array.from({ length: 7 }, (_, i) => ({
      type: 'pointerMove',
      duration: 30,
      x: Math.round(fx + ((tx - fx) * (i + 1)) / 8),
      y: Math.round(fy + ((ty - fy) * (i + 1)) / 8),
    }));
    steps.push({ type: 'pointerMove', duration: 30, origin: toEl, x: 0, y: Math.round(th * (yFraction - 0.5)) });
    const press = { type: 'pointerMove', duration: 0, origin: fromEl, x: 0, y: 0 };
    const done = await this.send('POST', '/actions', {
      actions: [
        {
          type: 'pointer',
          id: 'mouse',
          parameters: { pointerType: 'mouse' },
          actions: [press, { type: 'pointerDown', button: 0 }, ...steps, { type: 'pause', duration: 100 }, { type: 'pointerUp', button: 0 }],
        },
      ],
    }).then(
      () => true,
      (e: Error) => {
        if (tries > 1 && e.message.includes('stale element reference')) return false;
        throw e;
      },
    );
    await this.send('DELETE', '/actions');
    if (!done) await this.drag(from, to, yFraction, tries - 1);
  }
}

/**
 * WebKitWebDriver with the app started from it (with `args` after "--automation"); `stop` ends both. `stderr` is the
 * end of what both wrote there (the app inherits the driver's), for a failed wait to say what the app reported.
 * `apps` are the app processes the driver started that still run (its children): a test waits on these, never on a
 * command line another test's app may share. `binary` replaces the app's executable (a bench's profiler wrapper).
 */
export async function driveApp(
  env: NodeJS.ProcessEnv,
  args: string[] = [],
  binary = join(buildDir, 'morvex'),
): Promise<{ driver: Driver; stop(): Promise<void>; stderr(): string; apps(): number[] }> {
  const { proc, driver, stderr } = await startDriver(env);
  const apps = () => childrenOf(proc.pid!).filter(running);
  const stop = async () => {
    const pids = apps();
    // The app quits on TERM by its own way out, which removes what it made (its tray icon's folder); ending the session
    // first would have the driver end it without. The next app on this display must not meet this one still running
    // (it would still hold the shortcut).
    for (const pid of pids) if (running(pid)) process.kill(pid, 'SIGTERM');
    await until(async () => pids.every((pid) => !running(pid)), 'the app to quit', 20000).catch(() => {
      for (const pid of pids) if (running(pid)) process.kill(pid, 'SIGKILL');
    });
    if (driver.session) await driver.send('DELETE', '').catch(() => {});
    proc.kill('SIGTERM');
    await until(async () => !running(proc.pid!), 'WebKitWebDriver to quit', 10000).catch(() => proc.kill('SIGKILL'));
  };
  try {
    const created = (await driver.send('POST', '/session', {
      capabilities: {
        alwaysMatch: {
          'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] },
        },
      },
    })) as { sessionId: string };
    driver.session = created.sessionId;
    await until(async () => (await driver.count('[data-testid=boot], [data-testid=app]')) > 0, 'the app page', 30000);
    return { driver, stop, stderr, apps };
  } catch (e) {
    await stop();
    throw e;
  }
}

export type { Sandbox };
