// More of the assistant dock in the real app: the welcome on a fresh root, the next steps of touched cards (a filed
// card's Start, judged by the open Task tab, and a warned Approve), two images pasted in one second, a model the
// start refuses, and shell tabs in a card's worktree. The fake Claude Code assistant calls the real `morvex --mcp`.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { test } from 'node:test';

import { buildDir, privateDesktop, sandbox } from '../../support/desktop';
import { git } from '../../support/git';
import { jsonLines } from '../../support/lines';
import { driveApp, until, type Driver } from '../../support/webdriver';
import { budget } from '../../support/budget';

const { x, bus } = privateDesktop();
const ENTER = '\uE007';
const SHIFT = '\uE008';
const CONTROL = '\uE009';
const NEWLINE = SHIFT + ENTER + SHIFT;
const source = process.env.MORVEX_SOURCE ?? process.cwd();

type Json = Record<string, unknown>;

function repoAt(dir: string): string {
  mkdirSync(dir, { recursive: true });
  git(dir, 'init', '-q', '-b', 'main');
  writeFileSync(join(dir, 'README.md'), '# shop\n');
  git(dir, 'add', '.');
  git(dir, 'commit', '-q', '-m', 'first');
  return dir;
}

/** The app on a sandbox with the fake agents first on PATH; `fill` writes the state root before the start. */
async function launch(fill: (box: ReturnType<typeof sandbox>, repo: string) => void = () => {}) {
  const box = sandbox();
  const repo = repoAt(join(box.dir, 'code', 'shop'));
  fill(box, repo);
  const out = join(box.dir, 'out');
  const path = `${resolve(source, 'tests/support/fake-agents')}:${process.env.PATH}`;
  const env = { ...box.env, PATH: path, FAKE_OUT: out, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address };
  const run = await driveApp(env);
  const events = () => jsonLines(join(out, 'assistant.jsonl'));
  const messages = () => events().filter((e) => e.event === 'message');
  return { box, repo, driver: run.driver, stop: run.stop, events, messages };
}

/** A project "shop" (id p1) with one repo, the given cards and project keys, the dock open on tab 1. */
async function shop(cards: Json[], project: Json = {}, prepare: (repo: string, folder: string) => void = () => {}) {
  const a = await launch((box, repo) => {
    const folder = join(box.state, 'projects', 'p1');
    prepare(repo, folder);
    mkdirSync(folder, { recursive: true });
    writeFileSync(
      join(folder, 'project.json'),
      JSON.stringify({ name: 'shop', repos: [{ name: 'shop', path: repo, defaultBranch: 'main' }], ...project }),
    );
    writeFileSync(
      join(folder, 'board.json'),
      JSON.stringify({ version: 2, tasks: cards, dockOpen: true, dockHeight: 420, assistant: { tabs: [{ id: '1' }] } }),
    );
    writeFileSync(join(box.state, 'active.json'), JSON.stringify({ activeProjectId: 'p1', openProjectIds: ['p1'] }));
  });
  const folder = join(a.box.state, 'projects', 'p1');
  const saved = () => JSON.parse(readFileSync(join(folder, 'board.json'), 'utf8')) as { tasks: Json[] };
  await until(async () => (await a.driver.count('.assistant-dock.open .assistant-chat')) === 1, 'the chat in the open dock', 30000);
  return { ...a, folder, saved };
}

const card = (id: string, title: string, column = 'backlog', more: Json = {}) => ({ id, title, column, repos: ['shop'], ...more });
const has = async (d: Driver, css: string, text: string) => (await d.count(css)) > 0 && (await d.text(css)).includes(text);
const idle = (d: Driver) => until(async () => (await d.count('.assistant-chat[data-state=idle]')) === 1, 'the turn over', 60000);
/** The title and enabled state of the step button in a touched card's row. */
const stepOf = (d: Driver, id: string) =>
  d.run<{ label: string; title: string; disabled: boolean } | null>(
    `const b = document.querySelector('.touched-row[data-card="${id}"] .touched-step'); return b && { label: b.textContent, title: b.title, disabled: b.disabled };`,
  );

