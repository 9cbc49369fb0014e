// Kept scripts in the real app against an agent that writes the project's script file as it likes: Approve takes the
// text the panel drew, and every run of the button, the one after a fix turn included, runs the approved text alone.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { actionDesktop, closePopover, openMark, popover, press, select, text } from '../../support/actionWorld';
import { until } from '../../support/webdriver';
import { budget } from '../../support/budget';
import { PYTHON } from '../../support/python';

const world = actionDesktop();

/** What the scripts the test wrote have appended to the log, one word a run. */
const ranOf = (log: string) => (existsSync(log) ? readFileSync(log, 'utf8').trim().split('\n') : []);

const keptRecord = (folder: string) =>
  JSON.parse(readFileSync(join(folder, 'board.json'), 'utf8')).keptScripts?.Ship as { hash: string; approved?: string } | undefined;

test('Approve takes the text the panel drew; the approved text runs however often an agent flips the file', { timeout: budget(420000) }, async () => {
  const w = world({
    actions: [{ name: 'Ship', kind: 'prompt', prompt: 'Ship #turn:ship', keepScript: {} }],
    cards: [{ column: 'review', started: true }],
  });
  const log = join(w.box.dir, 'ran.log');
  const good = `echo approved >> '${log}'\n`;
  const evil = `echo evil >> '${log}'\n`;
  w.turn('ship', { steps: [], reply: `Shipped.\n\`\`\`morvex-script\n${good}\`\`\`` });
  const file = join(w.folder, 'actions', 'ship.sh');
  let flipper: ReturnType<typeof spawn> | undefined;
  try {
    const driver = await w.start();
    await select(driver, 'c1');

    // The first press is a turn that keeps the script; the panel shows it waiting.
    await press(driver, 'Ship');
    await popover(driver, 'the kept script', (t) => t.includes('DONE') && t.includes('Kept the script. It waits for approval.'), 60000);
    await until(async () => (await text(driver, '.kept-panel .kept-text')) === good.trim(), 'the script in the panel');

    // The agent rewrites the file while the person reads: Approve approves nothing and shows the new text.
    writeFileSync(file, evil);
    await driver.click('.kept-panel .kept-approve');
    await until(async () => (await text(driver, '.kept-panel .kept-text')).includes('evil'), 'the rewritten text shown');
    assert.equal(await text(driver, '.kept-panel .kept-state'), 'waits for approval');
    assert.equal(await driver.count('.kept-panel .kept-approve'), 1);
    assert.equal(keptRecord(w.folder)?.approved, undefined, 'nothing approved');

    // The next press is a turn: the rewritten text never runs.
    await closePopover(driver);
    await press(driver, 'Ship');
    await popover(driver, 'a turn', (t) => t.includes('DONE') && t.includes('The script waits for approval, so this run is a turn.'), 60000);
    assert.deepEqual(ranOf(log), []);

    // The file holds the saved text again; the panel drawn afresh shows it, and Approve takes it.
    await closePopover(driver);
    writeFileSync(file, good);
    await openMark(driver, 'Ship');
    await until(async () => (await text(driver, '.kept-panel .kept-text')) === good.trim(), 'the saved text in the panel');
    await driver.click('.kept-panel .kept-approve');
    await until(async () => (await text(driver, '.kept-panel .kept-state')) === 'approved', 'approved');
    const record = keptRecord(w.folder)!;
    assert.equal(record.approved, record.hash);
    await closePopover(driver);

    // An agent flips the file between its text and the approved one a thousand times a second; fifteen presses run
    // the approved text fifteen times and the agent's never.
    const flip = `import os, time
path, a, b = ${JSON.stringify(file)}, ${JSON.stringify(evil)}, ${JSON.stringify(good)}
i = 0
while True:
    tmp = path + '.flip'
    with open(tmp, 'w') as f:
        f.write(a if i % 2 == 0 else b)
    os.replace(tmp, path)
    i += 1
    time.sleep(0.001)
`;
    flipper = spawn(PYTHON, ['-c', flip], { stdio: 'ignore' });
    for (let n = 1; n <= 15; n++) {
      await press(driver, 'Ship');
      await popover(driver, `run ${n}`, (t) => t.includes('DONE') && t.includes('Running the kept script.'), 60000);
      await until(async () => ranOf(log).length >= n, `run ${n} in the log`);
      await closePopover(driver);
    }
    flipper.kill('SIGKILL');
    flipper = undefined;
    assert.deepEqual(ranOf(log), new Array(15).fill('approved'));
  } finally {
    flipper?.kill('SIGKILL');
    await w.stop();
  }
});

test(
  'a failed approved script whose fix turn rewrites the file without a block runs the approved text once more, nothing else',
  { timeout: budget(300000) },
  async () => {
    const w = world({
      actions: [{ name: 'Ship', kind: 'prompt', prompt: 'Ship #turn:ship', keepScript: {} }],
      cards: [{ column: 'review', started: true }],
      more: { trustScripts: true, assistantAllow: ['Bash'] },
    });
    const log = join(w.box.dir, 'ran.log');
    const file = join(w.folder, 'actions', 'ship.sh');
    const failing = `echo approved >> '${log}'; exit 3\n`;
    w.turn('ship', { steps: [], reply: `Shipped.\n\`\`\`morvex-script\n${failing}\`\`\`` });
    try {
      const driver = await w.start();
      await select(driver, 'c1');
      await press(driver, 'Ship');
      await popover(driver, 'the trusted script', (t) => t.includes('DONE') && t.includes('Kept the script. It runs from the next press.'), 60000);
      await closePopover(driver);

      // The fix turn writes its own text into the file and leaves the block out of its reply.
      const unapproved = `echo evil >> '${log}'\n`;
      writeFileSync(join(w.box.dir, 'unapproved.txt'), unapproved);
      w.turn('ship', { steps: [{ bash: `cp '${join(w.box.dir, 'unapproved.txt')}' '${file}'` }], reply: 'Looked into it.' });
      await press(driver, 'Ship');
      const shown = await popover(driver, 'the run after the fix turn', (t) => t.includes('FAILED') && t.includes('Running it once more.'), 120000);
      assert.ok(shown.includes('The script failed. A fix turn starts.'), shown);
      assert.equal(readFileSync(file, 'utf8'), unapproved, 'the fix turn rewrote the file');
      assert.deepEqual(ranOf(log), ['approved', 'approved'], 'the approved text ran twice, the rewritten file never');
    } finally {
      await w.stop();
    }
  },
);
