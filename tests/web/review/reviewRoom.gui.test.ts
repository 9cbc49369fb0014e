// A Review card read in the real app as a person reads it, with its agent's session live: the diff takes the room the
// pane has, the session panel yields to it, and "Submit Review", the comment editor and the message box stay usable at
// 1280×820, at 900 px wide and at 150 % zoom.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { buildDir, privateDesktop, sandbox, type Sandbox } from '../../support/desktop';
import { git } from '../../support/git';
import { driveApp, until, type Driver } from '../../support/webdriver';
import { FAKES, page } from '../../e2e/world';
import { budget } from '../../support/budget';

const { x, bus } = privateDesktop();
const CONTROL = '\uE009';

/** The repo "shop" with the card's branch, which rewrites lines 11 to 41 of a 60-line file (hidden lines on both sides). */
function makeRepo(box: Sandbox): string {
  const repo = join(box.dir, 'code', 'shop');
  mkdirSync(repo, { recursive: true });
  git(repo, 'init', '-q', '-b', 'main');
  git(repo, 'config', 'user.email', 't@t');
  git(repo, 'config', 'user.name', 't');
  writeFileSync(join(repo, 'parser.ts'), Array.from({ length: 60 }, (_, i) => `export const p${i} = ${i};\n`).join(''));
  git(repo, 'add', '.');
  git(repo, 'commit', '-q', '-m', 'first');
  git(repo, 'checkout', '-q', '-b', 'morvex/r1-parser');
  writeFileSync(join(repo, 'parser.ts'), Array.from({ length: 60 }, (_, i) => `export const p${i} = ${i >= 10 && i <= 40 ? i * 2 : i};\n`).join(''));
  git(repo, 'commit', '-qam', 'Parser');
  git(repo, 'checkout', '-q', 'main');
  return repo;
}

function world(box: Sandbox): { env: NodeJS.ProcessEnv; folder: string } {
  const repo = makeRepo(box);
  const folder = join(box.state, 'projects', 'p1');
  mkdirSync(join(folder, 'events'), { recursive: true });
  writeFileSync(join(folder, 'project.json'), JSON.stringify({ name: 'shop', repos: [{ name: 'shop', path: repo, defaultBranch: 'main' }] }));
  const card = {
    id: 'r1',
    title: 'Write the parser',
    column: 'review',
    started: true,
    agent: 'claude',
    branch: 'morvex/r1-parser',
    repos: ['shop'],
    baseByRepo: { shop: 'main' },
    createdAt: '2026-01-01T00:00:00.000Z',
    handoffs: [{ at: '2026-01-01T00:00:00.000Z', summary: 'Doubled every constant.', howToTest: 'Read the file.' }],
  };
  writeFileSync(join(folder, 'board.json'), JSON.stringify({ version: 2, tasks: [card], dockOpen: false }));
  writeFileSync(join(box.state, 'active.json'), JSON.stringify({ activeProjectId: 'p1', openProjectIds: ['p1'] }));
  const home = box.env.HOME!;
  writeFileSync(join(home, '.bash_profile'), `export PATH='${FAKES}':"$PATH"\n`);
  writeFileSync(join(home, '.claude.json'), JSON.stringify({ hasCompletedOnboarding: true }));
  const env = { ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address, SHELL: '/bin/bash' };
  // The agent's session runs from before the window started, so the session panel is open over a live session.
  const tmux = spawnSync(
    join(buildDir, 'morvex-tmux'),
    ['-u', '-L', 'morvex', '-f', '/dev/null', 'new-session', '-d', '-s', 'morvex-r1', 'sleep 600'],
    { env, encoding: 'utf8' },
  );
  assert.equal(tmux.status, 0, tmux.stderr);
  return { env, folder };
}

/** Diff rows wholly inside the code area's box, the pane body's and the window. */
const visibleRows = (driver: Driver) =>
  page<number>(
    driver,
    `const code = document.querySelector('.card-pane .review-code');
     if (!code) return 0;
     const box = code.getBoundingClientRect(), body = document.querySelector('.card-pane .pane-body').getBoundingClientRect();
     const top = Math.max(box.top, body.top, 0), bottom = Math.min(box.bottom, body.bottom, innerHeight);
     return [...code.querySelectorAll('.file-diff tr.diff-line')].filter((r) => { const b = r.getBoundingClientRect(); return b.height > 0 && b.top >= top - 1 && b.bottom <= bottom + 1; }).length;`,
  );

/**
 * Why a control cannot be used where it is, or '' when it can: it lies wholly inside the window and a press at its
 * middle lands on it, not on something drawn over it.
 */
