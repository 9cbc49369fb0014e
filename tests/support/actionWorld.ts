// The real app with a one-repo project of actions and cards written for it, and the presses a person makes on the
// card pane's action buttons and the run popover: shared by the GUI checks of actions and merges.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { privateDesktop } from './desktop';
import { until, type Driver } from './webdriver';
import { git } from './git';
import { page, World, type Card } from '../e2e/world';

export interface Setup {
  actions: Record<string, unknown>[];
  cards: Partial<Card>[];
  more?: Record<string, unknown>;
  turns?: Record<string, object>;
  maxConcurrent?: number;
}

export type ActionWorld = World & { folder: string };

/** The private desktop of a test file, and its worlds. */
export function actionDesktop(): (s: Setup, opts?: { gated?: boolean }) => ActionWorld {
  const { x, bus } = privateDesktop();
  return (s, opts = {}) => world({ display: x.display, bus: bus.address }, s, opts);
}

/** A world with the project written: its cards (started ones with a worktree each, trusted by the fake), its actions. */
function world(desktop: { display: string; bus: string }, s: Setup, opts: { gated?: boolean }): ActionWorld {
  const w = new World(desktop, opts) as ActionWorld;
  w.folder = join(w.box.state, 'projects', 'p1');
  for (const [name, script] of Object.entries(s.turns ?? {})) w.turn(name, script);
  w.env.FAKE_CLAUDE_MODE = 'reply';
  const trusted: Record<string, unknown> = {};
  const tasks = s.cards.map((c, i) => {
    const id = c.id ?? `c${i + 1}`;
    trusted[join(w.folder, 'work', id, 'shop')] = { hasTrustDialogAccepted: true };
    if (c.started) {
      const branch = `morvex/${id}-card`;
      mkdirSync(join(w.folder, 'work', id), { recursive: true });
      git(w.repo, 'worktree', 'add', '-q', '-b', branch, join(w.folder, 'work', id, 'shop'), 'main');
      return { id, title: `Card ${id}`, repos: ['shop'], baseByRepo: { shop: 'main' }, branch, ranAt: '2026-01-01T00:00:00.000Z', ...c };
    }
    return { id, title: `Card ${id}`, repos: ['shop'], baseByRepo: { shop: 'main' }, ...c };
  });
  writeFileSync(join(w.box.env.HOME!, '.claude.json'), JSON.stringify({ hasCompletedOnboarding: true, projects: trusted }));
  writeFileSync(
    join(w.folder, 'project.json'),
    JSON.stringify({ name: 'shop', repos: [{ name: 'shop', path: w.repo, defaultBranch: 'main' }], actions: s.actions, ...s.more }),
  );
  writeFileSync(join(w.folder, 'board.json'), JSON.stringify({ version: 2, tasks }));
  writeFileSync(
    join(w.box.state, 'active.json'),
    JSON.stringify({ activeProjectId: 'p1', openProjectIds: ['p1'], maxConcurrent: s.maxConcurrent ?? 3 }),
  );
  return w;
}

/** The shown text of the first element the selector finds, or "". */
export const text = (driver: Driver, css: string) =>
  page<string>(driver, 'const e = document.querySelector(arguments[0]); return e ? e.innerText.trim() : "";', css);

export async function select(driver: Driver, id: string): Promise<void> {
  await until(async () => (await driver.count(`.card[data-card="${id}"]`)) === 1, `the tile of ${id}`, 30000);
  await driver.click(`.card[data-card="${id}"]`);
  await until(async () => (await page<string>(driver, 'return document.querySelector(".card-pane")?.dataset.card ?? ""')) === id, `${id} selected`);
}

/** What the window tells a person: its notices and toasts, and the element that has the keyboard. */
export const shownText = (driver: Driver) =>
  page<string>(
    driver,
    'const told = [...document.querySelectorAll(".notice, .toast")].map((e) => e.innerText.trim()).join(" | "); const at = document.activeElement; return `${told}; focus: ${at ? at.tagName + "." + at.className : "none"}`;',
  );

/** Waits as `until` does; a timeout also says what the card was and what the window showed, for a failure seen once. */
export async function untilCard(driver: Driver, card: () => object, probe: () => boolean, what: string, ms: number): Promise<void> {
  try {
    await until(async () => probe(), what, ms);
  } catch (e) {
    throw new Error(`${(e as Error).message}; card: ${JSON.stringify(card())}; shown: ${await shownText(driver).catch(String)}`);
  }
}

/**
 * Opens the popover of the action's last run from its mark, pressing again while none shows, as a person would: a press
 * can land as the pane's head is still being laid out after a start.
 */
export async function openMark(driver: Driver, name: string): Promise<void> {
  await until(async () => {
    if ((await driver.count('.run-popover')) === 0) await driver.click(`.action-mark[data-action="${name}"]`);
    return (await driver.count('.run-popover')) > 0;
  }, `the popover of ${name}`);
}

export const button = (name: string) => `.card-actions .action-button[data-action="${name}"]`;

/** Dismisses the toasts (replies of earlier runs) that lie over the card pane's head, as a person would. */
export async function clearToasts(driver: Driver): Promise<void> {
  // A toast may time out and go between its lookup and the press on its "×": pressed until none is left.
  await until(async () => {
    if ((await driver.count('.toast-dismiss')) === 0) return true;
    await driver.click('.toast-dismiss');
    return false;
  }, 'the toasts dismissed');
}

export async function press(driver: Driver, name: string): Promise<void> {
  await until(async () => (await driver.count(button(name))) === 1, `the ${name} button`);
  await clearToasts(driver);
  await driver.click(button(name));
}

/** Waits until the open popover's text passes the test; answers it. */
export async function popover(driver: Driver, what: string, ok: (t: string) => boolean, ms = 30000): Promise<string> {
  let last = '';
  try {
    return await until(
      async () => {
        last = await text(driver, '.run-popover');
        return ok(last) ? last : undefined;
      },
      what,
      ms,
    );
  } catch (e) {
    const notices = await text(driver, '[data-testid=notices]');
    throw new Error(`${(e as Error).message}; the popover says: ${last}; notices: ${notices}`);
  }
}

export async function closePopover(driver: Driver): Promise<void> {
  await clearToasts(driver);
  if ((await driver.count('.run-close')) > 0) await driver.click('.run-close');
  await until(async () => (await driver.count('.run-popover, .action-form')) === 0, 'the popover closed');
}
