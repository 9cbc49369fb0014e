// The world an end-to-end walk runs in: an isolated user whose login shell puts the fake Claude Code first
// on PATH, a real repository with a local bare origin, the real app driven through WebKitWebDriver, and a
// check that nothing it started is left running; then the steps a person takes in it.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { appendFileSync, existsSync, mkdirSync, readdirSync, readFileSync, readlinkSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';

import { buildDir, sandbox, type Sandbox } from '../support/desktop';
import { driveApp, until, type Driver } from '../support/webdriver';
import { jsonLines } from '../support/lines';

export const FAKES = resolve('tests/support/fake-agents');
// WebDriver key codes.
export const CONTROL = '\uE009';
export const DOWN = '\uE015';
export const ENTER = '\uE007';
export const SHIFT = '\uE008';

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
  /** Scripts of the fake's headless turns, played for a prompt that names "#turn:<name>". */
  turns = join(this.box.dir, 'turns');
  env: NodeJS.ProcessEnv;
  app?: { driver: Driver; stop(): Promise<void> };

  /** `gated`: the fake holds before `complete` until `openGate`. `trusted`: every card's worktree is trusted already. */
  constructor(desktop: { display: string; bus: string }, opts: { gated?: boolean; trusted?: boolean } = {}) {
    const home = this.box.env.HOME!;
    // The app takes its PATH from the login shell: only that shell knows where the fake is.
    writeFileSync(join(home, '.bash_profile'), `export PATH='${FAKES}':"$PATH"\n`);
    writeFileSync(join(home, '.gitconfig'), '[user]\n\tname = Walker\n\temail = walker@example.com\n[init]\n\tdefaultBranch = main\n');
    // Claude Code's first-run setup is done; no folder is trusted yet.
    const projects = opts.trusted ? { [this.box.state]: { hasTrustDialogAccepted: true } } : undefined;
    writeFileSync(join(home, '.claude.json'), JSON.stringify({ hasCompletedOnboarding: true, projects }));
    mkdirSync(this.turns, { recursive: true });
    const inherited = (process.env.PATH ?? '').split(':').filter((p) => resolve(p) !== FAKES && !existsSync(join(p, 'claude')));
    this.env = {
      ...this.box.env,
      SHELL: '/bin/bash',
      PATH: inherited.join(':'),
      DISPLAY: desktop.display,
      DBUS_SESSION_BUS_ADDRESS: desktop.bus,
      FAKE_OUT: this.fakeOut,
      FAKE_TURNS: this.turns,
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

  /** Writes (or rewrites) the script the fake plays for "#turn:<name>". */
  turn(name: string, script: object): void {
    writeFileSync(join(this.turns, `${name}.json`), JSON.stringify(script));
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
    return this.processes()
      .filter((p) => p.exe === exe && !p.args.includes('--mcp'))
      .map((p) => p.pid);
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
    assert.deepEqual(
      left.map((p) => p.args),
      [],
      'processes left behind',
    );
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
    const entry = readFileSync(path, 'utf8')
      .split('\0')
      .find((e) => e.startsWith(`${name}=`));
    return entry?.slice(name.length + 1);
  }

  /** What the fake wrote in its journal (one object a line). */
  journal(): any[] {
    return jsonLines(join(this.fakeOut, 'claude.jsonl'));
  }

  /** What the fake assistant wrote in its journal. */
  assistantJournal(): any[] {
    return jsonLines(join(this.fakeOut, 'assistant.jsonl'));
  }

  /** Writes a tool's arguments to a file, for the fake's `call <tool> @<path>` step. */
  args(name: string, value: object): string {
    const path = join(this.box.dir, `${name}.args.json`);
    writeFileSync(path, JSON.stringify(value));
    return `@${path}`;
  }
}

/** Runs a script in the page and answers its value. */
export const page = <T>(driver: Driver, script: string, ...args: unknown[]) => driver.run<T>(script, ...args);

// ---- Steps a person takes ----

/** Fails naming what the window shows, so a timeout tells what a person would have seen. */
export async function fail(driver: Driver, what: string, e: unknown): Promise<never> {
  const notices = await page<string>(driver, 'return document.body.innerText.replace(/\\s+/g, " ").slice(0, 1500)').catch(() => '');
  throw new Error(`${(e as Error).message} (${what}); on screen: ${notices}`);
}

/** Creates the project from the start screen by naming the repository folder. */
export async function createProject(w: World, driver: Driver): Promise<void> {
  await until(async () => (await driver.count('[data-testid=start-screen]')) === 1, 'the start screen', 30000);
  await driver.type('.start-path', w.repo);
  await until(async () => (await driver.text('[data-testid=start-check]')).includes('branches from main'), 'the repository checked', 20000);
  await driver.click('.start-use');
  await until(async () => (await driver.count('.board .column[data-column=development]')) === 1, 'the board', 30000).catch((e) =>
    fail(driver, 'the board', e),
  );
}

/** Files a card from the new-task sheet (Ctrl+N), added to Backlog. */
export async function fileCard(w: World, driver: Driver, prompt: string, title: string): Promise<Card> {
  await driver.press(CONTROL, 'n');
  // With the keyboard in a card's terminal, Ctrl+N is the terminal's: the board's button opens the sheet then.
  const opened = await until(async () => (await driver.count('.sheet')) === 1, 'the new-task sheet', 3000).then(
    () => true,
    () => false,
  );
  if (!opened) {
    await page(
      driver,
      'const b = [...document.querySelectorAll("button")].find((b) => b.textContent?.trim() === "New task"); b?.click(); return Boolean(b);',
    );
    await until(async () => (await driver.count('.sheet')) === 1, 'the new-task sheet');
  }
  // WebDriver types a line break as the Enter key.
  await driver.type('.sheet .form-body', prompt.replaceAll('\n', ENTER));
  await driver.click('.sheet-foot button:not(.primary)');
  const card = await until(async () => w.card((c) => c.title === title), `the card "${title}" on disk`).catch((e) => fail(driver, 'filing', e));
  await until(async () => (await driver.count(`.column[data-column=backlog] .card[data-card="${card.id}"]`)) === 1, 'its tile in Backlog');
  return card;
}

/** Answers the fake's trust prompt in the card's terminal view: Down, then Enter. */
export async function answerTrust(w: World, driver: Driver, id: string): Promise<void> {
  await until(async () => w.pane(id).includes('Do you trust the files in this folder?'), 'the trust prompt in the pane', 30000);
  await driver.click(`.card[data-card="${id}"]`);
  await until(
    async () =>
      page<boolean>(
        driver,
        'const b = [...document.querySelectorAll(".card-pane .pane-tabs button")].find((b) => b.textContent === "Terminal"); b?.click(); return Boolean(b);',
      ),
    'the Terminal tab',
    30000,
  );
  await until(
    async () => (await page<string>(driver, 'return document.querySelector(".card-pane .xterm-rows")?.textContent ?? ""')).includes('Do you trust'),
    'the trust prompt in the terminal view',
    30000,
  ).catch((e) => fail(driver, 'the terminal view', e));
  assert.equal(w.log(id).filter((l) => l.hook).length, 0, 'no hook before the folder is trusted');
  await driver.click('.card-pane .xterm');
  await driver.press(DOWN);
  await driver.press(ENTER);
  await until(async () => w.log(id).some((l) => l.hook?.hook_event_name === 'SessionStart'), 'SessionStart in the card log', 30000);
}

/** Moves a card from Backlog toward Development and waits until the slot filler started its agent. */
export async function startCard(w: World, driver: Driver, id: string): Promise<void> {
  await driver.drag(`.card[data-card="${id}"]`, '.column[data-column=development]', 0.5);
  await until(async () => w.card((c) => c.id === id)?.column === 'development', 'the slot filler starting the card', 60000).catch((e) =>
    fail(driver, 'the start', e),
  );
  await until(async () => w.tmux('has-session', '-t', `morvex-${id}`).status === 0, "the card's tmux session", 60000);
}

export const column = (w: World, id: string) => w.card((c) => c.id === id)?.column;

/**
 * Why a person would not read `text` in the window now, or '' when they would: the text of an innermost element
 * holding it whole must have a size, lie inside the window and inside every ancestor that clips, be drawn, and be
 * the thing on top at its middle. With `scroll`, its scrolled boxes are first scrolled to it, as a person would.
 */
export function unseen(driver: Driver, text: string, scroll = false): Promise<string> {
  return page<string>(
    driver,
    `const [want, scroll] = arguments;
    const why = (el) => {
      if (scroll) el.scrollIntoView({ block: 'nearest', inline: 'nearest' });
      // The text's own box: a block can be wider than what clips it while its text is in view.
      const range = document.createRange();
      range.selectNodeContents(el);
      const r = range.getBoundingClientRect();
      if (r.width < 1 || r.height < 1) return 'drawn without a size';
      if (r.left < 0 || r.top < 0 || r.right > innerWidth + 1 || r.bottom > innerHeight + 1) return 'not wholly inside the window';
      for (let a = el; a && a !== document.documentElement; a = a.parentElement) {
        const s = getComputedStyle(a);
        if (s.display === 'none' || s.visibility !== 'visible' || Number(s.opacity) < 0.1) return 'hidden by ' + a.className;
        if (a !== el && (s.overflowX !== 'visible' || s.overflowY !== 'visible')) {
          const b = a.getBoundingClientRect();
          if (r.left < b.left - 1 || r.top < b.top - 1 || r.right > b.right + 1 || r.bottom > b.bottom + 1) return 'cut short by ' + a.className;
        }
      }
      if (el.clientWidth > 0 && el.scrollWidth > el.clientWidth + 1) return 'cut short';
      const hit = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
      if (!hit || !(el.contains(hit) || hit.contains(el))) return 'covered by ' + (hit ? hit.className || hit.tagName : 'nothing');
      return '';
    };
    // Every innermost element holding the text whole; one a person can read is enough.
    const holders = [...document.body.querySelectorAll('*')].filter((e) => e.textContent.includes(want) && ![...e.children].some((c) => c.textContent.includes(want)));
    if (holders.length === 0) return 'not in the page';
    const reasons = holders.map(why);
    return reasons.includes('') ? '' : reasons.join('; ');`,
    text,
    scroll,
  );
}

/** Waits until a person would read `text` in the window (scrolling to it with `scroll`). */
export async function waitSeen(driver: Driver, text: string, what: string, opts: { ms?: number; scroll?: boolean } = {}): Promise<void> {
  let why = '';
  await until(async () => (why = await unseen(driver, text, opts.scroll)) === '', what, opts.ms ?? 30000).catch((e) =>
    fail(driver, `${what}: ${why}`, e),
  );
}

/** Opens a tab of the card pane by its name. */
export async function paneTab(driver: Driver, name: string): Promise<void> {
  await until(
    () =>
      page<boolean>(
        driver,
        'const b = [...document.querySelectorAll(".card-pane .pane-tabs button")].find((b) => b.textContent === arguments[0]); b?.click(); return Boolean(b);',
        name,
      ),
    `the ${name} tab`,
    30000,
  );
}

/** Appends lines to a card's log, as its agent can. */
export function appendToLog(w: World, card: string, ...events: object[]): void {
  const at = Math.floor(Date.now() / 1000);
  appendFileSync(join(w.projectFolder(), 'events', `${card}.jsonl`), events.map((morvex) => JSON.stringify({ at, morvex }) + '\n').join(''));
}

/** Clicks the middle of the element once it holds still, as a hand would; `holding` a key (Control) down. */
export function pointAndClick(driver: Driver, css: string, holding?: string): Promise<void> {
  return driver.pointerClick(css, holding);
}

/** In the open card pane's Files tab: a comment on the first added line of `file`'s diff, then Submit Review. */
export async function reviewLine(driver: Driver, file: string, comment: string): Promise<void> {
  await paneTab(driver, 'Files');
  const row = `.diff-file[data-take="${file}"]`;
  await until(async () => (await driver.count(row)) === 1, "the agent's file in the list", 30000).catch((e) => fail(driver, 'the diff', e));
  await pointAndClick(driver, row);
  const added = '.review-code tr:has(td[data-change-key="I1"]) td.diff-gutter:nth-child(2)';
  await until(async () => (await driver.count(added)) === 1, 'the added line', 30000);
  await pointAndClick(driver, added);
  await driver.type('.new-comment textarea[placeholder="Comment on this line…"]', comment);
  await pressButton(driver, '.new-comment', 'Add comment');
  await pressButton(driver, '.review-bar', 'Submit Review');
}

/** Presses the enabled button inside `scope` whose text is `label`, as a person would. */
export async function pressButton(driver: Driver, scope: string, label: string): Promise<void> {
  await until(
    () =>
      page<boolean>(
        driver,
        'const b = [...document.querySelectorAll(arguments[0] + " button")].find((b) => b.innerText.trim() === arguments[1] && !b.disabled); if (b) b.dataset.pressMe = "1"; return Boolean(b);',
        scope,
        label,
      ),
    `the button "${label}"`,
    20000,
  );
  await pointAndClick(driver, '[data-press-me="1"]');
  await page(driver, 'document.querySelectorAll("[data-press-me]").forEach((b) => delete b.dataset.pressMe)');
}

// A modifier key typed into a field stays down until typed again.
const NEWLINE = SHIFT + ENTER + SHIFT;

/** Types the message into the dock's box, one step a line, and sends it. */
export async function ask(driver: Driver, ...steps: string[]): Promise<void> {
  await until(async () => (await driver.count('.assistant-chat[data-state=idle]')) === 1, 'the assistant idle', 60000).catch((e) =>
    fail(driver, 'the assistant', e),
  );
  await driver.type('.assistant-input', steps.join(NEWLINE) + ENTER);
}

/** Opens the dock from the board, as a person would. */
export async function openDock(driver: Driver): Promise<void> {
  await until(async () => (await driver.count('.assistant-dock-toggle')) === 1, 'the dock button', 30000);
  if ((await driver.count('.assistant-dock.open')) === 0) await driver.click('.assistant-dock-toggle');
  await until(async () => (await driver.count('.assistant-dock.open .assistant-chat')) === 1, 'the chat in the open dock', 30000).catch((e) =>
    fail(driver, 'the dock', e),
  );
}
