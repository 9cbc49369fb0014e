// The card review pane in the real app with the fake Claude Code in real tmux: the file list over two repos, a line
// comment from the gutter sent as a round, the agent's reply and the human's follow-up, comments whose line moved or
// is gone, a comment naming a path outside the worktree, editing a file the agent rewrote, lines handed to the
// message box, and the message box's queue and history.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { privateDesktop } from '../../support/desktop';
import { until, type Driver } from '../../support/webdriver';
import { git, newRepo } from '../../support/git';
import { appendToLog, fail, page, paneTab, pointAndClick, pressButton, World, CONTROL, ENTER } from '../../e2e/world';
import { quiet, budget } from '../../support/budget';

const { x, bus } = privateDesktop();
const ARROW_UP = '\uE013';

const OLD = Array.from({ length: 20 }, (_, i) => `export const v${i + 1} = ${i + 1};`);
// Old line 11 deleted and old line 13 rewritten: the new side's 10–14 runs across both.
const NEW = OLD.filter((_, i) => i !== 10).map((l) => (l === 'export const v13 = 13;' ? 'export const v13 = 130;' : l));

type Comment = Record<string, unknown> & { id: string };

/** Project p1 over repos docs (unchanged) and shop; cards c1 (both repos), c2 (shop, with comments) and c3 (stopped). */
function world(): World & { folder: string } {
  const w = new World({ display: x.display, bus: bus.address }, { gated: true }) as World & { folder: string };
  w.folder = join(w.box.state, 'projects', 'p1');
  const docs = newRepo(join(w.box.dir, 'code', 'docs'), { 'README.md': '# Docs\n' });
  writeFileSync(join(w.repo, 'app.ts'), OLD.join('\n') + '\n');
  writeFileSync(join(w.repo, 'util.ts'), 'export const util = (a: number) => a + 1;\n'.repeat(8));
  git(w.repo, 'add', '.');
  git(w.repo, 'commit', '-q', '-m', 'app');
  git(w.repo, 'push', '-q', 'origin', 'main');
  const trusted: Record<string, unknown> = {};
  const tree = (id: string, repo: string, from: string) => {
    const dir = join(w.folder, 'work', id, repo);
    mkdirSync(join(w.folder, 'work', id), { recursive: true });
    git(from, 'worktree', 'add', '-q', '-b', `morvex/${id}-card`, dir, 'main');
    trusted[dir] = { hasTrustDialogAccepted: true };
    return dir;
  };
  for (const id of ['c1', 'c2', 'c3']) {
    const dir = tree(id, 'shop', w.repo);
    writeFileSync(join(dir, 'app.ts'), NEW.join('\n') + '\n');
    git(dir, 'mv', 'util.ts', 'helpers.ts');
    git(dir, 'commit', '-qam', 'change');
  }
  tree('c1', 'docs', docs);
  writeFileSync(join(w.box.env.HOME!, '.claude.json'), JSON.stringify({ hasCompletedOnboarding: true, projects: trusted }));
  const card = (id: string, more: Record<string, unknown>) => ({
    id,
    title: `Card ${id}`,
    column: 'review',
    repos: ['shop'],
    baseByRepo: { shop: 'main' },
    branch: `morvex/${id}-card`,
    started: true,
    ranAt: '2026-01-01T00:00:00.000Z',
    ...more,
  });
  const onApp = (id: string, more: Record<string, unknown>): Comment => ({
    id,
    from: 'agent',
    status: 'sent',
    replies: [],
    repo: 'shop',
    file: 'app.ts',
    body: id,
    ...more,
  });
  const tasks = [
    card('c1', { repos: ['docs', 'shop'], baseByRepo: { docs: 'main', shop: 'main' } }),
    card('c2', {
      draft: [
        // Its change key is gone, its line is still in the diff.
        onApp('a0000001', {
          changeKey: 'I99',
          line: 13,
          context: 'export const v14 = 14;',
          body: 'Still here. <script>window.hit = 1</script> [link](javascript:window.hit=2)',
        }),
        // Its line changed.
        onApp('a0000002', { changeKey: 'I77', line: 11, context: 'export const v11 = eleven;' }),
        onApp('a0000003', { file: '../../x', changeKey: '', context: 'x' }),
      ],
      comments: 3,
    }),
    card('c3', { stopped: true, claudeSessionId: '00000000-0000-4000-8000-000000000003' }),
  ];
  writeFileSync(
    join(w.folder, 'project.json'),
    JSON.stringify({
      name: 'shop',
      repos: [
        { name: 'docs', path: docs, defaultBranch: 'main' },
        { name: 'shop', path: w.repo, defaultBranch: 'main' },
      ],
    }),
  );
  writeFileSync(join(w.folder, 'board.json'), JSON.stringify({ version: 2, tasks }));
  writeFileSync(join(w.box.state, 'active.json'), JSON.stringify({ activeProjectId: 'p1', openProjectIds: ['p1'], maxConcurrent: 2 }));
  return w;
}

