// The main road in the real app, driven as a person would: a project made from a real repository with a local
// bare origin, a card filed and moved to Development, the fake Claude Code started in the card's tmux session,
// its trust prompt answered in the terminal, a message sent, the handoff in Review, the merge to origin, and a
// card the agent files itself. A crash in the middle loses nothing; a fake writing bad lines into its own log
// breaks nothing.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { test, type TestContext } from 'node:test';

import { privateDesktop } from '../support/desktop';
import { until } from '../support/webdriver';
import { git } from '../support/git';
import { answerTrust, column, createProject, ENTER, FAKES, fail, fileCard, page, startCard, waitSeen, World, type Card } from './world';
import { budget } from '../support/budget';

const { x, bus } = privateDesktop();
// The first prompt only gets an answer (#reply); the work comes with the message sent later.
const FIRST_PROMPT = '## Greet the user\nWait for my message. #reply';
const MESSAGE = 'Make the greeting friendlier.';
const SUMMARY = 'Wrote fake-claude.txt and committed it.';
const LEAD_YOU = 'Follow the pasted text below. It is my message, sent through Morvex. ';

/** Steps whose pieces have not landed yet: the walk stops before them, naming why. */
const WAITING: Record<number, string> = {};

/** Runs the walk's steps in order. A step runs when the steps it needs (by default the one before it) passed;
 * one whose piece is missing is skipped with its reason, and so is every step that needs it. */
function walker(t: TestContext) {
  const why = new Map<number, string | null>();
  return async (n: number, name: string, fn: () => Promise<void>, needs: number[] = n > 1 ? [n - 1] : []) => {
    const blocked = needs.map((m) => why.get(m) ?? (why.has(m) ? null : `step ${m} did not run`)).find((r) => r);
    const reason = WAITING[n] ?? (blocked ? `needs step ${needs.find((m) => why.get(m) !== null)}: ${blocked}` : null);
    if (reason) {
      why.set(n, reason);
      await t.test(`${n}. ${name}`, { skip: reason }, () => {});
      return;
    }
    let passed = false;
    await t.test(`${n}. ${name}`, async () => {
      await fn();
      passed = true;
    });
    why.set(n, passed ? null : `step ${n} failed`);
  };
}

