// The board in the real app, used as a person would: Ctrl+N files a card through the new-task sheet, the Task tab
// saves a typed title once after the typing stops, Ctrl+→ moves the card, a keyboard move into Ready first asks,
// and pointer drags reorder within a column and move to another. The card form's fields, refusals and the Task tab's
// links, declared fields, history and billing notice, as a person uses them.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { buildDir, privateDesktop, sandbox, type Sandbox } from '../../support/desktop';
import { git } from '../../support/git';
import { shopProject } from '../../support/shop';
import { driveApp, until, type Driver } from '../../support/webdriver';
import { quiet, budget } from '../../support/budget';

const { x, bus } = privateDesktop();
const CONTROL = '\uE009';
const RIGHT = '\uE014';
const SHIFT = '\uE008';
const ENTER = '\uE007';

interface Card {
  id: string;
  title: string;
  column: string;
  [key: string]: unknown;
}

async function fileCard(driver: Driver, prompt: string): Promise<void> {
  await driver.press(CONTROL, 'n');
  await until(async () => (await driver.count('.sheet')) === 1, 'the new-task sheet');
  await driver.type('.sheet .form-body', prompt);
  await driver.click('.sheet-foot button:not(.primary)');
  await until(async () => (await driver.count('.sheet')) === 0, 'the sheet closing');
}

