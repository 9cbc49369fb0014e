// More of the project settings sheet in the real app: a denied run's "Edit allowed tools" opening the Agent tab with
// the pattern appended, Escape with a picker menu open, and the Columns tab's refusals and moves, the merge order that
// saves no list, and the delete label's exact counts.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { actionDesktop, popover, press, select } from '../../support/actionWorld';
import { git } from '../../support/git';
import { until, type Driver } from '../../support/webdriver';
import { quiet, budget } from '../../support/budget';

const world = actionDesktop();
const ESCAPE = '\uE00C';
const DOWN = '\uE015';
const readJson = (path: string) => JSON.parse(readFileSync(path, 'utf8'));
const sheetUp = async (driver: Driver) => (await driver.count('.settings-sheet')) === 1;
const prop = <T>(driver: Driver, css: string, name: string) =>
  driver.run<T>(`return document.querySelector(${JSON.stringify(css)})[${JSON.stringify(name)}]`);

test(
  'a denied run\'s "Edit allowed tools" opens the Agent tab with the pattern appended; Escape closes an open picker before the sheet',
  { timeout: budget(300000) },
  async () => {
    const w = world({
      actions: [{ name: 'Serve it', kind: 'prompt', prompt: 'Serve #turn:window' }],
      more: { assistantAllow: ['Read(*)'] },
      cards: [{ column: 'review', started: true }],
      turns: { window: { steps: [{ call: 'run_in_window', args: { command: 'sleep 60', name: 'dev' } }], reply: 'Started.' } },
    });
    try {
      const driver = await w.start();
      await select(driver, 'c1');
      await press(driver, 'Serve it');
      await popover(driver, 'the denial', (t) => t.includes('Denied: Bash(sleep:*)'), 60000);
      await driver.run('[...document.querySelectorAll(".run-denied button")].find((b) => b.textContent === "Edit allowed tools").click()');
      await until(() => sheetUp(driver), 'the sheet');
      assert.equal(await driver.text('.settings-tab.current'), 'Agent');
      assert.equal(await prop<string>(driver, '.settings-allow', 'value'), 'Read(*)\nBash(sleep:*)');
      // Nothing is granted before Save.
      assert.deepEqual(readJson(join(w.folder, 'project.json')).assistantAllow, ['Read(*)']);
      await driver.click('.settings-save');
      await until(async () => !(await sheetUp(driver)), 'the sheet closing on Save');
      assert.deepEqual(readJson(join(w.folder, 'project.json')).assistantAllow, ['Read(*)', 'Bash(sleep:*)']);

      // Escape with a picker's menu open closes the menu only; the next one closes the sheet.
      await driver.click('.mode-configure');
      await until(() => sheetUp(driver), 'the sheet again');
      await driver.click('.settings-tab[data-tab=Columns]');
      await driver.click('.column-fixed[data-column=ready] .picker');
      await until(async () => (await driver.count('.picker-menu')) === 1, 'the gate menu');
      await driver.press(ESCAPE);
      await until(async () => (await driver.count('.picker-menu')) === 0, 'the menu closed');
      await quiet(300);
      assert.equal(await sheetUp(driver), true, 'the sheet stays');
      await driver.press(ESCAPE);
      await until(async () => !(await sheetUp(driver)), 'the sheet closed by the second Escape');
    } finally {
      await w.stop();
    }
  },
);