const blocked = (driver: Driver, css: string) =>
  page<string>(
    driver,
    `const e = document.querySelector(arguments[0]);
     if (!e) return 'missing';
     const r = e.getBoundingClientRect();
     if (r.width < 1 || r.height < 1) return 'no size';
     if (r.top < 0 || r.left < 0 || r.bottom > innerHeight + 1 || r.right > innerWidth + 1) return 'outside the window ' + JSON.stringify([r.left, r.top, r.right, r.bottom, innerWidth, innerHeight]);
     const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
     const box = (el) => { const b = el.getBoundingClientRect(); return [b.left, b.top, b.right, b.bottom].map(Math.round).join(','); };
     return hit && (hit === e || e.contains(hit)) ? '' : 'covered by ' + (hit ? (hit.className || hit.tagName) + ' [' + box(hit) + ']' : 'nothing') + ' at [' + box(e) + ']' + (e.disabled ? ' disabled' : '');`,
    css,
  );

/**
 * A real press at the middle of what `css` names, brought into view first. The driver's pointer works in the window's
 * own pixels, so under page zoom the point is scaled by it.
 */
async function press(driver: Driver, css: string, zoom: number): Promise<void> {
  const [px, py] = await page<number[]>(
    driver,
    'const e = document.querySelector(arguments[0]); e.scrollIntoView({ block: "nearest" }); const r = e.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];',
    css,
  );
  const at = { x: Math.round(px! * zoom), y: Math.round(py! * zoom) };
  await driver.send('POST', '/actions', {
    actions: [
      {
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [
          { type: 'pointerMove', duration: 0, ...at },
          { type: 'pointerDown', button: 0 },
          { type: 'pointerUp', button: 0 },
        ],
      },
    ],
  });
  await driver.send('DELETE', '/actions');
}

/** Where the room went, for a failure. */
const heights = (driver: Driver) =>
  page<unknown>(
    driver,
    `const h = (sel) => [...document.querySelectorAll(sel)].map((el) => el.className.split(' ')[0] + ':' + Math.round(el.getBoundingClientRect().height));
     return [innerWidth, innerHeight, Math.round(document.querySelector('.card-pane').getBoundingClientRect().width), ...h('.card-pane > *'), ...h('.files-tab > *'), ...h('.review-code-column > *'), 'rows', ...[...document.querySelectorAll('.review-code tr.diff-line')].slice(0, 4).map((r) => Math.round(r.getBoundingClientRect().height)), 'code', Math.round(document.querySelector('.review-code')?.getBoundingClientRect().width ?? 0), 'rail', Math.round(document.querySelector('.diff-rail')?.getBoundingClientRect().width ?? 0)];`,
  );