test('filing, the Task tab, keyboard moves and drags on a real repo', { timeout: budget(240000) }, async () => {
  const box = sandbox();
  const boardPath = shopProject(box, { columns: [{ id: 'spec', name: 'Spec', after: 'backlog' }] }).boardPath;
  const board = () => JSON.parse(readFileSync(boardPath, 'utf8')) as { selected?: string; tasks: Card[] };
  const card = (title: string) => board().tasks.find((c) => c.title === title);
  const env = { ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address };
  const app = await driveApp(env);
  try {
    const { driver } = app;
    await until(async () => (await driver.count('.board .column[data-column=spec]')) === 1, 'the board with Spec', 30000);
    const label = await driver.send('GET', `/element/${await driver.find('.column[data-column=spec] .column-name')}/property/textContent`);
    // Open, the name alone; folded (an empty column may fold), the name and the count.
    assert.equal(String(label).split(' · ')[0], 'Spec');
    // Columns fold until they fit the board pane, gaps and padding included: Done stays in sight.
    const overflow = (await driver.send('POST', '/execute/sync', {
      script:
        'const el = document.querySelector(".board-columns"); const done = document.querySelector(".column[data-column=done]").getBoundingClientRect(); const box = el.getBoundingClientRect(); return [el.scrollWidth - el.clientWidth, Math.round(done.right - box.right)];',
      args: [],
    })) as number[];
    assert.ok(overflow[0]! <= 0 && overflow[1]! <= 0, `the columns overflow the board pane: ${overflow.join(', ')}`);

    // Ctrl+N, a prompt, "Add to backlog".
    await driver.press(CONTROL, 'n');
    await until(async () => (await driver.count('.sheet')) === 1, 'the new-task sheet');
    assert.match(await driver.text('.sheet-head'), /New task\s*shop · main/);
    await driver.type('.sheet .form-body', '## Fix login\uE007The form forgets the user.');
    await driver.click('.sheet-foot button:not(.primary)');
    const filed = await until(async () => card('Fix login'), 'the card on disk').catch(async (e) => {
      const page = await driver.send('POST', '/execute/sync', {
        script:
          'return [...document.querySelectorAll(".notice-text")].map((n) => n.textContent).join(" | ") + (document.querySelector(".board-slot")?.innerHTML.slice(0, 1500) ?? "")',
        args: [],
      });
      throw new Error(`${e.message}: ${page}`);
    });
    assert.equal(filed.column, 'backlog');
    assert.deepEqual(filed.baseByRepo, { shop: 'main' });
    assert.equal(typeof filed.createdAt, 'string');
    assert.equal(filed.lastActor, 'you');
    assert.equal(filed.lastActedAt, filed.createdAt);
    assert.deepEqual(filed.moves, [{ column: 'backlog', at: filed.createdAt, by: 'you' }]);
    assert.equal(board().selected, filed.id);
    const tile = `.card[data-card="${filed.id}"]`;
    await until(async () => (await driver.count(`.column[data-column=backlog] ${tile}`)) === 1, 'the tile');
    assert.equal(await driver.text(`${tile} .card-title`), 'Fix login');

    // A title typed in the Task tab lands once, after the typing stops.
    await until(async () => (await driver.count('.card-pane .form-title')) === 1, 'the Task tab');
    const seen = new Set<string>();
    const watch = setInterval(() => {
      const t = card('Fix login') ?? board().tasks.find((c) => c.id === filed.id);
      if (t) seen.add(t.title);
    }, 20);
    // Typed in two bursts 100 ms apart, by the page's own clock: WebDriver's keys can come further apart on a loaded
    // machine than the pause after which the form saves, while the page's timers keep their order however late.
    await driver.send('POST', '/execute/async', {
      script: `const [css, done] = arguments;
        const el = document.querySelector(css);
        el.focus();
        el.setSelectionRange(el.value.length, el.value.length);
        document.execCommand('insertText', false, ' n');
        setTimeout(() => {
          document.execCommand('insertText', false, 'ow');
          done();
        }, 100);`,
      args: ['.card-pane .form-title'],
    });
    await until(async () => card('Fix login now'), 'the typed title on disk');
    await quiet(800);
    clearInterval(watch);
    assert.deepEqual([...seen], ['Fix login', 'Fix login now']);

    // Ctrl+→ on the focused tile moves it to Spec.
    await driver.click(tile);
    await driver.press(CONTROL, RIGHT);
    const moved = await until(async () => (card('Fix login now')?.column === 'spec' ? card('Fix login now') : undefined), 'the move to Spec');
    assert.deepEqual(
      (moved.moves as { column: string; by: string }[]).map((m) => [m.column, m.by]),
      [
        ['backlog', 'you'],
        ['spec', 'you'],
      ],
    );
    await until(async () => (await driver.count(`.column[data-column=spec] ${tile}`)) === 1, 'the tile in Spec');

    // Into Ready the keyboard first asks.
    await driver.click(tile);
    await driver.press(CONTROL, RIGHT);
    await until(async () => (await driver.text('.toasts')).includes('Press again to start an agent on “Fix login now”.'), 'the start question');
    await quiet(500);
    assert.equal(card('Fix login now')!.column, 'spec');
    await driver.click('.toast .toast-dismiss');
    await until(async () => (await driver.count('.toast')) === 0, 'the question dismissed');

    // A drag onto the lower half of Backlog's last card puts the dragged card at the end.
    await fileCard(driver, 'Alpha');
    await fileCard(driver, 'Beta');
    const alpha = await until(async () => card('Alpha'), 'Alpha');
    const beta = await until(async () => card('Beta'), 'Beta');
    const backlogOrder = () =>
      board()
        .tasks.filter((c) => c.column === 'backlog')
        .map((c) => c.title);
    assert.deepEqual(backlogOrder(), ['Alpha', 'Beta']);
    await until(async () => (await driver.count(`.card[data-card="${beta.id}"]`)) === 1, 'the Beta tile');
    await driver.drag(`.card[data-card="${alpha.id}"]`, `.card[data-card="${beta.id}"]`, 0.8);
    await until(async () => backlogOrder().join() === 'Beta,Alpha', 'Alpha at the end');
    assert.equal(card('Alpha')!.lastActor, 'you');

    // A drag into another column moves the card there.
    await driver.drag(`.card[data-card="${beta.id}"]`, '.column[data-column=spec]', 0.9);
    await until(async () => card('Beta')?.column === 'spec', 'Beta in Spec');
    assert.deepEqual(
      board()
        .tasks.filter((c) => c.column === 'spec')
        .map((c) => c.title),
      ['Fix login now', 'Beta'],
    );

    // Delete from the card menu takes a second press that says what goes.
    await driver.click(`.card[data-card="${alpha.id}"]`);
    await until(async () => (await driver.count(`.card-pane .task-editor[data-card="${alpha.id}"]`)) === 1, "Alpha's Task tab");
    await driver.click('.card-menu-button');
    await driver.click('.card-menu-list .danger');
    assert.equal(await driver.text('.danger-note'), 'Removes the card. It never ran, so there is nothing else.');
    await driver.click('.danger-confirm .danger');
    await until(async () => !card('Alpha'), 'Alpha deleted');
    await until(async () => (await driver.count(`.card[data-card="${alpha.id}"]`)) === 0, 'its tile gone');
    assert.equal(board().selected, undefined);
  } finally {
    await app.stop();
    box.cleanup();
  }
});

