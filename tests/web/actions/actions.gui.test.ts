// Action buttons in the real app, pressed as a person would: commands run to their end or left in a window, a
// window's death on a card with no session, the marks after a restart; prompt turns of the fake Claude Code calling
// the real MCP server (comments and a round, a gate, notes, a denied window line granted, Ask agent); the slot queue
// and the run queue.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { actionDesktop, clearToasts, closePopover, openMark, popover, press, select, text, untilCard } from '../../support/actionWorld';
import { until } from '../../support/webdriver';
import { newRepo } from '../../support/git';
import { page } from '../../e2e/world';
import { budget } from '../../support/budget';

const world = actionDesktop();
const CONTROL = '\uE009';
const RIGHT = '\uE014';
const LINES_GONE = 'The lines are gone. They are kept only while the app runs.';

test(
  'command actions: the form with its default, a run to its end, a failure, a window shown and stopped, a death, the marks after a restart',
  { timeout: budget(300000) },
  async () => {
    const w = world({
      actions: [
        { name: 'Check', kind: 'command', command: 'echo "v$Version"', exits: true, params: [{ name: 'Version', default: '1' }] },
        { name: 'Boom', kind: 'command', command: 'echo FAIL test_login; echo boom >&2; exit 3', exits: true },
        { name: 'Serve', kind: 'command', command: 'echo serving; sleep 300' },
        { name: 'Crash', kind: 'command', command: 'sleep 2; exit 4' },
      ],
      cards: [{ column: 'review', started: true }],
    });
    try {
      let driver = await w.start();
      await select(driver, 'c1');
      await press(driver, 'Check');
      await until(async () => (await driver.count('.action-form input[name="Version"]')) === 1, 'the form');
      assert.equal(await page(driver, 'return document.querySelector(".action-form input[name=Version]").value'), '1');
      await driver.click('.action-form button[type=submit]');
      const done = await popover(driver, 'Check DONE', (t) => t.includes('DONE'));
      // A success shows what it printed.
      assert.match(await text(driver, '.run-lines'), /^Version=1 echo "v\$Version" · \d+\.\ds\nv1$/, done);
      await closePopover(driver);

      await press(driver, 'Boom');
      await popover(driver, 'Boom FAILED', (t) => t.includes('FAILED'));
      // Both streams: the output names the failing test, the error stream only that it failed.
      assert.match(
        await text(driver, '.run-lines'),
        /^echo FAIL test_login; echo boom >&2; exit 3 · \d+\.\ds\nRunning echo FAIL test_login; echo boom >&2; exit 3 exited 3:\nFAIL test_login\nboom$/,
      );
      // The popover is at most 360 px wide and stays 8 px inside the window, Close included.
      for (const width of [1600, 900]) {
        await driver.send('POST', '/window/rect', { width, height: 900 });
        await until(async () => (await page<number>(driver, 'return innerWidth')) <= width, `the window ${width} px wide`);
        await openMark(driver, 'Boom');
        const box = await page<{ width: number; right: number; close: number; inner: number }>(
          driver,
          'const r = document.querySelector(".action-popover").getBoundingClientRect(); return { width: r.width, right: r.right, close: document.querySelector(".run-close").getBoundingClientRect().right, inner: innerWidth };',
        );
        assert.ok(box.width <= 360 && box.right <= box.inner - 8 && box.close <= box.inner - 8, `${width}: ${JSON.stringify(box)}`);
        await closePopover(driver);
      }
      await driver.send('POST', '/window/rect', { width: 1280, height: 820 });

      // The line lives on in its window: the run reads running, never done, until the window goes.
      await press(driver, 'Serve');
      const serving = await popover(driver, 'the window', (t) => t.includes('Open terminal') && t.includes('Output is not captured.'));
      assert.ok(serving.includes('RUNNING') && !serving.includes('DONE'), serving);
      assert.equal(await driver.count('.action-mark.mark-running[data-action="Serve"]'), 1);
      await driver.click('.run-terminal');
      await until(async () => (await text(driver, '.terminal-where')) === 'serve-c1 window', 'the window in the Terminal tab');
      await openMark(driver, 'Serve');
      await driver.click('.run-kill');
      const killed = await popover(driver, 'the window killed', (t) => t.includes('killed the serve-c1 window'));
      assert.ok(!killed.includes('RUNNING'), killed);
      await until(
        async () => !w.tmux('list-windows', '-t', '=morvex-actions', '-F', '#{window_name}').stdout.split('\n').includes('serve-c1'),
        'the window gone',
      );
      await closePopover(driver);

      // The card has no session: its log is followed while a record holds the window's pane.
      await press(driver, 'Crash');
      const crash = await popover(driver, 'the death', (t) => /Crash exited 4 after \ds:/.test(t), 60000);
      assert.ok(crash.includes('FAILED'), crash);
      await closePopover(driver);

      // After a restart the failure is stored, its lines are not.
      await w.app!.stop();
      w.app = undefined;
      driver = await w.start();
      await select(driver, 'c1');
      await until(async () => (await driver.count('.action-mark.mark-failed[data-action="Boom"]')) === 1, 'the failed mark');
      await openMark(driver, 'Boom');
      const after = await popover(driver, 'the lines gone', (t) => t.includes(LINES_GONE));
      assert.ok(after.includes('Running echo FAIL test_login; echo boom >&2; exit 3 exited 3:\nFAIL test_login\nboom'), after);
    } finally {
      await w.stop();
    }
  },
);