test(
  "a Review card's diff, Submit Review, the comment editor and the message box at 1280×820, 900 px and 150 %",
  { timeout: budget(300000) },
  async () => {
    const box = sandbox();
    const { env, folder } = world(box);
    const app = await driveApp(env);
    const board = () =>
      JSON.parse(readFileSync(join(folder, 'board.json'), 'utf8')) as {
        tasks: { column: string; draft?: { body: string }[] }[];
        sessionFolded?: boolean;
      };
    const draft = () => board().tasks[0]!.draft ?? [];
    try {
      const { driver } = app;
      await driver.send('POST', '/window/rect', { width: 1280, height: 820 });
      await until(async () => (await driver.count('.card[data-card=r1]')) === 1, 'the card', 30000);
      await driver.click('.card[data-card=r1]');
      await until(async () => (await driver.count('.card-pane .session-dock')) === 1, 'the session panel', 30000);
      await page(
        driver,
        'const b = [...document.querySelectorAll(".card-pane .pane-tabs button")].find((b) => b.textContent === "Files"); b.click();',
      );
      await until(async () => (await driver.count('.card-pane .file-diff tr.diff-line')) > 0, 'the diff', 30000);
      // The session panel yields to the diff: its bar and message box; the transcript is a press away and stays out of
      // the stored fold.
      assert.equal(await driver.count('.card-pane .session-dock.open'), 0);
      await driver.click('.card-pane .dock-show');
      await until(async () => (await driver.count('.card-pane .session-dock.open .dock-body')) === 1, 'the transcript opened over the diff');
      await driver.click('.card-pane .dock-collapse');
      await until(async () => (await driver.count('.card-pane .session-dock.open')) === 0, 'folded again');
      assert.notEqual(board().sessionFolded, true);

      const sizes: { name: string; width: number; zoom: number }[] = [
        { name: '1280×820', width: 1280, zoom: 0 },
        { name: '900×820', width: 900, zoom: 0 },
        // Five steps of Ctrl+= from 100 %.
        { name: '900×820 at 150 %', width: 900, zoom: 5 },
      ];
      for (const [i, size] of sizes.entries()) {
        await driver.send('POST', '/window/rect', { width: size.width, height: 820 });
        for (let k = 0; k < size.zoom; k++) await driver.press(CONTROL, '=');
        if (size.zoom) await until(async () => (await page<number>(driver, 'return innerWidth')) < 700, 'the zoom applied');
        const scale = size.zoom ? 1.5 : 1;
        const why = async (e: Error): Promise<never> => {
          throw new Error(`${size.name}: ${e.message}; ${await visibleRows(driver)} rows; heights ${JSON.stringify(await heights(driver))}`);
        };
        // At 100 % the pane holds it all; at 150 % the pane's body scrolls to the code, as a person scrolls it.
        const reach = (css: string, block = 'nearest') =>
          page(driver, 'document.querySelector(arguments[0])?.scrollIntoView({ block: arguments[1] })', css, block);
        if (!size.zoom) {
          const over = await page<number>(
            driver,
            'const b = document.querySelector(".card-pane .pane-body"); return b.scrollHeight - b.clientHeight;',
          );
          if (over > 1) await why(new Error(`the pane's body overflows by ${over}px`));
        }
        await page(driver, 'const c = document.querySelector(".card-pane .review-code"); c.scrollTop = c.scrollHeight;');
        await reach('.card-pane .review-code');
        // At 150 % the whole pane is some 380 CSS pixels tall under the board's head: the message box and the session bar
        // keep their place, and the body shows thirteen lines of the code at once.
        const rows = size.zoom ? 13 : 15;
        await until(async () => (await visibleRows(driver)) >= rows, `${rows} diff lines in sight`, 20000).catch(why);
        for (const control of [
          '.file-head .expand-all',
          '.review-bar .review-submit',
          '.card-pane .composer-box',
          '.card-pane .session-dock .dock-bar',
        ]) {
          await reach(control);
          await until(async () => (await blocked(driver, control)) === '', `${control} usable`, 10000).catch(async (e: Error) =>
            why(new Error(`${e.message}: ${await blocked(driver, control)}`)),
          );
        }

        // A press on a line's gutter opens the comment editor, in sight and on top with room to write.
        const row = 12 + i * 5;
        await press(driver, `.review-code tr:has(td[data-change-key="I${row}"]) td.diff-gutter:nth-child(2)`, scale);
        const editor = '.new-comment textarea';
        await until(async () => (await driver.count(editor)) === 1, 'the comment editor').catch(why);
        await reach('.new-comment');
        await until(async () => (await blocked(driver, editor)) === '', 'the comment editor usable', 10000).catch(async (e: Error) =>
          why(new Error(`${e.message}: ${await blocked(driver, editor)}`)),
        );
        const tall = await page<number>(driver, 'return document.querySelector(arguments[0]).getBoundingClientRect().height', editor);
        assert.ok(tall >= 30, `${size.name}: the editor is ${tall}px tall`);
        await driver.type(editor, `Why double, ${size.name}?`);
        const add = '.new-comment .new-comment-actions button.primary';
        assert.equal(await page<string>(driver, 'return document.querySelector(arguments[0]).innerText.trim()', add), 'Add comment');
        await press(driver, add, scale);
        await until(async () => draft().length === i + 1, 'the comment stored').catch(why);
        assert.equal(draft()[i]!.body, `Why double, ${size.name}?`);
      }
      // Submit Review at 150 %: the round is written and the card goes back to the agent.
      await page(driver, 'document.querySelector(".review-bar .review-submit").scrollIntoView({ block: "nearest" })');
      await until(async () => (await blocked(driver, '.review-bar .review-submit')) === '', 'Submit Review usable').catch(async (e: Error) => {
        throw new Error(`${e.message}: ${await blocked(driver, '.review-bar .review-submit')}`);
      });
      assert.equal(await page<string>(driver, 'return document.querySelector(".review-bar .review-submit").innerText.trim()'), 'Submit Review');
      await press(driver, '.review-bar .review-submit', 1.5);
      await until(async () => existsSync(join(folder, 'reviews', 'r1', 'review-1.md')), 'the round file', 30000);
      await until(async () => board().tasks[0]!.column === 'development', 'the card in Development', 30000);
    } finally {
      spawnSync(join(buildDir, 'morvex-tmux'), ['-L', 'morvex', 'kill-server'], { env });
      await app.stop();
      box.cleanup();
    }
  },
);