/** A project on two real repos with a url field, a Library and cards in several states. */
function formProject(box: Sandbox): { boardPath: string; activePath: string } {
  const repos = ['shop', 'lib'].map((name) => {
    const repo = join(box.dir, 'code', name);
    mkdirSync(repo, { recursive: true });
    git(repo, 'init', '-q', '-b', 'main');
    git(repo, 'commit', '-q', '--allow-empty', '-m', 'first');
    return { name, path: repo, defaultBranch: 'main' };
  });
  const folder = join(box.state, 'projects', 'p1');
  for (const [dir, name] of [
    ['docs', 'plan-a.md'],
    ['files', 'report.pdf'],
  ] as const) {
    mkdirSync(join(folder, dir), { recursive: true });
    writeFileSync(join(folder, dir, name), '# x\n');
  }
  writeFileSync(join(folder, 'project.json'), JSON.stringify({ name: 'shop', repos, fields: [{ name: 'Spec', kind: 'url' }] }));
  const at = '2026-03-01T09:00:00.000Z';
  const tasks = [
    {
      id: 'a1',
      title: 'Alpha',
      body: 'Alpha',
      column: 'backlog',
      repos: ['shop', 'lib'],
      baseByRepo: { shop: 'main', lib: 'main' },
      agent: 'claude',
    },
    { id: 'b1', title: 'Beta', body: 'Beta', column: 'backlog', repos: ['shop'], baseByRepo: { shop: 'main' }, agent: 'claude' },
    {
      id: 'r1',
      title: 'Ran card',
      body: 'It ran.',
      column: 'review',
      ranAt: at,
      repos: ['shop'],
      baseByRepo: { shop: 'main' },
      branch: 'morvex/r1-ran-card',
      agent: 'claude',
      moves: [
        { column: 'backlog', at, by: 'you' },
        { column: 'review', at: '2026-03-01T10:30:00.000Z', by: 'agent' },
      ],
      usage: { input: 1000, output: 200, cacheRead: 0, cacheWrite: 0, model: 'claude-sonnet-4-6-20250101' },
      links: [
        { kind: 'document', name: 'plan-a' },
        { kind: 'page', name: 'gone-page' },
      ],
    },
  ];
  const boardPath = join(folder, 'board.json');
  writeFileSync(boardPath, JSON.stringify({ version: 2, tasks }));
  const activePath = join(box.state, 'active.json');
  writeFileSync(activePath, JSON.stringify({ activeProjectId: 'p1', openProjectIds: ['p1'], passLevers: true }));
  return { boardPath, activePath };
}