test(
  'prompt actions: comments and a round, the cap, a gate the last verdict opens and a fail shuts, notes, a window line granted, Ask agent',
  { timeout: budget(420000) },
  async () => {
    const comment = (body: string) => ({ call: 'add_review_comment', args: { repo: 'shop', file: 'README.md', context: '# Shop', line: 1, body } });
    const w = world({
      actions: [
        { name: 'Review bot', kind: 'prompt', prompt: 'Review #turn:review', answers: 'comments', maxRounds: 1 },
        { name: 'Vet', kind: 'prompt', prompt: 'Vet #turn:vet', answers: 'decide' },
        { name: 'Serve it', kind: 'prompt', prompt: 'Serve #turn:window' },
        { name: 'Boom', kind: 'command', command: 'echo boom >&2; exit 3', exits: true },
      ],
      more: { columns: [{ id: 'qa', name: 'QA', after: 'review', gate: 'action', gateRuns: 'Vet' }] },
      cards: [
        { column: 'review', started: true },
        { column: 'review', started: true },
        { column: 'review', started: true },
      ],
      turns: {
        review: { steps: [comment('Why?'), comment('And this?'), { call: 'submit_review', args: {} }], reply: 'Filed two.' },
        vet: {
          steps: [
            { call: 'decide', args: { open: false, because: 'Not yet.' } },
            { call: 'decide', args: { open: true, because: 'All good.' } },
            { call: 'remember', args: { notes: 'Check make lint.' } },
          ],
          reply: 'Vetted.',
        },
        window: { steps: [{ call: 'run_in_window', args: { command: 'sleep 60', name: 'dev' } }], reply: 'Started.' },
      },
    });
    const card = (id: string) => w.card((c) => c.id === id)!;
    try {
      const driver = await w.start();

      // Two comments and a submit: the round file, and the card back in Development.
      await select(driver, 'c1');
      await press(driver, 'Review bot');
      await popover(driver, 'the review run', (t) => t.includes('DONE'), 60000);
      await until(
        async () => existsSync(join(w.folder, 'reviews', 'c1', 'review-1.md')) && card('c1').column === 'development',
        'review-1.md and Development',
        60000,
      );
      assert.equal((card('c1').draft as unknown[]).length, 2);
      assert.deepEqual(card('c1').roundsByAction, { 'Review bot': 1 });
      await closePopover(driver);
      // Past the cap of one round: the comments stay, the card says why.
      await press(driver, 'Review bot');
      await popover(driver, 'the capped run', (t) => !t.includes('RUNNING') && /DONE|FAILED/.test(t), 60000);
      await until(
        async () =>
          card('c1').gateBlocked ===
          'Review bot has sent 1 round of review on this card, which is its cap. The comments it just filed are in the review pane, unsent.',
        'the cap text',
        30000,
      );
      await closePopover(driver);

      // The gate into QA: a no then a yes opens it; the notes it saved reach the next run, whose fail shuts it.
      await select(driver, 'c2');
      await driver.press(CONTROL, RIGHT);
      await untilCard(
        driver,
        () => card('c2'),
        () => card('c2').column === 'qa',
        'c2 in QA',
        90000,
      );
      assert.deepEqual((card('c2').ranByAction as Record<string, Record<string, { decision: unknown }>>).Vet!.shop!.decision, {
        open: true,
        because: 'All good.',
      });
      assert.equal(readFileSync(join(w.folder, 'actions', 'vet.notes.md'), 'utf8'), 'Check make lint.\n');
      writeFileSync(
        join(w.turns, 'vet.json'),
        JSON.stringify({
          steps: [
            { call: 'decide', args: { open: true, because: 'Fine.' } },
            { call: 'fail', args: { because: 'The build is broken.' } },
          ],
          reply: 'No.',
        }),
      );
      await select(driver, 'c3');
      await driver.press(CONTROL, RIGHT);
      await untilCard(
        driver,
        () => card('c3'),
        () => card('c3').gateBlocked === 'The build is broken.',
        'the gate shut by the fail',
        90000,
      );
      assert.equal(card('c3').column, 'review');
      const vetted = w.journal().filter((e) => e.event === 'turn' && e.name === 'vet');
      assert.ok(String(vetted.at(-1).prompt).includes('<notes>\nCheck make lint.\n</notes>'));

      // A window line the allowed tools do not cover: denied, offered, granted, and then it opens.
      await press(driver, 'Serve it');
      await popover(driver, 'the denial', (t) => t.includes('Denied: Bash(sleep:*)'), 60000);
      await driver.click('.run-allow');
      await until(
        async () => JSON.parse(readFileSync(join(w.folder, 'project.json'), 'utf8')).assistantAllow?.includes('Bash(sleep:*)'),
        'the grant in project.json',
      );
      await popover(driver, 'the window', (t) => t.includes('Open terminal'), 60000);
      assert.equal(w.tmux('list-windows', '-t', '=morvex-actions', '-F', '#{window_name}').stdout.includes('dev-c3'), true);
      await closePopover(driver);

      // Ask agent on the failed command of a Review card: the failure reaches the card's agent.
      await press(driver, 'Boom');
      await popover(driver, 'Boom FAILED', (t) => t.includes('FAILED') && t.includes('Ask agent'));
      await driver.click('.run-ask');
      await until(
        async () =>
          w
            .journal()
            .some(
              (e) =>
                (e.event === 'prompt' || e.event === 'input') &&
                String(e.prompt).includes('Morvex ran the action "Boom" on this card, in the shop worktree, and it failed.'),
            ),
        "the failure in the agent's pane",
        90000,
      );
    } finally {
      await w.stop();
    }
  },
);

