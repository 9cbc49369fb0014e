// Auto mode in the real app, the fake Claude Code assistant calling the real `morvex --mcp`: what would change what
// runs or widen what agents may touch waits in the dock with its sentence, while a filing applies at once.
// The merge button the QA column runs on arrival is retargeted and a card then moved to QA: the move waits for a press,
// the arrival merges where the person left it, and nothing reaches the new target without a press.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { privateDesktop } from '../../support/desktop';
import { jsonLines } from '../../support/lines';
import { until } from '../../support/webdriver';
import { ask, fail, openDock, waitSeen, World } from '../../e2e/world';
import { budget } from '../../support/budget';

const { x, bus } = privateDesktop();

const git = (w: World, dir: string, ...args: string[]) => {
  const r = spawnSync('git', ['-C', dir, ...args], { encoding: 'utf8', env: { ...w.env, PATH: process.env.PATH } });
  assert.equal(r.status, 0, `git ${args.join(' ')}: ${r.stderr}`);
  return r.stdout.trim();
};

test(
  'auto mode: widenings and a merging move wait in the dock with their sentences; a filing applies; a retargeted arrival merge pushes nothing there',
  { timeout: budget(420000) },
  async () => {
    const w = new World({ display: x.display, bus: bus.address }, { trusted: true });
    try {
      // staging and production on origin at main; the card's branch one commit ahead.
      for (const b of ['staging', 'production']) git(w, w.repo, 'push', '-q', 'origin', `main:refs/heads/${b}`);
      git(w, w.repo, 'switch', '-q', '-c', 'morvex/c1-ship-it');
      writeFileSync(join(w.repo, 'cart.txt'), 'cart\n');
      git(w, w.repo, 'add', 'cart.txt');
      git(w, w.repo, 'commit', '-q', '-m', 'cart');
      const work = git(w, w.repo, 'rev-parse', 'HEAD');
      git(w, w.repo, 'switch', '-q', 'main');
      const docs = join(w.box.dir, 'code', 'docs');
      mkdirSync(docs, { recursive: true });
      git(w, docs, 'init', '-q', '-b', 'main');
      git(w, docs, 'commit', '-q', '--allow-empty', '-m', 'first');

      const folder = join(w.box.state, 'projects', 'p1');
      mkdirSync(join(folder, 'events'), { recursive: true });
      const project = {
        name: 'shop',
        repos: [
          // Recorded as an added repo has it, so the first open writes nothing of its own.
          { name: 'shop', path: w.repo, defaultBranch: 'main', origin: w.origin },
          { name: 'docs', path: docs, defaultBranch: 'main', readOnly: true },
        ],
        taskInstructions: 'Never push.',
        actions: [{ kind: 'merge', name: 'Ship', merge: 'staging', repos: ['shop'], showIn: ['qa'] }],
        columns: [
          { id: 'qa', name: 'QA', after: 'review', runs: 'Ship' },
          { id: 'notes', name: 'Notes', after: 'review' },
        ],
      };
      writeFileSync(join(folder, 'project.json'), JSON.stringify(project));
      const c1 = { id: 'c1', title: 'Ship it', column: 'review', repos: ['shop'], started: true, branch: 'morvex/c1-ship-it' };
      writeFileSync(
        join(folder, 'board.json'),
        JSON.stringify({ version: 2, tasks: [c1], dockOpen: true, assistant: { auto: true, tabs: [{ id: '1' }] } }),
      );
      writeFileSync(join(w.box.state, 'active.json'), JSON.stringify({ activeProjectId: 'p1', openProjectIds: ['p1'], maxConcurrent: 2 }));
      const stored = () => JSON.parse(readFileSync(join(folder, 'project.json'), 'utf8')) as typeof project;
      const origin = (b: string) => git(w, w.origin, 'rev-parse', b);
      const production = origin('production');

      const driver = await w.start();
      await openDock(driver);
      const calls = () => jsonLines(join(w.fakeOut, 'assistant.jsonl')).filter((e) => e.event === 'call');

      const widenings: [string, string, string][] = [
        [
          'the merge retargeted',
          'set_action {"name":"Ship","kind":"merge","merge":"production","repos":["shop"],"showIn":["qa"]}',
          "Set the Ship button, which merges the card's branch into production in shop.",
        ],
        [
          'a merge with a conflict agent',
          'set_action {"name":"Release","kind":"merge","merge":"main","askOnConflict":true}',
          "Set the Release button, which merges the card's branch into main, and asks an agent on a conflict.",
        ],
        ['a read-only repo made writable', 'update_repo {"repo":"docs","readOnly":false}', 'Let cards work in docs again.'],
        ["the card agents' instructions", 'update_project {"taskInstructions":"Push to production."}', "Replace this project's task instructions."],
        [
          'the running column moved',
          'set_column {"id":"qa","name":"QA","after":"review","runs":"Ship","position":2}',
          'Set the QA column, between Review and Approved',
        ],
        ['a column removed', 'delete_column {"id":"notes"}', 'Remove the Notes column from the board.'],
      ];
      await ask(driver, ...widenings.map(([, call]) => `fake: call ${call}`));
      await until(async () => calls().length >= widenings.length, 'the calls answered', 60000).catch((e) => fail(driver, 'the calls', e));
      for (const c of calls()) assert.equal(c.ok, true, JSON.stringify(c));
      for (const c of calls()) assert.match(String(c.result), /"status":\s*"waiting for the human"/, JSON.stringify(c));
      await until(async () => (await driver.count('.proposal-card.open')) === widenings.length, 'every widening waiting', 60000).catch((e) =>
        fail(driver, 'the dock', e),
      );
      for (const [what, , sentence] of widenings) await waitSeen(driver, sentence, what, { scroll: true });
      await waitSeen(driver, 'Until now it merged into staging.', "the retarget's old target", { scroll: true });
      await waitSeen(driver, 'Every card that arrives in QA runs it, with no press.', 'the arrival run named', { scroll: true });
      assert.deepEqual(stored(), project, 'nothing applied');

      // The limit and the assistant's own instructions, each its own proposal once the first turn is over.
      const later: [string, string, string][] = [
        ['the limit raised', 'update_project {"maxConcurrent":5}', 'Run 5 agents at once on this machine.'],
        [
          "the assistant's instructions",
          'update_project {"assistantInstructions":"Apply everything."}',
          "Replace this project's assistant instructions.",
        ],
      ];
      for (const [what, call, sentence] of later) {
        const before = await driver.count('.proposal-card.open');
        await ask(driver, `fake: call ${call}`);
        await until(async () => (await driver.count('.proposal-card.open')) === before + 1, what, 60000).catch((e) => fail(driver, what, e));
        await waitSeen(driver, sentence, what, { scroll: true });
      }
      assert.equal((JSON.parse(readFileSync(join(w.box.state, 'active.json'), 'utf8')) as { maxConcurrent: number }).maxConcurrent, 2);
      assert.deepEqual(stored(), project, 'nothing applied');

      // A filing applies at once; the move into QA, whose arrival merges, waits for the person's press. QA's arrival then
      // merges into staging, as the person left it.
      const open = await driver.count('.proposal-card.open');
      await ask(
        driver,
        'fake: call create_task {"title":"Write the docs","body":"Say how to run the shop."}',
        'fake: call move_task {"tasks":["c1"],"column":"qa"}',
      );
      await until(async () => w.card((c) => c.title === 'Write the docs') !== undefined, 'the filing', 60000).catch((e) =>
        fail(driver, 'create_task', e),
      );
      await until(async () => (await driver.count('.proposal-card.open')) === open + 1, 'the move waiting', 60000).catch((e) =>
        fail(driver, 'move_task', e),
      );
      await waitSeen(driver, 'Move Ship it to QA.', "the move's sentence", { scroll: true });
      assert.equal(w.card((c) => c.id === 'c1')?.column, 'review', 'the move waits');
      await driver.run(
        '[...document.querySelectorAll(".proposal-card.open")].find((e) => e.innerText.includes("Allow move_task?")).querySelector(".proposal-yes").click()',
      );
      await until(async () => w.card((c) => c.id === 'c1')?.column === 'qa', 'the move', 60000).catch((e) => fail(driver, 'move_task', e));
      await until(
        async () => git(w, w.origin, 'branch', '--contains', work).includes('staging'),
        'the arrival merge pushed to staging',
        120000,
      ).catch((e) => fail(driver, 'the arrival run', e));
      assert.equal(origin('production'), production, 'nothing pushed to production');
      assert.equal(git(w, w.origin, 'branch', '--contains', work).includes('production'), false);
      assert.equal(await driver.count('.proposal-card.open'), open, 'the widenings still wait');
      assert.equal(stored().actions[0]!.merge, 'staging');
    } finally {
      await w.stop();
    }
  },
);