test('the card form and the Task tab: pickers and refusals, links, a url field, history and cost, billing', { timeout: budget(240000) }, async () => {
  const box = sandbox();
  const { boardPath, activePath } = formProject(box);
  const board = () => JSON.parse(readFileSync(boardPath, 'utf8')) as { tasks: Card[] };
  const card = (id: string) => board().tasks.find((c) => c.id === id)!;
  const env: NodeJS.ProcessEnv = { ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address, ANTHROPIC_API_KEY: 'sk-test' };
  for (const k of [
    'ANTHROPIC_AUTH_TOKEN',
    'ANTHROPIC_BASE_URL',
    'OPENAI_API_KEY',
    'GOOGLE_GENERATIVE_AI_API_KEY',
    'GEMINI_API_KEY',
    'XAI_API_KEY',
    'CODEX_API_KEY',
  ])
    delete env[k];
  const app = await driveApp(env);
  try {
    const { driver } = app;
    const clear = async (css: string) => driver.send('POST', `/element/${await driver.find(css)}/clear`, {});
    // Replaces a box's text without leaving it (a WebDriver clear blurs it, which closes the branch box).
    const retype = async (css: string, text: string) => {
      await driver.press(CONTROL, 'a');
      await driver.press('\uE003');
      await driver.type(css, text);
    };
    const script = (body: string, ...args: unknown[]) => driver.send('POST', '/execute/sync', { script: body, args });
    await until(async () => (await driver.count('.card[data-card=r1]')) === 1, 'the board', 30000);

    // The billing notice names the variable that new sessions get.
    const passed =
      'ANTHROPIC_API_KEY is passed to new sessions. Each session bills per token. Morvex runs several cards at once, so you pay for each card.';
    await until(async () => (await driver.text('.billing-notice .billing-text')) === passed, 'the billing notice').catch(async (e) => {
      throw new Error(
        `${e.message}: ${String(await script('return document.querySelector(".board")?.outerHTML.slice(0, 800) ?? document.body.innerHTML.slice(0, 800)'))}`,
      );
    });

    // History and cost of a card that ran: a dated model is priced as its family, below a cent.
    await driver.click('.card[data-card=r1]');
    await until(async () => (await driver.count('.card-pane[data-card=r1] .pane-tabs button')) > 1, "the ran card's tabs");
    await script('[...document.querySelectorAll(".pane-tabs button")].find((b) => b.textContent === "Task").click()');
    await until(async () => (await driver.count('.task-editor[data-card=r1] .task-history')) === 1, "the ran card's history");
    assert.match(await driver.text('.task-history summary'), /^1k tokens · ~<\$0\.01 · Review since \d+ Mar$/);
    await driver.click('.task-history summary');
    assert.equal(
      await driver.text('.task-history .cost-note'),
      "Estimated <$0.01 at claude-sonnet-4-6-20250101 list prices. The bill is your provider's.",
    );
    assert.equal(await driver.text('.task-history .usage-line'), '1,200 new · 1,200 total · 1,000 in · 200 out · 0 cache write · 0 cache read');
    assert.equal(await driver.count('.task-history .history-steps li'), 2);

    // Links: the deleted page shows so and can be removed; "+ Link" offers what is not linked yet.
    await until(async () => (await driver.text('.link-row.gone .link-badge')) === 'deleted', 'the gone link');
    assert.equal(await driver.text('.link-row[data-link=plan-a] .link-badge'), 'doc');
    await driver.click('.link-row.gone .link-remove');
    await until(async () => JSON.stringify(card('r1').links) === JSON.stringify([{ kind: 'document', name: 'plan-a' }]), 'the gone link removed');
    await driver.click('.link-add');
    await until(async () => (await driver.text('.link-target option')) === 'No documents to link', 'no document left to link');
    await driver.click('.link-kind option[value=file]');
    await until(async () => (await driver.text('.link-target option')) === 'Choose…', 'the files listed');
    await driver.click('.link-target option[value="report.pdf"]');
    await until(async () => (card('r1').links as unknown[]).length === 2, 'the file linked');
    assert.deepEqual((card('r1').links as unknown[])[1], { kind: 'file', name: 'report.pdf' });

    // A url field refuses an ftp address and stores nothing; an https one is stored with its setter.
    const spec = '.field-row[data-field=Spec] .field-value';
    assert.equal(await driver.send('GET', `/element/${await driver.find(spec)}/attribute/placeholder`), 'Paste a URL');
    await driver.type(spec, `ftp://files.test/x${ENTER}`);
    await until(
      async () => (await driver.text('.field-row[data-field=Spec] .form-problem')) === 'Takes an address that starts with http:// or https://.',
      'the refusal',
    );
    await quiet(500);
    assert.equal(card('r1').fields, undefined);
    await clear(spec);
    await driver.type(spec, `https://spec.test/1${ENTER}`);
    await until(async () => (card('r1').fields as Record<string, string> | undefined)?.Spec === 'https://spec.test/1', 'the address stored');
    assert.equal((card('r1').fieldsSetBy as Record<string, { by: string }>).Spec!.by, 'you');
    await until(async () => /^Set by You · \d+s ago$/.test(await driver.text('.field-row[data-field=Spec] .field-set-by')), 'who set it');
    assert.equal(await driver.count('.field-row[data-field=Spec] .field-open'), 1);

    // The "After" picker: the card itself is refused, a Shift-click on another card picks it and it is saved.
    await driver.click('.card[data-card=a1]');
    await until(async () => (await driver.count('.task-editor[data-card=a1]')) === 1, "Alpha's Task tab");
    await driver.click('.task-editor .after-add');
    await until(async () => (await driver.count('.after-picker input')) === 1, 'the card picker');
    const shiftClick = async (css: string) => {
      const [cx, cy] = (await script(
        'const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];',
        css,
      )) as number[];
      await driver.send('POST', '/actions', {
        actions: [
          {
            type: 'key',
            id: 'kb',
            actions: [
              { type: 'keyDown', value: SHIFT },
              { type: 'pause', duration: 0 },
              { type: 'pause', duration: 0 },
              { type: 'pause', duration: 0 },
              { type: 'keyUp', value: SHIFT },
            ],
          },
          {
            type: 'pointer',
            id: 'mouse',
            parameters: { pointerType: 'mouse' },
            actions: [
              { type: 'pause', duration: 0 },
              { type: 'pointerMove', duration: 0, x: Math.round(cx!), y: Math.round(cy!) },
              { type: 'pointerDown', button: 0 },
              { type: 'pointerUp', button: 0 },
              { type: 'pause', duration: 0 },
            ],
          },
        ],
      });
      await driver.send('DELETE', '/actions');
    };
    await shiftClick('.card[data-card=a1]');
    await until(
      async () => (await driver.text('.form-problem[data-field=after]')) === 'A card cannot start after itself.',
      'the refusal under the field',
    );
    await shiftClick('.card[data-card=b1]');
    await until(async () => (await driver.text('.task-editor[data-card=a1] .chip.after')) === 'after Beta', 'the badge');
    await until(async () => JSON.stringify(card('a1').startsAfter) === '["b1"]', 'startsAfter on disk');

    // The merge order menu stores the new order at once.
    assert.equal(await driver.count('.task-editor[data-card=a1] .repo-row'), 2);
    await driver.click('.task-editor .repo-row[data-repo=shop] .merge-order');
    await until(async () => (await driver.count('.picker-menu .picker-row')) === 2, 'the merge order menu');
    await script('[...document.querySelectorAll(".picker-menu .picker-row")].find((r) => r.textContent.trim() === "2").click()');
    await until(async () => JSON.stringify(card('a1').mergeOrder) === '["lib","shop"]', 'mergeOrder on disk');

    // A branch name git would refuse shows under the field and is not saved; a good one is. Every first part of this
    // one is refused too: typed slowly on a busy machine, no part of it would be saved on the way.
    await driver.click('.task-editor .branch-rename');
    await retype('.task-editor .branch-slug', '..name');
    await until(async () => /cannot name a git branch/.test(await driver.text('.form-problem[data-field=branch]')), 'the branch refusal').catch(
      async (e) => {
        throw new Error(`${e.message}: ${String(await script('return document.querySelector(".task-editor .form-branch")?.outerHTML'))}`);
      },
    );
    await quiet(800);
    assert.equal(card('a1').branch, undefined);
    await retype('.task-editor .branch-slug', `good-name${ENTER}`);
    await until(async () => card('a1').branch === 'morvex/a1-good-name', 'the renamed branch on disk');

    // In the sheet: a refused branch keeps both buttons off; a repo taken off leaves the header and the filed card.
    await driver.press(CONTROL, 'n');
    await until(async () => (await driver.count('.sheet')) === 1, 'the new-task sheet');
    await driver.type('.sheet .form-body', '## Sheet task');
    assert.match(await driver.text('.sheet-head'), /shop · lib · main/);
    await driver.click('.sheet .repo-row[data-repo=lib] .repo-off');
    await until(async () => /New task\s*shop · main/.test(await driver.text('.sheet-head')), 'lib taken off');
    assert.equal(await driver.text('.sheet .branch-from'), 'from title');
    await driver.click('.sheet .branch-rename');
    await retype('.sheet .branch-slug', 'x..y');
    const disabled = async () =>
      (await driver.send('GET', `/element/${await driver.find('.sheet-foot button:not(.primary)')}/property/disabled`)) === true;
    await until(disabled, 'Add to backlog disabled');
    await retype('.sheet .branch-slug', `fixed${ENTER}`);
    await until(async () => !(await disabled()), 'Add to backlog enabled');
    await driver.click('.sheet-foot button:not(.primary)');
    const filed = await until(async () => board().tasks.find((c) => c.title === 'Sheet task'), 'the filed card');
    assert.deepEqual(filed.repos, ['shop']);
    assert.equal(filed.branch, `morvex/${filed.id}-fixed`);

    // "Use subscription" turns passing the variables off.
    await driver.click('.billing-notice .billing-flip');
    await until(
      async () => (await driver.text('.billing-notice .billing-text')) === 'ANTHROPIC_API_KEY is set. New sessions use your subscription.',
      'the notice after the flip',
    );
    assert.equal(await driver.text('.billing-notice .billing-flip'), 'Use API billing');
    assert.equal((JSON.parse(readFileSync(activePath, 'utf8')) as { passLevers?: boolean }).passLevers, false);
  } finally {
    await app.stop();
    box.cleanup();
  }
});

