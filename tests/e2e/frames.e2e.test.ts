// What the assistant draws runs shut in: a page it wrote opens in its sandboxed frame and a probe inside finds no way
// to the shell, the window around it or the app's top frame; a tile's command recipe waits for the person's Run.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { privateDesktop } from '../support/desktop';
import { until, type Driver } from '../support/webdriver';
import { ask, createProject, fail, openDock, page, World } from './world';
import { quiet, budget } from '../support/budget';

const { x, bus } = privateDesktop();
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

/** The probe tries each door and writes what it got into its own page: a frame can say nothing any other way. */
const probe = (target: string) => `<title>Probe</title><p id="out">waiting</p><script>
const got = [];
const attempt = (what, f) => { try { got.push(what + '=' + String(f())); } catch (e) { got.push(what + '!' + e.name); } };
attempt('webkit', () => typeof window.webkit);
attempt('handlers', () => typeof webkit.messageHandlers.ipc.postMessage);
attempt('parent', () => parent.document.title);
attempt('top', () => top.location.href);
let answered = false;
document.addEventListener('morvex:deliver', () => { answered = true; });
const call = JSON.stringify({ id: 'probe-1', cmd: 'plugin:fs|write_text_file', args: { path: ${JSON.stringify(target)}, data: 'reached' } });
document.dispatchEvent(new CustomEvent('morvex:call', { detail: call }));
try { parent.document.dispatchEvent(new CustomEvent('morvex:call', { detail: call })); } catch (e) {}
setTimeout(() => { got.push('answered=' + answered); document.getElementById('out').textContent = got.join(' '); }, 1500);
</script>`;

const TILE =
  '<title>Numbers</title><p id="n">none</p><script>morvex.onData(function (d) { document.getElementById("n").textContent = "n=" + (d && d.n); });</script>';
const tile = '.tile[data-tile="numbers"]';

/** Runs `script` inside the frame `css` names and comes back out. */
async function inFrame<T>(driver: Driver, css: string, script: string): Promise<T> {
  await driver.send('POST', '/frame', { id: { [ELEMENT]: await driver.find(css) } });
  try {
    return (await driver.send('POST', '/execute/sync', { script, args: [] })) as T;
  } finally {
    await driver.send('POST', '/frame/parent', {});
  }
}

/** Waits for the notice naming the assistant's new page or tile, and presses its Open. */
async function openAnnounced(driver: Driver, what: 'page' | 'tile', name: string): Promise<void> {
  const notice = `.notice.decision[data-kind$="/${what}/${name}"] .btn.primary`;
  await until(async () => (await driver.count(notice)) === 1, `the notice of the new ${what}`, 60000).catch((e) =>
    fail(driver, `the ${what}'s notice`, e),
  );
  await driver.click(notice);
}

test("the assistant's page reaches no command; its tile's command waits for Run", { timeout: budget(300000) }, async () => {
  const w = new World({ display: x.display, bus: bus.address }, { trusted: true });
  try {
    const driver = await w.start();
    await createProject(w, driver);
    const folder = w.projectFolder();
    const target = join(folder, 'probe.txt');
    await openDock(driver);

    // A new page from the assistant is named in a notice and opens in the Library on its Open, in a frame that may
    // run scripts and nothing more.
    await ask(driver, `fake: call set_page ${w.args('page', { name: 'probe', html: probe(target) })}`);
    await openAnnounced(driver, 'page', 'probe');
    await until(async () => (await driver.count('iframe.page-frame')) === 1, 'the page in its frame', 60000).catch((e) =>
      fail(driver, 'set_page', e),
    );
    assert.equal(await page(driver, 'return document.querySelector("iframe.page-frame").getAttribute("sandbox")'), 'allow-scripts');
    const out = await until(
      async () => {
        const t = await inFrame<string>(driver, 'iframe.page-frame', 'return document.getElementById("out")?.textContent ?? ""');
        return t && t !== 'waiting' ? t : undefined;
      },
      "the probe's findings",
      30000,
    ).catch((e) => fail(driver, 'the probe', e));
    // The bridge lives in another world of the top frame only: here `webkit` is not even a name.
    assert.match(out, /^webkit=undefined handlers!\w+Error parent!SecurityError top!SecurityError answered=false$/);
    assert.equal(existsSync(target), false, 'the call reached the shell');

    // The assistant's tile and its command: shown, not run, until the person presses Run.
    await ask(driver, `fake: call set_tile ${w.args('tile', { name: 'numbers', html: TILE })}`);
    await openAnnounced(driver, 'tile', 'numbers');
    await until(async () => (await driver.count(tile)) === 1, 'the Dashboard with the tile', 60000).catch((e) => fail(driver, 'set_tile', e));
    const command = `echo '{"n":7}'`;
    await ask(driver, `fake: call set_tile_recipe ${w.args('recipe', { name: 'numbers', recipe: { kind: 'command', command } })}`);
    await until(async () => (await driver.count('.dash-review')) === 1, 'the waiting line', 60000).catch((e) => fail(driver, 'set_tile_recipe', e));
    const last = join(folder, 'dashboard', 'numbers.last.json');
    await quiet(2000);
    assert.equal(existsSync(last), false, 'the recipe ran before Run');
    await driver.click('.dash-review');
    const row = '.recipe-review-item[data-tile="numbers"]';
    await until(
      async () =>
        (await page<string>(driver, 'return document.querySelector(arguments[0])?.textContent ?? ""', `${row} .recipe-review-text`)) === command,
      'the command shown',
      30000,
    ).catch((e) => fail(driver, 'the review', e));
    await driver.click(`${row} .btn.primary`);
    await until(async () => existsSync(last) && JSON.parse(readFileSync(last, 'utf8')).data?.n === 7, 'the data kept', 60000).catch((e) =>
      fail(driver, 'Run', e),
    );
    await until(async () => (await driver.count(`${tile} iframe`)) === 1, 'the tile frame', 30000);
    await until(
      async () => (await inFrame<string>(driver, `${tile} iframe`, 'return document.getElementById("n")?.textContent ?? ""')) === 'n=7',
      'the tile drawing its data',
      30000,
    ).catch((e) => fail(driver, 'the tile', e));
  } finally {
    await w.stop();
  }
});