test(
  'a fresh root: the first project opens the dock on the welcome; "Suggest a first card" reaches the assistant and the buttons go',
  { timeout: budget(240000) },
  async () => {
    const a = await launch();
    const { driver } = a;
    try {
      await until(async () => (await driver.count('[data-testid=start-screen]')) > 0, 'the start screen', 30000);
      await driver.type('.start-path', a.repo);
      await until(async () => (await driver.text('[data-testid=start-check]')).includes('branches from main'), 'the repository check');
      await driver.click('.start-use');
      await until(async () => (await driver.count('.assistant-dock.open .assistant-chat .tx-text')) === 1, 'the welcome in the open dock', 30000);
      assert.match(await driver.text('.assistant-chat .tx-text'), /^Welcome to Morvex\./);
      assert.match(
        await driver.text('.assistant-chat .tx-text'),
        /Or press Suggest a first card below, and I’ll look at the repo and suggest one\.$/,
      );
      assert.deepEqual(await driver.texts('.assistant-examples button'), ['Suggest a first card', 'What can I ask you?']);

      await driver.run('[...document.querySelectorAll(".assistant-examples button")].find((b) => b.textContent === "Suggest a first card").click()');
      await until(
        async () => a.messages().some((m) => String(m.text).startsWith('Read the repo and suggest three small first cards')),
        'the request reached the assistant',
        60000,
      );
      await idle(driver);
      assert.equal(await driver.count('.assistant-examples'), 0, 'the welcome buttons go once the chat has more than the welcome');
      // The welcome stays the chat's first entry.
      assert.match(await driver.text('.assistant-chat .tx-text'), /^Welcome to Morvex\./);
    } finally {
      await a.stop();
      a.box.cleanup();
    }
  },
);

test(
  'touched cards: a filed card offers Start, judged by the open Task tab; a Review card with open comments warns on Approve',
  { timeout: budget(300000) },
  async () => {
    const draft = [
      { id: 'd1', status: 'open', replies: [], body: 'Rename this.' },
      { id: 'd2', status: 'sent', replies: [], body: 'And this.' },
    ];
    const a = await shop([card('rrrr0001', 'Checkout page', 'review', { started: true, draft })]);
    const { driver } = a;
    try {
      await driver.type(
        '.assistant-input',
        `fake: call create_task {"title":"Add a footer","body":"A footer on every page."}${NEWLINE}fake: call get_task {"id":"rrrr0001"}${ENTER}`,
      );
      // Filing may be put to the person first; Yes files it.
      await until(
        async () => (await driver.count('.proposal-card.open .proposal-yes')) > 0 || a.saved().tasks.some((c) => c.title === 'Add a footer'),
        'the filing',
        60000,
      );
      if ((await driver.count('.proposal-card.open .proposal-yes')) > 0) await driver.click('.proposal-card.open .proposal-yes');
      await idle(driver);
      const filed = await until(async () => a.saved().tasks.find((c) => c.title === 'Add a footer')?.id as string | undefined, 'the filed card');

      await until(
        async () => (await driver.count(`.touched-group[data-group=Filed] .touched-row[data-card="${filed}"]`)) === 1,
        'the Filed group',
        30000,
      );
      const row = await driver.text(`.touched-row[data-card="${filed}"]`);
      assert.match(row, /Add a footer/);
      assert.match(row, /Backlog/);
      assert.match(row, /· filed/);
      assert.deepEqual(await stepOf(driver, filed), { label: 'Start', title: '', disabled: false });

      // The read card sits in the folded "Read" group; unfolded, its Approve is warned.
      assert.equal(await driver.count('.touched-row[data-card="rrrr0001"]'), 0);
      await driver.click('.touched-group[data-group=Read] .touched-head');
      await until(async () => (await driver.count('.touched-row[data-card="rrrr0001"]')) === 1, 'the Read group unfolded');
      assert.deepEqual(await stepOf(driver, 'rrrr0001'), {
        label: '⚠ Approve',
        title: '2 comments are not resolved. 1 is not sent.',
        disabled: false,
      });

      // The filed card open in the Task tab: its Start goes by the form, a title cleared there turns it off.
      await driver.click(`.card[data-card="${filed}"]`);
      await until(async () => (await driver.count(`.card-pane[data-card="${filed}"] .form-title`)) === 1, 'the Task tab', 30000);
      await driver.run('const t = document.querySelector(".form-title"); t.focus(); t.select();');
      await driver.press('\uE003');
      await until(async () => (await stepOf(driver, filed))?.disabled === true, 'Start turned off');
      assert.deepEqual(await stepOf(driver, filed), { label: 'Start', title: 'Complete the required fields on the Task tab first.', disabled: true });
      await driver.type('.form-title', 'Add a footer now');
      await until(async () => (await stepOf(driver, filed))?.disabled === false, 'Start on again, before the title is saved');
      await driver.click(`.touched-row[data-card="${filed}"] .touched-step`);
      await until(async () => a.saved().tasks.find((c) => c.id === filed)?.column !== 'backlog', 'the card started', 30000);
      await until(async () => a.saved().tasks.find((c) => c.id === filed)?.title === 'Add a footer now', 'the typed title saved with it', 30000);
    } finally {
      await a.stop();
      a.box.cleanup();
    }
  },
);

