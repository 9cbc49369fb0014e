// Gates and actions in the real app, from a fresh project: the person sets the repo's set-up command, a column before
// Ready, Ready's gate on a prompt action and three more actions in the settings sheet; the gate's "no" keeps the card
// out of Ready with its reason on the tile and its "yes" lets it start, set-up running once; a command with a
// parameter runs from the card pane; a failing one goes to the card's agent; a merge into release that conflicts is
// resolved by the fake's turn and pushed.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { closePopover, popover, press, select, text } from '../support/actionWorld';
import { privateDesktop } from '../support/desktop';
import { git } from '../support/git';
import { until, type Driver } from '../support/webdriver';
import { column, CONTROL, createProject, fail, fileCard, page, waitSeen, World } from './world';
import { budget } from '../support/budget';

const { x, bus } = privateDesktop();
const BACKSPACE = '\uE003';
const NOT_YET = 'The card names no way to check the greeting.';

/** Replaces a field's text as a person would: select all, delete, type. */
async function fill(driver: Driver, css: string, value: string): Promise<void> {
  await driver.click(css);
  await driver.press(CONTROL, 'a');
  await driver.press(BACKSPACE);
  await driver.type(css, value);
}

/** Adds an action on the sheet's Actions tab: its kind, its name, then what `more` types into the open editor. */
async function addAction(driver: Driver, kind: string, name: string, more: () => Promise<void>): Promise<void> {
  await driver.click('.action-add');
  await driver.click(`.action-editor .kind-switch [data-kind=${kind}]`);
  await driver.type('.action-editor .action-name-input', name);
  await more();
  await driver.click('.action-editor .action-done');
  await until(async () => (await driver.count(`.action-row[data-action="${name}"]`)) === 1, `the action ${name}`);
}