const text = (driver: Driver, css: string) =>
  page<string>(driver, 'const e = document.querySelector(arguments[0]); return e ? e.innerText.trim() : "";', css);

async function select(driver: Driver, id: string): Promise<void> {
  await until(async () => (await driver.count(`.card[data-card="${id}"]`)) === 1, `the tile of ${id}`, 30000);
  await driver.click(`.card[data-card="${id}"]`);
  await until(async () => (await driver.count(`.card-pane[data-card="${id}"]`)) === 1, `the pane of ${id}`);
  await paneTab(driver, 'Files');
}

test(
  'the review pane: file list, a round from a gutter comment, replies, placement, edits, lines and the queue',
  { timeout: budget(420000) },
  async () => {
    const w = world();
    const driver = await w.start();
    const board = () =>
      JSON.parse(readFileSync(join(w.folder, 'board.json'), 'utf8')) as { tasks: (Record<string, unknown> & { id: string })[]; fileRail?: string };
    const card = (id: string) => board().tasks.find((t) => t.id === id)!;
    const prompts = () =>
      w
        .journal()
        .filter((e) => e.event === 'prompt')
        .map((e) => String(e.prompt));
    try {
      // Only shop changed: the pane opens on it, with no repo tabs; every file button carries its name.
      await select(driver, 'c1');
      await until(async () => (await driver.count('.diff-file[data-take="app.ts"]')) === 1, 'the file list', 30000);
      assert.equal(await driver.count('.repo-tabs'), 0);
      assert.deepEqual((await page<string[]>(driver, 'return [...document.querySelectorAll(".diff-file")].map((b) => b.dataset.take)')).sort(), [
        'app.ts',
        'helpers.ts',
      ]);
      assert.equal(await text(driver, '.diff-file[data-take="helpers.ts"] .diff-file-meta'), '. · was util.ts');
      await pressButton(driver, '.diff-rail', 'Folders');
      await until(async () => board().fileRail === 'folders', 'fileRail stored');

      // A gutter click on a changed line, then "Add comment".
      await pointAndClick(driver, '.diff-file[data-take="app.ts"]');
      await until(async () => (await driver.count('.review-code tr:has(td[data-change-key="I12"])')) === 1, 'the diff of app.ts');
      await pointAndClick(driver, '.review-code tr:has(td[data-change-key="I12"]) td.diff-gutter:nth-child(2)');
      await driver.type('.new-comment textarea[placeholder="Comment on this line…"]', 'Why 130?');
      await pressButton(driver, '.new-comment', 'Add comment');
      await until(async () => Array.isArray(card('c1').draft) && (card('c1').draft as Comment[]).length === 1, 'the comment stored');
      const [added] = card('c1').draft as Comment[];
      assert.deepEqual(
        [added!.changeKey, added!.line, added!.context, added!.status, added!.body],
        ['I12', 12, 'export const v13 = 130;', 'open', 'Why 130?'],
      );
      await until(async () => (await text(driver, '.review-bar .review-label')) === '1 comment ready', 'the bar');
      assert.equal(await text(driver, '.review-bar .review-hint'), 'sent as one message · task returns to Development');

      // Submit Review: the round file, the pointer to the agent, Development, and the comment sent in round 1.
      await pressButton(driver, '.review-bar', 'Submit Review');
      const round = join(w.folder, 'reviews', 'c1', 'review-1.md');
      await until(async () => existsSync(round), 'the round file', 30000);
      assert.match(readFileSync(round, 'utf8'), /### \w{8} — shop\/app\.ts:12/);
      await until(async () => prompts().some((p) => p.includes(`Review comments are in ${round}.`)), 'the pointer reaching the agent', 60000).catch(
        (e) => fail(driver, 'the round', e),
      );
      await until(async () => card('c1').column === 'development', 'the card in Development');
      // Sent in round 1; the fake agent answers a round's comments as it takes the round, so it may have answered already.
      const sent = (card('c1').draft as Comment[])[0]!;
      assert.equal(sent.sentRound, 1);
      assert.ok(sent.status === 'sent' || sent.status === 'answered', String(sent.status));

      // While the agent works (held at its gate) the File view is read-only, with no Edit.
      // The agent's own commit in docs brings the repo tabs; back to shop's app.ts. The tab reads the diffs as it
      // opens, so it opens once the commit is there.
      const docsTree = join(w.folder, 'work', 'c1', 'docs');
      await until(async () => git(docsTree, 'rev-list', '--count', 'main..HEAD').trim() !== '0', "the agent's commit in docs", 60000);
      await paneTab(driver, 'Files');
      await until(async () => (await driver.count('.repo-tabs button')) === 2, 'the repo tabs', 30000);
      await until(async () => /^shop\s+2 files$/.test(await text(driver, '.repo-tabs button:nth-child(2)')), 'the shop tab with its count');
      await pointAndClick(driver, '.repo-tabs button:nth-child(2)');
      await until(async () => (await driver.count('.diff-file[data-take="app.ts"]')) === 1, "shop's files");
      await pointAndClick(driver, '.diff-file[data-take="app.ts"]');
      await until(async () => (await driver.count('.view-switch')) === 1, 'the file head');
      await pressButton(driver, '.view-switch', 'File');
      await until(async () => (await text(driver, '.file-head .read-only')) === 'read-only · the agent is working', 'read-only while working', 30000);
      assert.equal(
        await page<number>(driver, 'return [...document.querySelectorAll(".file-head button")].filter((b) => b.innerText.trim() === "Edit").length'),
        0,
      );

      // The agent's reply, then the human's, which waits for the working agent in the queue.
      appendToLog(w, 'c1', { type: 'reply', comment: added!.id, body: 'Because **ten** times.' });
      await pressButton(driver, '.view-switch', 'Diff');
      await until(
        async () => (await text(driver, `#comment-${added!.id} .author-state`)) === 'answered · review 1',
        'answered · review 1',
        30000,
      ).catch(async (e) => {
        throw new Error(
          `${e.message}: ${JSON.stringify(card('c1').draft)} ${await page<string>(driver, 'return document.querySelector(".review-code")?.innerText ?? ""')}`,
        );
      });
      await driver.type(`#comment-${added!.id} textarea[placeholder="Reply to the agent…"]`, `Then say so.${ENTER}`);
      const follow = `Follow-up on review comment ${added!.id}:\n\nThen say so.`;
      await until(async () => (card('c1').queued as string[] | undefined)?.includes(follow) ?? false, 'the follow-up queued');
      await until(
        async () =>
          (await page<string[]>(driver, 'return [...document.querySelectorAll(".queued-row .queued-label")].map((e) => e.innerText)')).includes(
            'Queued',
          ),
        'the queued row',
      );

      // ArrowUp in the message box brings back the last message said to the agent.
      await until(async () => (await page<number>(driver, 'return document.querySelectorAll(".composer-box").length')) > 0, 'the message box');
      // The past messages are read from the card's log as the box opens: an ArrowUp before they arrive finds none yet.
      await until(async () => {
        if ((await page<string>(driver, 'return document.querySelector(".composer-box").value')) === '') await driver.type('.composer-box', ARROW_UP);
        return (await page<string>(driver, 'return document.querySelector(".composer-box").value')).startsWith('Review comments are in ');
      }, 'the history walk');
      await page(
        driver,
        'const b = document.querySelector(".composer-box"); Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(b, ""); b.dispatchEvent(new Event("input", { bubbles: true }))',
      );

      // c2: the comment whose key is gone sits at its line; the one whose line changed is listed as gone.
      await select(driver, 'c2');
      await until(async () => (await driver.count('.file-diff #comment-a0000001')) === 1, 'the moved comment at its line', 30000).catch((e) =>
        fail(driver, 'placement', e),
      );
      assert.equal(await text(driver, '.comments-gone h4'), '1 comment whose line is gone');
      assert.equal(await text(driver, '.comments-gone #comment-a0000002 .comment-label'), 'Was anchored to');
      // An agent's body is text: no script ran, no javascript: link.
      assert.match(await text(driver, '#comment-a0000001 .comment-body'), /Still here\./);
      assert.equal(await page<unknown>(driver, 'return window.hit ?? null'), null);
      assert.equal(await driver.count('#comment-a0000001 script, #comment-a0000001 a[href^="javascript"]'), 0);
      // The hidden lines before the hunk, then the rest.
      await until(async () => (await text(driver, '.review-code .gap-show')) === 'Show 7 lines', 'the gap row');
      await pointAndClick(driver, '.review-code .gap-show');
      await until(async () => (await driver.count('.review-code tr:has(td[data-change-key="N1"])')) === 1, 'old lines 1–7 shown');
      await pressButton(driver, '.file-head', 'Expand all');
      await until(async () => (await driver.count('.review-code tr:has(td[data-change-key="N20"])')) === 1, 'the whole file shown');
      assert.equal(await driver.count('.review-code .gap-show'), 0);
      await pressButton(driver, '.file-head', 'Collapse');
      await until(async () => (await driver.count('.review-code tr:has(td[data-change-key="N1"])')) === 0, 'collapsed again');
      // Walking to the comment that names a path outside the worktree reads nothing.
      for (let i = 0; i < 3; i++) await pointAndClick(driver, '.review-bar .nav-next');
      await until(async () => (await text(driver, '.file-failed')).startsWith('Could not read ../../x.'), 'the outside path refused', 20000).catch(
        (e) => fail(driver, 'outside path', e),
      );
      assert.match(await text(driver, '.file-failed'), /A comment can name a file this worktree does not have\./);

      // Editing app.ts while the agent rewrites it: Save refuses, Refresh then Save writes the human's text.
      const file = join(w.folder, 'work', 'c2', 'shop', 'app.ts');
      await pointAndClick(driver, '.diff-file[data-take="app.ts"]');
      await pressButton(driver, '.view-switch', 'File');
      await pressButton(driver, '.file-head', 'Edit');
      await page(
        driver,
        'const b = document.querySelector(".review-code .editor"); Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(b, "mine\\n"); b.dispatchEvent(new Event("input", { bubbles: true }))',
      );
      writeFileSync(file, 'the agent wrote this\n');
      await pressButton(driver, '.file-head', 'Save');
      await until(
        async () =>
          (await text(driver, '.submit-error')) ===
          'This file has changed on disk since the edit began — the agent has written it. Refresh to save over what is there now, or Discard to take its version.',
        'the changed-on-disk refusal',
      );
      await pressButton(driver, '.file-head', 'Refresh');
      await quiet(500);
      await pressButton(driver, '.file-head', 'Save');
      await until(async () => readFileSync(file, 'utf8') === 'mine\n', "the human's text saved").catch((e) => fail(driver, 'save', e));
      writeFileSync(file, NEW.join('\n') + '\n');

      // Lines 10–14 of the diff across the deleted line, handed to the message box with Ctrl+K.
      await pressButton(driver, '.file-head', 'Refresh');
      await pressButton(driver, '.view-switch', 'Diff');
      await until(async () => (await driver.count('.review-code tr:has(td[data-change-key="N15"])')) === 1, 'the diff again');
      // Full size, so the five rows and the comment between them fit in the window.
      await pointAndClick(driver, '.pane-full');
      await page(driver, 'document.querySelector(".review-code tr:has(td[data-change-key=\\"N10\\"])").scrollIntoView({ block: "start" })');
      await driver.drag(
        '.review-code tr:has(td[data-change-key="N10"]) td.diff-code',
        '.review-code tr:has(td[data-change-key="N15"]) td.diff-code',
        0.5,
      );
      await until(async () => (await driver.count('.ask-agent')) === 1, 'Ask agent').catch((e) => fail(driver, 'selection', e));
      await driver.press(CONTROL, 'k');
      await until(async () => (await text(driver, '.lines-chip .lines-chip-text')) === 'shop · app.ts:10–14', 'the Lines chip');
      await driver.type('.composer-box', `Why these?${ENTER}`);
      await until(
        async () => prompts().some((p) => p.includes('Lines: shop · app.ts:10–14\n\nWhy these?')),
        'the lines reaching the agent',
        60000,
      ).catch((e) => fail(driver, 'lines', e));
      assert.equal(await driver.count('.lines-chip'), 0);

      // c1 and c2 hold both slots: c3's message waits for one, and Remove drops it.
      await until(async () => w.tmux('has-session', '-t', 'morvex-c2').status === 0, "c2's session", 30000);
      await pointAndClick(driver, '.pane-full');
      await select(driver, 'c3');
      await until(
        async () =>
          (await page<string>(driver, 'return document.querySelector(".composer-box")?.placeholder ?? ""')) === 'Queue a message until a slot frees…',
        'the slot placeholder',
        30000,
      ).catch((e) => fail(driver, 'slots', e));
      await driver.type('.composer-box', `Later, please.${ENTER}`);
      await until(async () => JSON.stringify(card('c3').queued) === '["Later, please."]', 'the message queued');
      await pressButton(driver, '.queued-row', 'Remove');
      await until(async () => ((card('c3').queued as string[] | undefined) ?? []).length === 0, 'the queued message dropped');
      // An image pasted alone goes out as its one reference line. (WebDriver has no clipboard: the page is handed a
      // paste event carrying a PNG, as the desktop hands one over.)
      await page(
        driver,
        `const png = Uint8Array.from(atob('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg=='), (c) => c.charCodeAt(0));
       const data = new DataTransfer();
       data.items.add(new File([png], 'shot.png', { type: 'image/png' }));
       const box = document.querySelector('.composer-box');
       box.focus();
       box.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));`,
      );
      await until(async () => (await driver.count('.message-box .attachment')) === 1, 'the pasted image listed').catch((e) =>
        fail(driver, 'paste', e),
      );
      await driver.type('.composer-box', ENTER);
      await until(
        async () => /^\["Pasted image: [^"]*\/_scratch\/pasted-\d{8}-\d{6}\.png"\]$/.test(JSON.stringify(card('c3').queued)),
        'the image queued alone',
        20000,
      ).catch(async (e) => {
        throw new Error(`${e.message}: ${JSON.stringify(card('c3').queued)}`);
      });
      assert.equal(await driver.count('.message-box .attachment'), 0);
      await pressButton(driver, '.queued-row', 'Remove');
      await until(async () => ((card('c3').queued as string[] | undefined) ?? []).length === 0, 'the image message dropped');

      // Once the agent finishes, the follow-up reaches it.
      w.openGate();
      await until(async () => prompts().some((p) => p.includes(follow)), 'the follow-up reaching the agent', 90000).catch((e) =>
        fail(driver, 'follow-up', e),
      );
    } finally {
      await w.stop();
    }
  },
);