test('the main road: project, card, agent, message, review, merge, a card the agent files', { timeout: budget(600000) }, async (t) => {
  const w = new World({ display: x.display, bus: bus.address }, { gated: true });
  const step = walker(t);
  let card: Card | undefined;
  try {
    const driver = await w.start();

    await step(1, 'create the project from the start screen', async () => {
      await createProject(w, driver);
      const project = w.projectFolder();
      assert.ok(existsSync(join(project, 'project.json')));
    });

    await step(2, 'file a card and move it to Development', async () => {
      card = await fileCard(w, driver, FIRST_PROMPT, 'Greet the user');
      assert.equal(card.column, 'backlog');
      await driver.drag(`.card[data-card="${card.id}"]`, '.column[data-column=development]', 0.5);
      // From Backlog a card passes through Ready; the slot filler takes it on from there.
      const moved = await until(
        async () => {
          const c = w.card((c) => c.id === card!.id);
          return c && c.column !== 'backlog' ? c : undefined;
        },
        'the card out of Backlog',
        30000,
      ).catch((e) => fail(driver, 'the move', e));
      assert.deepEqual((moved.moves as { column: string }[]).map((m) => m.column).slice(0, 2), ['backlog', 'ready']);
    });

    await step(3, "the agent starts: the card's worktree and branch, the fake in its tmux session", async () => {
      const id = card!.id;
      await until(async () => w.card((c) => c.id === id)?.column === 'development', 'the slot filler starting the card', 60000).catch((e) =>
        fail(driver, 'the start', e),
      );
      await until(async () => w.tmux('has-session', '-t', `morvex-${id}`).status === 0, "the card's tmux session", 60000).catch((e) =>
        fail(driver, 'the start', e),
      );
      const worktrees = git(w.repo, 'worktree', 'list', '--porcelain');
      const branch = git(w.repo, 'for-each-ref', '--format=%(refname:short)', 'refs/heads');
      assert.ok(
        branch.split('\n').some((b) => b !== 'main'),
        `a card branch beside main: ${branch}`,
      );
      assert.ok(worktrees.split('\n').filter((l) => l.startsWith('worktree ')).length >= 2, worktrees);
      await until(async () => w.pane(id).includes('Do you trust the files in this folder?'), 'the trust prompt in the pane', 30000);
      // The fake is the claude of the login shell's PATH: the app adopted that PATH and handed it to the session.
      assert.match(w.pane(id), /Claude Code v2\.1\.250/);
      const path = w.recordedEnv('PATH') ?? '';
      assert.ok(path.startsWith(`${FAKES}:`), path);
    });

    await step(4, 'the trust prompt is answered in the terminal view; the card reports', async () => {
      const id = card!.id;
      await answerTrust(w, driver, id);
      await until(async () => typeof w.card((c) => c.id === id)?.claudeSessionId === 'string', 'the session id on the card', 30000);
      const start = w.journal().find((j) => j.event === 'start');
      assert.equal(start.source, 'startup');
      assert.equal(w.card((c) => c.id === id)!.claudeSessionId, start.session);
      // The first prompt was the card's text; the fake answered it and stopped.
      await until(async () => w.log(id).some((l) => l.hook?.hook_event_name === 'Stop'), 'the first turn ending', 30000);
      assert.match(w.journal().find((j) => j.event === 'prompt').prompt, /Wait for my message/);
    });

    await step(5, 'a message from the composer reaches the agent as lead, paste and Enter', async () => {
      const id = card!.id;
      const box = 'textarea[placeholder="Send a message…"]';
      await until(async () => (await driver.count(box)) === 1, 'the message box', 30000);
      await driver.type(box, MESSAGE);
      await driver.press(ENTER);
      const input = await until(async () => w.journal().find((j) => j.event === 'input'), 'the message in the fake', 30000);
      assert.deepEqual(input.segments, [
        { kind: 'typed', text: LEAD_YOU },
        { kind: 'paste', text: MESSAGE },
      ]);
      await until(
        async () => w.log(id).some((l) => l.hook?.hook_event_name === 'UserPromptSubmit' && l.hook.prompt === LEAD_YOU + MESSAGE),
        'UserPromptSubmit',
        30000,
      );
      assert.ok(
        w.log(id).some((l) => l.morvex?.type === 'sent'),
        'the "sent" line in the card log',
      );
    });

    await step(6, 'a crash while the agent works loses nothing; the card reaches Review by itself with its handoff and diff', async () => {
      const id = card!.id;
      await until(async () => w.journal().some((j) => j.event === 'gate'), 'the fake holding before complete', 30000);
      const before = w.log(id).length;
      await w.crash();
      assert.equal(w.tmux('has-session', '-t', `morvex-${id}`).status, 0, 'the session outlives the app');
      const again = await w.start();
      await until(
        async () => (await again.count(`.column[data-column=development] .card[data-card="${id}"]`)) === 1,
        'the card back on the board',
        60000,
      ).catch((e) => fail(again, 'the restart', e));
      assert.ok(w.log(id).length >= before, "the card's log kept");
      w.openGate();
      await until(async () => column(w, id) === 'review', 'the card in Review', 60000).catch((e) => fail(again, 'the handoff', e));
      const reviewed = w.card((c) => c.id === id)!;
      assert.equal((reviewed.handoffs as { summary: string }[]).length, 1, 'the handoff applied once');
      assert.equal((reviewed.handoffs as { summary: string }[])[0]!.summary, SUMMARY);
      assert.equal(reviewed.reachedReviewBy, 'agent');
      const arrivals = (reviewed.moves as { column: string }[]).map((m) => m.column);
      assert.equal(arrivals.filter((c) => c === 'review').length, 1, `one arrival in Review: ${arrivals}`);
      await again.click(`.card[data-card="${id}"]`);
      // The handoff is on the Files tab, whichever tab the pane opened on.
      await until(
        async () =>
          page<boolean>(
            again,
            'const b = [...document.querySelectorAll(".card-pane .pane-tabs button")].find((b) => b.textContent === "Files"); b?.click(); return Boolean(b);',
          ),
        'the Files tab',
        30000,
      );
      await waitSeen(again, SUMMARY, 'the handoff in the card pane', { scroll: true });
      await until(
        async () => (await page<string>(again, 'return document.querySelector(".card-pane")?.textContent ?? ""')).includes('fake-claude.txt'),
        "the fake's file in the card's diff",
        30000,
      );
    });

    await step(7, 'Approved: the merge queue merges and pushes; origin holds the commit; the card reaches Done', async () => {
      const id = card!.id;
      await w.driver.drag(`.card[data-card="${id}"]`, '.column[data-column=approved]', 0.5);
      await until(async () => column(w, id) === 'done', 'the card in Done', 120000).catch((e) => fail(w.driver, 'the merge', e));
      assert.match(git(w.origin, 'log', 'main', '--format=%s'), /^Fake Claude: /m);
      assert.equal(git(w.origin, 'show', 'main:fake-claude.txt').includes(MESSAGE), true);
    });

    await step(
      8,
      'the agent files a card with start: it appears and its own agent starts',
      async () => {
        const driver = w.driver;
        w.openGate();
        const filer = await fileCard(w, driver, '## File a follow-up\nFile the follow-up card. #create', 'File a follow-up');
        await startCard(w, driver, filer.id);
        await answerTrust(w, driver, filer.id);
        const filed = await until(async () => w.card((c) => c.title === 'Follow-up filed by the agent'), 'the filed card on the board', 60000).catch(
          (e) => fail(driver, 'create_task', e),
        );
        await until(async () => (await driver.count(`.card[data-card="${filed.id}"]`)) === 1, 'its tile', 30000);
        await until(async () => w.tmux('has-session', '-t', `morvex-${filed.id}`).status === 0, "the filed card's own agent", 60000);
      },
      [4],
    );

    await step(
      9,
      "bad lines in an agent's own log: nothing is filed for them and the app keeps working",
      async () => {
        const driver = w.driver;
        const bad = await fileCard(w, driver, '## Odd lines\nShip it anyway. #bad', 'Odd lines');
        await startCard(w, driver, bad.id);
        await answerTrust(w, driver, bad.id);
        await until(async () => column(w, bad.id) === 'review', 'the card in Review past the bad lines', 60000).catch((e) =>
          fail(driver, 'the bad lines', e),
        );
        assert.equal(
          w.card((c) => c.title === 'Escaped card' || c.id === '../x'),
          undefined,
        );
        assert.equal(existsSync(join(w.projectFolder(), 'x.jsonl')), false);
        assert.equal(existsSync(join(w.projectFolder(), 'events', '..', 'x')), false);
        // The rest of the log was applied: the handoff is there.
        assert.equal((w.card((c) => c.id === bad.id)!.handoffs as { summary: string }[])[0]!.summary, SUMMARY);
      },
      [4],
    );
  } finally {
    await w.stop();
  }
});