test(
  'two images pasted in one second are both kept and sent ahead of the text; a model the start refuses blocks the chat',
  { timeout: budget(300000) },
  async () => {
    const a = await shop([]);
    const { driver } = a;
    try {
      // Both pastes land early in one second, so both names take the same time.
      await driver.run(`return new Promise((done) => {
      const go = () => {
        if (Date.now() % 1000 > 300) return setTimeout(go, 20);
        const png = Uint8Array.from(atob('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg=='), (c) => c.charCodeAt(0));
        const box = document.querySelector('.assistant-input');
        box.focus();
        for (let i = 0; i < 2; i++) {
          const data = new DataTransfer();
          data.items.add(new File([png], 'shot.png', { type: 'image/png' }));
          box.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
        }
        done();
      };
      go();
    })`);
      const scratch = join(a.folder, 'assistant', '_scratch');
      const names = await until(async () => {
        const list = existsSync(scratch) ? readdirSync(scratch).sort((p, q) => p.length - q.length) : [];
        return list.length === 2 ? list : undefined;
      }, 'two saved images');
      const stem = /^(pasted-\d{8}-\d{6})\.png$/.exec(names[0]!)?.[1];
      assert.ok(stem, names.join());
      assert.deepEqual(names, [`${stem}.png`, `${stem}-2.png`]);
      await until(async () => (await driver.count('.assistant-chat .attachment')) === 2, 'both shown above the composer');
      // Read from the page: WebDriver takes the text of a box that hides its overflow for hidden.
      assert.deepEqual(
        await driver.run<string[]>('return [...document.querySelectorAll(".assistant-chat .attachment-name")].map((e) => e.textContent)'),
        names,
      );

      await driver.type('.assistant-input', `two shots${ENTER}`);
      const sent = await until(
        async () => a.messages().find((m) => String(m.text).includes('two shots'))?.text as string | undefined,
        'the message',
        60000,
      );
      assert.equal(sent, [`Pasted image: ${join(scratch, names[0]!)}`, `Pasted image: ${join(scratch, names[1]!)}`, 'two shots'].join('\n\n'));
      await until(async () => (await driver.count('.assistant-chat .attachment')) === 0, 'the images sent');
      await idle(driver);
      // ArrowUp brings the message back as it went, its images named.
      await driver.click('.assistant-input');
      await driver.press('\uE013');
      assert.equal(await driver.run<string>('return document.querySelector(".assistant-input").value'), sent);
      await driver.run('document.querySelector(".assistant-input").value = ""');

      // Ctrl+C while working ends the turn, not the conversation.
      await driver.type('.assistant-input', `fake: wait ${join(a.box.dir, 'never')}${ENTER}`);
      await until(
        async () => (await driver.count('.assistant-chat[data-state=working], .chat-row[data-state=running]')) > 0,
        'the turn working',
        30000,
      );
      await driver.press(CONTROL, 'c');
      await until(() => has(driver, '.assistant-transcript', 'Interrupted. The turn is gone, the conversation is not.'), 'the interruption', 30000);
    } finally {
      await a.stop();
      a.box.cleanup();
    }

    // A model the agent would read as an option: the start refuses, the chat shows it blocked, nothing runs.
    const b = await shop([], { assistantModel: '--x' });
    try {
      await b.driver.type('.assistant-input', `hello${ENTER}`);
      await until(async () => (await b.driver.count('.chat-row[data-state=broken]')) === 1, 'the chat blocked', 30000);
      await until(() => has(b.driver, '.assistant-transcript', 'not a model: --x'), 'the refusal in the chat');
      assert.deepEqual(b.events(), [], 'no assistant ran');
    } finally {
      await b.stop();
      b.box.cleanup();
    }
  },
);