test(
  'gates and actions: set up in the sheet, a gate that says no then yes, commands from the pane, a merge conflict resolved',
  { timeout: budget(600000) },
  async () => {
    const w = new World({ display: x.display, bus: bus.address }, { trusted: true });
    const setupLog = join(w.box.dir, 'setup.log');
    w.turn('vet', { steps: [{ call: 'decide', args: { open: false, because: NOT_YET } }], reply: 'Not yet.' });
    w.turn('resolve', {
      steps: [{ bash: "printf 'both\\n' > fake-claude.txt && git add fake-claude.txt && git commit -q --no-edit" }],
      reply: 'Kept both sides.',
    });
    try {
      const driver = await w.start();
      await createProject(w, driver);

      // The settings sheet, filled in as a person would.
      await driver.click('.mode-configure');
      await until(async () => (await driver.count('.settings-sheet')) === 1, 'the settings sheet');
      await driver.click('.settings-tab[data-tab=Repos]');
      await driver.type('.repo-row .repo-setup', `echo set-up >> ${setupLog}`);
      await driver.click('.settings-tab[data-tab=Agent]');
      await driver.type('.settings-allow', 'Bash');
      await driver.click('.settings-tab[data-tab=Actions]');
      await addAction(driver, 'prompt', 'Vet', async () => {
        await driver.type('.action-editor .action-prompt', 'Decide whether this card may start. #turn:vet');
        await driver.click('.action-editor .action-worktree');
      });
      await addAction(driver, 'command', 'Greet', async () => {
        await driver.type('.action-editor .action-command', 'echo "hello $Name"');
        await driver.click('.action-editor .action-exits');
        await driver.click('.action-editor .param-add');
        await driver.type('.action-editor .param-name', 'Name');
        await driver.type('.action-editor .param-default', 'world');
      });
      await addAction(driver, 'command', 'Boom', async () => {
        await driver.type('.action-editor .action-command', 'echo boom >&2; exit 3');
        await driver.click('.action-editor .action-exits');
      });
      await addAction(driver, 'merge', 'Ship #turn:resolve', async () => {
        await driver.type('.action-editor .action-merge', 'release');
        await page(
          driver,
          '[...document.querySelectorAll(".action-editor label")].find((l) => l.textContent.includes("Ask agent on its own")).querySelector("input").click()',
        );
      });
      await driver.click('.settings-tab[data-tab=Columns]');
      await driver.click('.column-add button[data-slot=backlog]');
      await driver.type('.column-row .column-name', 'Plan');
      await driver.click('.column-fixed[data-column=ready] .picker');
      await until(async () => (await driver.count('.picker-menu [role=option][data-value="Vet"]')) === 1, 'Vet among the gates');
      await driver.click('.picker-menu [role=option][data-value="Vet"]');
      await driver.click('.settings-save');
      await until(async () => (await driver.count('.settings-sheet')) === 0, 'the sheet closing on Save').catch((e) => fail(driver, 'Save', e));
      const saved = JSON.parse(readFileSync(join(w.projectFolder(), 'project.json'), 'utf8'));
      assert.equal(saved.repos[0].setup, `echo set-up >> ${setupLog}`);
      assert.equal(saved.readyGate, 'action');
      assert.equal(saved.readyGateRuns, 'Vet');
      assert.deepEqual(saved.assistantAllow, ['Bash']);
      assert.deepEqual(
        saved.actions.map((a: { name: string }) => a.name),
        ['Vet', 'Greet', 'Boom', 'Ship #turn:resolve'],
      );
      assert.deepEqual(saved.actions[1].params, [{ name: 'Name', default: 'world' }]);
      assert.equal(saved.actions[3].askOnConflict, true);

      // The gate says no: the card stays out of Ready with the reason on its tile, and nothing was set up.
      const card = await fileCard(w, driver, '## Greet the user\nWrite a friendly greeting.', 'Greet the user');
      await driver.drag(`.card[data-card="${card.id}"]`, '.column[data-column=development]', 0.5);
      await until(async () => w.card((c) => c.id === card.id)?.gateBlocked === NOT_YET, 'the gate shut', 90000).catch((e) =>
        fail(driver, 'the gate', e),
      );
      assert.ok(!['ready', 'development'].includes(column(w, card.id) ?? ''), `the card before Ready: ${column(w, card.id)}`);
      await waitSeen(driver, NOT_YET, "the gate's reason on the tile");
      assert.equal(existsSync(setupLog), false, 'no set-up before the gate opens');

      // The gate says yes: the card starts, set-up runs once in its worktree, and its agent works to Review.
      w.turn('vet', { steps: [{ call: 'decide', args: { open: true, because: 'The card says what to do.' } }], reply: 'Go.' });
      await driver.drag(`.card[data-card="${card.id}"]`, '.column[data-column=development]', 0.5);
      await until(async () => column(w, card.id) === 'review', 'the card through the gate and in Review', 120000).catch((e) =>
        fail(driver, 'the start', e),
      );
      assert.equal(readFileSync(setupLog, 'utf8'), 'set-up\n', 'set-up ran once');
      const vets = w.journal().filter((j) => j.event === 'turn' && j.name === 'vet');
      assert.equal(vets.length, 2, 'the gate asked twice');
      assert.equal(w.card((c) => c.id === card.id)!.gateBlocked, undefined);

      // A command with a parameter, pressed from the card pane: the form, the run row and its lines, DONE.
      await select(driver, card.id);
      await press(driver, 'Greet');
      await until(async () => (await driver.count('.action-form input[name="Name"]')) === 1, 'the form');
      assert.equal(await page(driver, 'return document.querySelector(".action-form input[name=Name]").value'), 'world');
      await fill(driver, '.action-form input[name="Name"]', 'Ada');
      await driver.click('.action-form button[type=submit]');
      await popover(driver, 'Greet DONE', (t) => t.includes('DONE'), 60000);
      assert.match(await text(driver, '.run-lines'), /^Name=Ada echo "hello \$Name" · \d+\.\ds\nhello Ada$/);
      await closePopover(driver);

      // A failing command shows its exit; Ask agent hands the failure to the card's agent.
      await press(driver, 'Boom');
      await popover(driver, 'Boom FAILED', (t) => t.includes('FAILED') && t.includes('exited 3') && t.includes('Ask agent'), 60000);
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
        "the failure in the card's agent",
        90000,
      ).catch((e) => fail(driver, 'Ask agent', e));
      await closePopover(driver);
      // The agent works on it and hands off again before the merge.
      await until(
        async () => (w.card((c) => c.id === card.id)!.handoffs as unknown[]).length === 2 && column(w, card.id) === 'review',
        'the second handoff',
        90000,
      ).catch((e) => fail(driver, 'the answer', e));

      // release on origin holds its own fake-claude.txt: the merge conflicts, the fake's turn keeps both, Morvex pushes.
      const side = join(w.box.dir, 'release-side');
      git(w.box.dir, 'clone', '-q', w.origin, side);
      git(side, 'checkout', '-q', '-b', 'release');
      writeFileSync(join(side, 'fake-claude.txt'), 'release side\n');
      git(side, 'add', 'fake-claude.txt');
      git(side, 'commit', '-q', '-m', 'release side');
      git(side, 'push', '-q', 'origin', 'release');
      await press(driver, 'Ship #turn:resolve');
      const shipped = await popover(driver, 'the conflict resolved', (t) => t.includes('DONE') || t.includes('FAILED'), 120000);
      assert.ok(shipped.includes('DONE') && shipped.includes('the agent committed the merge'), shipped);
      assert.equal(git(w.origin, 'show', 'release:fake-claude.txt'), 'both');
      await closePopover(driver);
    } finally {
      await w.stop();
    }
  },
);