test(
  'the slot queue and the run queue: an arrival waits for a slot and runs on copies, then moves on; a repo-queued run waits for the first',
  { timeout: budget(420000) },
  async () => {
    const gate = join('/tmp', `mvx-deploy-${process.pid}`);
    const w = world(
      {
        actions: [
          { name: 'Vet', kind: 'prompt', prompt: 'Vet #turn:vet', needsWorktree: false, answers: 'decide' },
          {
            name: 'Deploy',
            kind: 'command',
            command: `while [ ! -e '${gate}' ]; do sleep 0.1; done; echo nope >&2; exit 1`,
            exits: true,
            queue: 'repo',
          },
        ],
        more: { columns: [{ id: 'triage', name: 'Triage', after: 'backlog', runs: 'Vet' }], readyGate: 'none' },
        cards: [
          { id: 'w1', column: 'ready', body: 'Busy work' },
          { id: 't1', column: 'backlog' },
          { id: 'q1', column: 'review', started: true },
          { id: 'q2', column: 'review', started: true },
        ],
        turns: { vet: { steps: [{ call: 'decide', args: { open: true, because: 'Ready.' } }], reply: 'ok' } },
        maxConcurrent: 1,
      },
      { gated: true },
    );
    w.env.FAKE_CLAUDE_MODE = 'work';
    const card = (id: string) => w.card((c) => c.id === id)!;
    try {
      const driver = await w.start();
      // w1's agent holds its slot, working until the gate opens.
      await until(
        async () => card('w1').column === 'development' && w.journal().some((e) => e.event === 'gate'),
        'the busy agent at its gate',
        90000,
      );
      await select(driver, 't1');
      await driver.press(CONTROL, RIGHT);
      await until(async () => card('t1').column === 'triage', 't1 in Triage');
      await until(async () => (await text(driver, '.card[data-card="t1"] .state')) === 'waiting for Vet', 'waiting for Vet on the tile', 30000);
      w.openGate();
      await until(async () => w.journal().some((e) => e.event === 'turn' && e.name === 'vet'), 'the queued run', 120000);
      const turn = w.journal().find((e) => e.event === 'turn' && e.name === 'vet');
      assert.equal(turn.cwd, join(w.folder, 'work', 't1', '_read', 'vet', 'shop'));
      assert.deepEqual(turn.files, ['README.md']);
      await until(async () => card('t1').column !== 'triage', 'the card moved on', 60000);
      assert.deepEqual((card('t1').ranByAction as Record<string, Record<string, { decision: unknown }>>).Vet!.shop!.decision, {
        open: true,
        because: 'Ready.',
      });

      // Two runs of a repo-queued command: the second waits for the first, and runs after it failed.
      await select(driver, 'q1');
      await press(driver, 'Deploy');
      await closePopover(driver);
      await select(driver, 'q2');
      await press(driver, 'Deploy');
      await popover(driver, 'the wait', (t) => t.includes('waiting for Deploy to end in shop') && t.includes('RUNNING'));
      writeFileSync(gate, '');
      await popover(driver, 'the second run failed', (t) => t.includes('FAILED') && t.includes('exited 1'), 60000);
      assert.match(String((card('q1').ranByAction as Record<string, Record<string, { error: string }>>).Deploy!.shop!.error), /exited 1:\nnope$/);

      // A repo whose default branch reads as an option: its copy fails, and the file it names is left alone.
      await w.app!.stop();
      w.app = undefined;
      const victim = join(w.box.dir, 'victim.txt');
      writeFileSync(victim, 'keep me\n');
      const docs = newRepo(join(w.box.dir, 'code', 'docs'), { 'index.md': 'docs\n' }, 'docs');
      const record = JSON.parse(readFileSync(join(w.folder, 'project.json'), 'utf8'));
      record.repos.push({ name: 'docs', path: docs, defaultBranch: `--output=${victim}` });
      writeFileSync(join(w.folder, 'project.json'), JSON.stringify(record));
      const board = JSON.parse(readFileSync(join(w.folder, 'board.json'), 'utf8'));
      board.tasks.push({ id: 't2', title: 'Card t2', column: 'backlog', repos: ['shop'] });
      writeFileSync(join(w.folder, 'board.json'), JSON.stringify(board));
      writeFileSync(join(w.box.state, 'active.json'), JSON.stringify({ activeProjectId: 'p1', openProjectIds: ['p1'], maxConcurrent: 9 }));
      const again = await w.start();
      await select(again, 't2');
      await again.press(CONTROL, RIGHT);
      const runs = () => (card('t2').ranByAction ?? {}) as Record<string, Record<string, { error?: string }>>;
      await until(async () => Object.values(runs().Vet ?? {}).some((r) => typeof r.error === 'string'), 'the copy refused', 90000);
      const vet = runs().Vet!;
      assert.equal(
        Object.values(vet)[0]!.error,
        `Vet could not read the repos: Could not copy docs at --output=${victim}:\n--output=${victim} is neither a branch of the repo nor of its origin.`,
      );
      assert.equal(readFileSync(victim, 'utf8'), 'keep me\n');
    } finally {
      await w.stop();
    }
  },
);