test(
  'columns: a column with a card cannot go, ↓ moves the last before-Ready column after Review, an unfit gate action; a merge in every writable repo saves no list; the delete counts',
  { timeout: budget(300000) },
  async () => {
    const w = world({
      actions: [
        { name: 'Triage', kind: 'prompt', prompt: 'Sort this card.', needsWorktree: false },
        { name: 'Ship', kind: 'merge', merge: 'release', repos: ['shop'] },
      ],
      more: {
        readyGate: 'action',
        readyGateRuns: 'Triage',
        columns: [
          { id: 'plan', name: 'Plan', after: 'backlog' },
          { id: 'idea', name: 'Idea', after: 'backlog' },
        ],
      },
      cards: [{ column: 'plan' }, { column: 'review', started: true }, { column: 'review', started: true }],
    });
    // A second writable repo, for the merge order.
    const lib = join(w.box.dir, 'code', 'lib');
    mkdirSync(lib, { recursive: true });
    git(lib, 'init', '-q', '-b', 'main');
    git(lib, 'commit', '-q', '--allow-empty', '-m', 'first');
    const jsonPath = join(w.folder, 'project.json');
    const record = readJson(jsonPath);
    writeFileSync(jsonPath, JSON.stringify({ ...record, repos: [...record.repos, { name: 'lib', path: lib, defaultBranch: 'main' }] }));
    try {
      const driver = await w.start();
      await until(async () => (await driver.count('.mode-configure')) === 1, 'the mode bar', 30000);
      await driver.click('.mode-configure');
      await until(() => sheetUp(driver), 'the sheet');
      await driver.click('.settings-tab[data-tab=Columns]');

      // A column that holds a card cannot be removed.
      assert.equal(await prop<boolean>(driver, '.column-row[data-column=plan] .column-remove', 'disabled'), true);
      assert.equal(await prop<string>(driver, '.column-row[data-column=plan] .column-remove', 'title'), '1 card is in Plan. Move it out first.');
      assert.equal(await driver.text('.column-row[data-column=plan] .column-block'), '1 card is in Plan. Move it out first.');
      assert.equal(await prop<boolean>(driver, '.column-row[data-column=idea] .column-remove', 'disabled'), false);

      // ↓ on the last column before Ready takes it to the first place after Review.
      await driver.run('document.querySelector(".column-row[data-column=idea] .drag-handle").focus()');
      await driver.press(DOWN);
      const order = () =>
        driver.run<string[]>(
          'return [...document.querySelectorAll(".settings-list[data-drag-list=columns] > .settings-row")].map((r) => r.dataset.column ?? "")',
        );
      await until(async () => (await order()).join() === 'backlog,plan,,ready,development,review,idea,,approved,,done', 'Idea after Review');

      // The gate action moved onto the card worktree cannot run before Ready.
      await driver.click('.settings-tab[data-tab=Actions]');
      await driver.click('.action-row[data-action=Triage] .action-edit');
      await driver.click('.action-worktree');
      await until(
        async () =>
          (await prop<string>(driver, '.settings-tab[data-tab=Columns]', 'title')) ===
          'An action before Ready cannot run on a card that never started.',
        'the Columns tab broken',
      );
      assert.equal(await prop<boolean>(driver, '.settings-save', 'disabled'), true);
      await driver.click('.settings-tab[data-tab=Columns]');
      assert.match(await driver.text('.settings-body'), /An action before Ready cannot run on a card that never started\. The row says which one\./);
      await driver.click('.settings-tab[data-tab=Actions]');
      if ((await driver.count('.action-row[data-action=Triage] .action-worktree')) === 0)
        await driver.click('.action-row[data-action=Triage] .action-edit');
      await driver.click('.action-worktree');
      await until(async () => (await prop<boolean>(driver, '.settings-save', 'disabled')) === false, 'Save on again');

      // The merge takes every writable repo in project order: no list is stored.
      await driver.click('.action-row[data-action=Ship] .action-edit');
      await until(async () => (await driver.count('.merge-repo')) === 2, 'the merge order pills');
      assert.deepEqual(await driver.texts('.merge-repo'), ['shop 1', 'lib']);
      await driver.click('.merge-repo:not(.on)');
      assert.deepEqual(await driver.texts('.merge-repo'), ['shop 1', 'lib 2']);
      await driver.click('.settings-save');
      await until(async () => !(await sheetUp(driver)), 'saved');
      const saved = readJson(jsonPath);
      assert.deepEqual(saved.columns, [
        { id: 'plan', name: 'Plan', after: 'backlog' },
        { id: 'idea', name: 'Idea', after: 'review' },
      ]);
      const ship = saved.actions.find((a: { name: string }) => a.name === 'Ship');
      assert.ok(!('repos' in ship), JSON.stringify(ship));
      assert.equal(saved.actions.find((a: { name: string }) => a.name === 'Triage').needsWorktree, false);

      // The delete label counts what goes, exactly.
      const events = join(w.folder, 'events');
      mkdirSync(events, { recursive: true });
      const lines = (n: number) => Array.from({ length: n }, (_, i) => `{"type":"e${i}"}\n`).join('');
      writeFileSync(join(events, 'c1.jsonl'), lines(9));
      writeFileSync(join(events, 'c2.jsonl'), lines(5));
      mkdirSync(join(w.folder, 'reviews', 'c2'), { recursive: true });
      writeFileSync(join(w.folder, 'reviews', 'c2', 'review-1.md'), '# Review\n');
      mkdirSync(join(w.folder, 'sketches'), { recursive: true });
      writeFileSync(join(w.folder, 'sketches', 'flow.json'), '{}');
      await driver.click('.mode-configure');
      await until(() => sheetUp(driver), 'the sheet for deleting');
      await driver.click('.settings-delete');
      await until(
        async () => (await driver.count('.settings-delete-armed')) === 1 && /\d+ events/.test(await driver.text('.settings-delete-armed')),
        'the counts',
      );
      const countedEvents = readdirSync(events).reduce(
        (n, f) =>
          n +
          readFileSync(join(events, f), 'utf8')
            .split('\n')
            .filter((l) => l.trim()).length,
        0,
      );
      assert.equal(
        await driver.text('.settings-delete-armed'),
        `Delete shop, 2 worktrees, ${countedEvents} events, 1 review, 1 sketch and 0 documents`,
      );
      await driver.click('.settings-delete-armed');
      await until(async () => !existsSync(w.folder), 'the project folder gone', 20000);
      assert.equal(existsSync(join(w.repo, '.git')), true);
    } finally {
      await w.stop();
    }
  },
);