test(
  "a shell in a card's worktree: its dock tab bears the card's title and goes when the worktree is removed",
  { timeout: budget(300000) },
  async () => {
    const branch = 'morvex/wwww0001-parked-work';
    let worktree = '';
    // A started card with its worktree.
    const a = await shop([card('wwww0001', 'Parked work', 'review', { started: true, branch })], {}, (repo, folder) => {
      worktree = join(folder, 'work', 'wwww0001', 'shop');
      git(repo, 'worktree', 'add', '-q', '-b', branch, worktree);
    });
    const tmux = (...args: string[]) =>
      spawnSync(join(buildDir, 'morvex-tmux'), ['-u', '-L', 'morvex', '-f', '/dev/null', ...args], { env: a.box.env, encoding: 'utf8' });
    const { driver } = a;
    try {
      await until(async () => (await driver.texts('.assistant-dock-shell [role=tab]')).join() === 'shop', 'shell tab 1 in the repo', 30000);
      await until(async () => (await driver.count('.card[data-card=wwww0001]')) === 1, 'the card on the board', 30000);

      // A click while the board redraws under it can miss the tile, as a person's would: click again until the pane opens.
      await until(
        async () => {
          if ((await driver.count('.card-pane[data-card=wwww0001]')) === 1) return true;
          await driver.click('.card[data-card=wwww0001]');
          return (await driver.count('.card-pane[data-card=wwww0001]')) === 1;
        },
        'its pane',
        30000,
      );
      // The menu may be drawn a moment after the press, and a redraw can close it: press until its item is there.
      const item = '[...document.querySelectorAll(".card-menu-list [role=menuitem]")].find((b) => b.textContent.startsWith("Shell in worktree"))';
      await until(
        async () => {
          if (await driver.run<boolean>(`return !!${item}`)) return true;
          if ((await driver.count('.card-menu-list')) === 0) await driver.click('.card-menu-button');
          return driver.run<boolean>(`return !!${item}`);
        },
        'the card menu with its shell item',
        30000,
      );
      await driver.run(`${item}.click()`);
      await until(
        async () => tmux('list-panes', '-s', '-t', '=morvex-shell', '-F', '#{pane_current_path}').stdout.split('\n').includes(worktree),
        'a shell in the worktree',
      );
      await until(
        async () => (await driver.texts('.assistant-dock-shell [role=tab]')).join() === 'shop,Parked work',
        'the tab named by the card',
        30000,
      );
      assert.equal(await driver.run<string>('return [...document.querySelectorAll(".assistant-dock-shell [role=tab]")][1].title'), worktree);

      // Deleting the card removes its worktree; the shell in it closes and its tab goes.
      await driver.click('.card-menu-button');
      await driver.click('.card-menu-list .danger:last-child');
      await driver.click('.danger-confirm .danger');
      await until(async () => !a.saved().tasks.some((c) => c.id === 'wwww0001'), 'the card deleted', 30000);
      await until(async () => !existsSync(worktree), 'the worktree removed', 30000);
      await until(async () => (await driver.texts('.assistant-dock-shell [role=tab]')).join() === 'shop', 'the tab gone', 30000);
      assert.ok(!tmux('list-panes', '-s', '-t', '=morvex-shell', '-F', '#{pane_current_path}').stdout.split('\n').includes(worktree));
    } finally {
      tmux('kill-server');
      await a.stop();
      a.box.cleanup();
    }
  },
);