test(
  "the project row's buttons run in the project's worktree and say how the last run went; a tile hands a stored failure to its card's agent",
  { timeout: budget(300000) },
  async () => {
    const lintFailed = 'Running npm run lint exited 1:\nlint failed';
    const w = world({
      actions: [
        { name: 'Build', kind: 'command', command: 'echo built > built.txt', exits: true, showIn: ['project'] },
        { name: 'Boom', kind: 'command', command: 'echo boom >&2; exit 3', exits: true, showIn: ['project'] },
        { name: 'Lint', kind: 'command', command: 'npm run lint', exits: true },
        { name: 'Serve it', kind: 'prompt', prompt: 'Serve #turn:window' },
      ],
      cards: [{ column: 'review', started: true, ranByAction: { Lint: { shop: { startedAt: 1, at: 2, error: lintFailed } } } }],
      turns: { window: { steps: [{ call: 'run_in_window', args: { command: 'sleep 60', name: 'dev' } }], reply: 'Started.' } },
    });
    const row = (name: string) => `.project-actions .action-button[data-action="${name}"]`;
    const title = (name: string) => page<string>(w.driver, 'return document.querySelector(arguments[0])?.title ?? ""', row(name));
    try {
      const driver = await w.start();
      // Only the actions shown on the project sit on its row.
      await until(async () => (await driver.count(row('Build'))) === 1, 'the project row');
      assert.equal(await driver.count(row('Lint')), 0);
      assert.equal(await title('Build'), "Run echo built > built.txt in the project's worktree of shop");

      await driver.click(row('Build'));
      await popover(driver, 'Build DONE', (t) => t.includes('DONE'));
      assert.equal(readFileSync(join(w.folder, 'work', '_project', '_repos', 'shop', 'built.txt'), 'utf8'), 'built\n');
      await closePopover(driver);
      await until(
        async () => /^Run echo built > built\.txt in the project's worktree of shop · last run /.test(await title('Build')),
        'the last run in the title',
      );

      await driver.click(row('Boom'));
      await popover(driver, 'Boom FAILED', (t) => t.includes('FAILED') && t.includes('Running echo boom >&2; exit 3 exited 3:\nboom'));
      assert.equal(
        await page(driver, 'return document.querySelector(".run-popover .run-ask")?.title ?? ""'),
        'Ask the project assistant why it failed.',
      );
      // The failure's notice offers the same follow-up.
      await until(async () => (await driver.count('[data-testid=notices] .notice-ask')) === 1, "the notice's Ask agent");
      assert.equal(
        await page(driver, 'return document.querySelector("[data-testid=notices] .notice-ask").title'),
        'Ask the project assistant why it failed.',
      );
      await closePopover(driver);
      await until(async () => (await title('Boom')).endsWith('\nRunning echo boom >&2; exit 3 exited 3:\nboom'), 'the failure in the title');

      // A reply toast of a turn denied a tool offers the grant; taking it saves the pattern and runs the prompt again.
      await select(driver, 'c1');
      await press(driver, 'Serve it');
      await popover(driver, 'the denial', (t) => t.includes('Denied: Bash(sleep:*)'), 60000);
      await driver.click('.run-close');
      await until(async () => (await text(driver, '.toast-grant')).startsWith('Denied: Bash(sleep:*)'), 'the grant on the reply toast');
      await driver.click('.toast-grant button');
      await until(
        async () => JSON.parse(readFileSync(join(w.folder, 'project.json'), 'utf8')).assistantAllow?.includes('Bash(sleep:*)'),
        'the grant in project.json',
      );
      await until(
        async () => w.tmux('list-windows', '-t', '=morvex-actions', '-F', '#{window_name}').stdout.split('\n').includes('dev-c1'),
        'the window of the run again',
        60000,
      );

      // The tile of a Review card whose Lint failed before: its Ask agent reaches the card's agent.
      const ask = '.card[data-card="c1"] .card-strip button';
      await until(async () => (await text(driver, ask)) === 'Ask agent', "the tile's Ask agent");
      assert.equal(await page(driver, 'return document.querySelector(arguments[0]).title', ask), "Send the failure to this card's agent.");
      await until(async () => page<boolean>(driver, 'return !document.querySelector(arguments[0]).disabled', ask), 'the run again ended');
      await clearToasts(driver);
      await driver.click(ask);
      await until(
        async () =>
          w
            .journal()
            .some(
              (e) =>
                (e.event === 'prompt' || e.event === 'input') &&
                String(e.prompt).includes('Morvex ran the action "Lint" on this card, in the shop worktree, and it failed.'),
            ),
        "the failure in the agent's pane",
        90000,
      );
    } finally {
      await w.stop();
    }
  },
);