test(
  'the sheet keeps one height across tabs, asks before Escape or a press outside drops an edit, says why Save is off, and the action editor reads as controls',
  { timeout: budget(300000) },
  async () => {
    const w = world({ actions: [{ name: 'Lint', kind: 'command', command: 'npm run lint' }], cards: [{ column: 'review', started: true }] });
    try {
      const driver = await w.start();
      const size = (css: string) =>
        driver.run<{ width: number; height: number }>(
          `const r = document.querySelector(${JSON.stringify(css)}).getBoundingClientRect(); return { width: r.width, height: r.height }`,
        );
      await driver.click('.mode-configure');
      await until(() => sheetUp(driver), 'the sheet');

      // One height whatever the tab holds.
      const heights = new Set<number>();
      for (const tab of ['Project', 'Repos', 'Fields', 'Actions', 'Notes']) {
        await driver.click(`.settings-tab[data-tab=${tab}]`);
        heights.add(Math.round((await size('.settings-sheet')).height));
      }
      assert.equal(heights.size, 1, [...heights].join(', '));

      // The set-up field is labelled.
      await driver.click('.settings-tab[data-tab=Repos]');
      assert.equal(await driver.run<string>('return document.querySelector(".repo-setup").closest("label").textContent.trim()'), 'Setup');

      // An edit, then Escape: asked, and "Keep editing" keeps it.
      await driver.click('.settings-tab[data-tab=Project]');
      await driver.type('.settings-name', ' two');
      await driver.press(ESCAPE);
      await until(async () => (await driver.count('.settings-discard')) === 1, 'the question');
      assert.equal(await driver.text('.settings-discard p'), 'Discard your unsaved changes to this project?');
      await driver.click('.settings-discard-no');
      await until(async () => (await driver.count('.settings-discard')) === 0, 'the question gone');
      assert.equal(await prop<string>(driver, '.settings-name', 'value'), `${readJson(join(w.folder, 'project.json')).name} two`);
      // A press outside asks too; Escape on the question keeps editing.
      await driver.run(
        'const b = document.querySelector(".settings-backdrop"); b.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true })); b.click()',
      );
      await until(async () => (await driver.count('.settings-discard')) === 1, 'the question after a press outside');
      await driver.press(ESCAPE);
      await until(async () => (await driver.count('.settings-discard')) === 0, 'Escape keeping the edit');
      assert.equal(await sheetUp(driver), true);

      // A disabled Save says why, on itself and beside it.
      await driver.run(
        'const i = document.querySelector(".settings-name"); Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(i, ""); i.dispatchEvent(new Event("input", { bubbles: true }))',
      );
      await until(async () => (await prop<boolean>(driver, '.settings-save', 'disabled')) === true, 'Save off');
      assert.equal(await prop<string>(driver, '.settings-save', 'title'), 'Fix the Project tab to save. The project needs a name.');
      assert.equal(await driver.text('.settings-save-why'), 'Fix the Project tab to save. The project needs a name.');

      // The action editor: a new action takes the focus in its name; the kind switch, the toggles and presses are buttons
      // to the eye, and the command field spans the editor.
      await driver.click('.settings-tab[data-tab=Actions]');
      await driver.click('.action-add');
      await until(
        async () => (await driver.run<string>('return document.activeElement?.className ?? ""')).includes('action-name-input'),
        'the focus in the new name',
      );
      await driver.click('.action-editor .kind-switch [data-kind=command]');
      await until(async () => (await driver.count('.action-editor .action-command')) === 1, 'the command field');
      const looks = await driver.run<Record<string, string>>(`const o = {};
      for (const css of ['.kind-switch [data-kind=merge]', '.kind-switch [data-kind=command]', '.action-exits', '.action-done', '.param-add', '.show-customize']) {
        const el = document.querySelector('.action-editor ' + css); const s = getComputedStyle(el);
        o[css] = [s.borderTopWidth, s.paddingLeft, s.borderLeftWidth].join(' ');
      }
      return o;`);
      for (const [css, style] of Object.entries(looks)) {
        const [top, padding, left] = style.split(' ').map(parseFloat);
        assert.ok(padding! >= 8, `${css} has room around its text: ${style}`);
        assert.ok(top! >= 1 || left! >= 1 || css.startsWith('.kind-switch'), `${css} has an edge: ${style}`);
      }
      const kinds = await driver.run<number[]>(
        'return [...document.querySelectorAll(".action-editor .kind-switch button")].map((b) => b.getBoundingClientRect().width)',
      );
      assert.ok(
        kinds.every((k) => k >= 50),
        kinds.join(', '),
      );
      assert.ok((await size('.action-editor .action-command')).width >= 0.8 * (await size('.action-editor')).width);

      // Escape with the edits: asked; Discard drops them and writes nothing.
      const before = readFileSync(join(w.folder, 'project.json'), 'utf8');
      await driver.press(ESCAPE);
      await until(async () => (await driver.count('.settings-discard')) === 1, 'the question');
      await driver.click('.settings-discard-yes');
      await until(async () => !(await sheetUp(driver)), 'the sheet gone after Discard');
      assert.equal(readFileSync(join(w.folder, 'project.json'), 'utf8'), before);
    } finally {
      await w.stop();
    }
  },
);