test('search list, a group move, the "after" badge and "Drop branch and delete" on a real repo', { timeout: budget(240000) }, async () => {
  const box = sandbox();
  const boardPath = shopProject(box, { columns: [{ id: 'spec', name: 'Spec', after: 'backlog' }] }).boardPath;
  const repo = join(box.dir, 'code', 'shop');
  // A branch with a commit main lacks, on a card the board believes merged: git will not delete it plainly.
  git(repo, 'branch', 'morvex/c9-landed');
  git(repo, 'worktree', 'add', '-q', join(box.dir, 'side'), 'morvex/c9-landed');
  git(join(box.dir, 'side'), 'commit', '-q', '--allow-empty', '-m', 'extra work');
  git(repo, 'worktree', 'remove', join(box.dir, 'side'));
  const sha = spawnSync('git', ['-C', repo, 'log', '-1', '--format=%h', 'morvex/c9-landed'], { encoding: 'utf8' }).stdout.trim();
  const shop = { repos: ['shop'], baseByRepo: { shop: 'main' } };
  writeFileSync(
    boardPath,
    JSON.stringify({
      version: 2,
      tasks: [
        { id: 'a1', title: 'Login form', column: 'backlog', ...shop },
        { id: 'a2', title: 'Logout', column: 'backlog', ...shop },
        {
          id: 'a3',
          title: 'Payments',
          body: 'First line\nrenew the login token',
          column: 'backlog',
          links: [{ kind: 'plan', name: 'Rollout' }],
          ...shop,
        },
        { id: 'r1', title: 'Receipts', column: 'ready', startsAfter: ['a3'], ...shop },
        {
          id: 'c9',
          title: 'Landed',
          column: 'review',
          branch: 'morvex/c9-landed',
          ranAt: '2026-01-01T00:00:00.000Z',
          mergeStateByRepo: { shop: 'merged' },
          ...shop,
        },
        { id: 's1', title: 'Running', column: 'development', started: true, branch: 'morvex/s1-x', ...shop },
      ],
    }),
  );
  // A card whose agent runs in its session from before the window started, with its worktree folder.
  const worktree = join(box.state, 'projects', 'p1', 'work', 's1', 'shop');
  mkdirSync(worktree, { recursive: true });
  const tmux = (...args: string[]) =>
    spawnSync(join(buildDir, 'morvex-tmux'), ['-u', '-L', 'morvex', '-f', '/dev/null', ...args], { env: box.env, encoding: 'utf8' });
  assert.equal(tmux('new-session', '-d', '-s', 'morvex-s1', 'sleep 600').status, 0);
  const board = () => JSON.parse(readFileSync(boardPath, 'utf8')) as { selected?: string; tasks: Card[] };
  const env = { ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address };
  const app = await driveApp(env);
  const js = <T>(script: string) => app.driver.send('POST', '/execute/sync', { script, args: [] }) as Promise<T>;
  const middleOf = async (css: string) => {
    const [l, t, w, h] = await js<number[]>(
      `const r = document.querySelector('${css}').getBoundingClientRect(); return [r.left, r.top, r.width, r.height];`,
    );
    return { x: Math.round(l! + w! / 2), y: Math.round(t! + h! / 2) };
  };
  const tiles = (column: string) =>
    js<string[]>(`return [...document.querySelectorAll('.board-columns .column[data-column=${column}] .card')].map((c) => c.dataset.card)`);
  try {
    const { driver } = app;
    await until(async () => (await driver.count('.board .card[data-card=a1]')) === 1, 'the board', 30000);

    // The Ready card that waits for an unfinished one says after whom, and has no place in the start queue.
    // The badge ends in an ellipsis when it does not fit (overflow hidden), which WebDriver's visible text does not read.
    assert.equal(await js<string>('return document.querySelector(".card[data-card=r1] .card-badge").textContent'), 'after Payments');
    assert.equal(await driver.count('.card[data-card=r1] .card-place'), 0);
    assert.equal(await driver.text('.card[data-card=a3] .card-link'), '↗ plan');

    // Ctrl+F, typing: a list of matches, the board not yet filtered.
    await driver.press(CONTROL, 'f');
    assert.equal(await js<string>('return document.activeElement.className'), 'board-search');
    await driver.type('.board-search', 'login');
    await until(async () => (await driver.count('.search-list')) === 1, 'the result list');
    assert.match(await driver.text('.search-apply'), /^Filter the board to 2 cards/);
    assert.equal(await driver.text('.search-card[data-card=a3] .search-snippet mark'), 'login');
    assert.deepEqual(await tiles('backlog'), ['a1', 'a2', 'a3']);
    // Down lights the first card; Enter opens it.
    await driver.press('\uE015');
    await driver.press('\uE007');
    await until(async () => board().selected === 'a1', 'the card opened');
    assert.equal(await driver.count('.search-list'), 0);
    // Back in the box, Down opens the list again; Ctrl+Enter filters the board; Escape clears it.
    await driver.click('.board-search');
    await driver.press('\uE015');
    await until(async () => (await driver.count('.search-list')) === 1, 'the list again');
    await driver.press(CONTROL, '\uE007');
    await until(async () => (await tiles('backlog')).join() === 'a1,a3', 'the board filtered');
    assert.equal(await driver.text('.search-count'), '2');
    await driver.press('\uE00C');
    await until(async () => (await tiles('backlog')).join() === 'a1,a2,a3', 'the filter cleared');

    // Click one card, Ctrl-click another: Ctrl+→ moves both to Spec, in board order.
    await driver.click('.card[data-card=a2]');
    await driver.send('POST', '/actions', {
      actions: [
        { type: 'key', id: 'kb', actions: [{ type: 'keyDown', value: CONTROL }] },
        {
          type: 'pointer',
          id: 'mouse',
          parameters: { pointerType: 'mouse' },
          actions: [
            { type: 'pointerMove', duration: 0, ...(await middleOf('.card[data-card=a1]')) },
            { type: 'pointerDown', button: 0 },
            { type: 'pointerUp', button: 0 },
          ],
        },
      ],
    });
    await driver.send('DELETE', '/actions');
    await until(async () => (await driver.count('.card[data-card=a1].rest')) === 1, 'a1 in the selection');
    assert.equal(board().selected, 'a2');
    await driver.press(CONTROL, RIGHT);
    await until(
      async () =>
        board()
          .tasks.filter((c) => c.column === 'spec')
          .map((c) => c.id)
          .join() === 'a1,a2',
      'both in Spec',
    );
    for (const id of ['a1', 'a2'])
      assert.deepEqual(
        (board().tasks.find((c) => c.id === id)!.moves as { column: string; by: string }[]).map((m) => [m.column, m.by]),
        [['spec', 'you']],
      );

    // Deleting the landed card stops at its unmerged branch; the notice lists what dropping it loses, then drops it.
    await driver.click('.card[data-card=c9]');
    await until(async () => (await driver.count('.card-pane[data-card=c9]')) === 1, "Landed's pane");
    await driver.click('.card-menu-button');
    await driver.click('.card-menu-list .danger:last-child');
    await driver.click('.danger-confirm .danger');
    await until(async () => (await driver.count('.notice-drop')) === 1, 'the unmerged-branch notice');
    assert.match(await driver.text('.notice'), /Still has morvex\/c9-landed in shop: .*not fully merged/);
    await driver.click('.notice-drop');
    await until(async () => (await driver.count('.notice-loss')) === 1, 'the loss list');
    assert.equal(await js<string>('return document.querySelector(".notice-loss pre").textContent'), `shop loses 1 commit:\n  ${sha} extra work`);
    assert.ok(
      board().tasks.some((c) => c.id === 'c9'),
      'nothing goes before the second press',
    );
    await driver.click('.notice-drop-confirm');
    await until(async () => !board().tasks.some((c) => c.id === 'c9'), 'Landed deleted');
    assert.equal(spawnSync('git', ['-C', repo, 'branch', '--list', 'morvex/c9-landed'], { encoding: 'utf8' }).stdout, '');
    await until(async () => (await driver.count('.notice-drop, .notice-loss')) === 0, 'the notice gone');

    // The running card's menu: a shell in its worktree, then Stop agent, which leaves the card where it stands.
    const item = (label: string) =>
      js<boolean>(`return [...document.querySelectorAll('.card-menu-list [role=menuitem]')].some((b) => b.textContent === ${JSON.stringify(label)})`);
    const press = (label: string) =>
      js<void>(`[...document.querySelectorAll('.card-menu-list [role=menuitem]')].find((b) => b.textContent === ${JSON.stringify(label)}).click()`);
    await driver.click('.card[data-card=s1]');
    await until(async () => (await driver.count('.card-pane[data-card=s1]')) === 1, "Running's pane");
    // Adopted: the fake session shows no trust answer, so the tile reads "untrusted" or, before that is known, "starting".
    await until(
      async () => ['starting', 'untrusted'].includes(await driver.text('.card[data-card=s1].live .state').catch(() => '')),
      'the adopted session',
    );
    await driver.click('.card-menu-button');
    assert.ok(await item('Shell in worktree'));
    await press('Shell in worktree');
    await until(
      async () => tmux('list-panes', '-s', '-t', '=morvex-shell', '-F', '#{pane_current_path}').stdout.split('\n').includes(worktree),
      'a shell in the worktree',
    );
    await driver.click('.card-menu-button');
    assert.equal(
      await js<string>(`return [...document.querySelectorAll('.card-menu-list [role=menuitem]')].find((b) => b.textContent === 'Stop agent').title`),
      'Stop the agent without moving the card. Resume returns to this conversation.',
    );
    await press('Stop agent');
    await until(async () => board().tasks.find((c) => c.id === 's1')?.stopped === true, 'the card stopped');
    assert.equal(board().tasks.find((c) => c.id === 's1')!.column, 'development');
    assert.notEqual(tmux('has-session', '-t', '=morvex-s1').status, 0);
    await until(async () => (await driver.text('.card[data-card=s1] .state')) === 'stopped', 'the tile stopped');
    await driver.click('.card-menu-button');
    assert.equal(await item('Stop agent'), false);
  } finally {
    tmux('kill-server');
    await app.stop();
    box.cleanup();
  }
});

test('a press on a tile that does not move draws the board once, for the selection, and opens the card', { timeout: budget(120000) }, async () => {
  const box = sandbox();
  const cards = ['a', 'b', 'c'].map((id, i) => ({
    id,
    title: `Card ${id}`,
    column: i === 0 ? 'backlog' : 'ready',
    repos: ['shop'],
    createdAt: '2026-01-01T00:00:00.000Z',
  }));
  shopProject(box, {}, { tasks: cards });
  const env = { ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address };
  const app = await driveApp(env);
  try {
    const { driver } = app;
    const tile = '.board .card[data-card=b]';
    await until(async () => (await driver.count(tile)) === 1, 'the tile', 30000);
    await driver.settled(tile);
    // With no agent CLI here the prerequisite notice comes once the check ends, and the window draws again for it.
    await until(async () => (await driver.count('[data-testid=prereq-notice]')) === 1, 'the prerequisite notice', 60000);
    // Counted from the press until the card pane is drawn: what the board drew while it settled is not the press's,
    // and what it draws later (the stored selection coming back) is not in the way of the pane. The press waits for a
    // board that has drawn nothing for a while: on a busy machine what the start brings lands late and spread out.
    await driver.run(
      'window.seq = []; window.boardDraws = null; window.lastDraw = performance.now(); document.addEventListener("pointerdown", () => { window.boardDraws ??= 0; }, true);' +
        ' document.addEventListener("morvex:board-drawn", () => { window.lastDraw = performance.now(); if (window.boardDraws !== null && !window.paneDrawn) window.boardDraws++; }, true);' +
        ' for (const t of ["morvex:board-drawn", "pointerdown", "pointerup", "click"]) document.addEventListener(t, () => window.seq.push(t), true);' +
        ' new MutationObserver(() => { if (!window.paneDrawn && document.querySelector(".review-pane[data-card=b]")) { window.paneDrawn = true; window.seq.push("pane"); } }).observe(document.body, { childList: true, subtree: true });',
    );
    const rest = budget(1500);
    await until(async () => (await driver.run<number>('return performance.now() - window.lastDraw;')) > rest, 'a board at rest');
    await driver.pointerClick(tile);
    await until(async () => (await driver.count('.review-pane[data-card=b]')) === 1, 'the card pane');
    assert.equal(await driver.run<number>('return window.boardDraws;'), 1, await driver.run<string>('return window.seq.join(" ")'));
  } finally {
    await app.stop();
    box.cleanup();
  }
});
