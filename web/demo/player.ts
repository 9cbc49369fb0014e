/// The take player: drives the page as a person would, with a visible pointer, scene by scene, and writes the marks
/// the video editor cuts by.
import { host, sleep } from '../base/host';
import { homePath } from '../base/paths';
import { onTakeBoardChange, takeBoard, type TakeCard } from '../base/take';
import { revealTile } from '../boardView/reveal';
import { Pointer } from './pointer';
import type { Action, Column, Scene, Take } from './takeFile';
import { errorMessage } from '../base/errors';

const FIRST_SCENE_MS = 1500;
const SETTLE_MS = 600;
const FIND_MS = 20_000;
const LONG_WAIT_MS = 5 * 60_000;
const RETRY_SLICE_MS = 1200;
const LOOK_EVERY_MS = 100;
const TYPE_MS = 45;
const TYPE_PAUSE_MS = 180;

const NO_CARD_YET = 'No card yet. Add one with new-card or name one with start.';
const noCardTitled = (title: string) => `No card is titled ${title}.`;
const CARD_GONE = "The scene's card is not on the board.";
const couldNotFind = (what: string) => `The take could not find ${what}.`;
const gaveUp = (what: string) => `The take gave up waiting for ${what}.`;
const tooMany = (n: number) => `${n} controls match; give one a data-take.`;
const noneIn = (column: string) => `No card is in ${column}.`;

const COLUMN_NAMES: Record<Column, string> = {
  backlog: 'Backlog',
  ready: 'Ready',
  development: 'Development',
  review: 'Review',
  approved: 'Approved',
  done: 'Done',
};

/** The take folder under the state root: the marks and the quit file. */
const takeFolder = () => homePath('take');

// ---- Marks ----

const markLine = (mark: Record<string, unknown>) => JSON.stringify(mark) + '\n';

/** Writes the marks file fresh with the start mark; answers its time. */
async function startMark(window: Take['window']): Promise<number> {
  const h = host();
  await h.makeFolder(takeFolder(), true);
  const { x, y, width, height } = window;
  const at = h.now();
  await h.writeText(`${takeFolder()}/marks.jsonl`, markLine({ scene: 'start', at, window: { x, y, width, height } }));
  return at;
}

async function mark(scene: string, error?: string): Promise<void> {
  const h = host();
  await h.appendText(`${takeFolder()}/marks.jsonl`, markLine({ scene, at: h.now(), ...(error === undefined ? {} : { error }) }));
}

/** Removes what the last take left: its quit file would end this take at once, its marks would read as this take's. */
export async function clearLeftovers(): Promise<void> {
  const h = host();
  for (const name of ['quit', 'marks.jsonl']) {
    const path = `${takeFolder()}/${name}`;
    if (await h.fileExists(path)) await h.removeFile(path);
  }
}

/** Watches the take folder until the quit file exists, then calls `quit`. */
export async function waitForQuitFile(quit: () => void): Promise<void> {
  const h = host();
  const path = `${takeFolder()}/quit`;
  await h.makeFolder(takeFolder(), true);
  let done = false;
  let stop: (() => Promise<void>) | null = null;
  const check = async () => {
    if (done || !(await h.fileExists(path))) return;
    done = true;
    await stop?.();
    quit();
  };
  stop = await h.watch([takeFolder()], () => void check(), { delayMs: 100 });
  if (done) await stop();
  await check();
}

// ---- Finding and pressing ----

class TakeError extends Error {}
const fail = (message: string): never => {
  throw new TakeError(message);
};

/** Text of an element with key hints (<kbd>) left out. */
function textOf(el: Element): string {
  let out = '';
  for (const n of el.childNodes) {
    if (n.nodeType === Node.TEXT_NODE) out += n.textContent ?? '';
    else if (n instanceof Element && n.tagName !== 'KBD') out += textOf(n);
  }
  return out;
}
const norm = (s: string) => s.replace(/\s+/g, ' ').trim();

const shown = (el: Element) => (el as HTMLElement).getClientRects().length > 0;

async function look<T>(what: string, find: () => T | null, ms = FIND_MS): Promise<T> {
  const until = host().now() + ms;
  for (;;) {
    const found = find();
    if (found) {
      if (found instanceof Element) found.scrollIntoView({ block: 'nearest', inline: 'nearest' });
      return found;
    }
    if (host().now() >= until) return fail(couldNotFind(what));
    await sleep(LOOK_EVERY_MS);
  }
}

const enabled = (b: HTMLElement) => shown(b) && !(b as HTMLButtonElement).disabled && b.getAttribute('aria-disabled') !== 'true';

/** The one enabled button in `scope` whose text (key hints left out) is `text`; one marked with that data-take wins. */
function button(text: string, scope: ParentNode = document): () => HTMLElement | null {
  return () => {
    const marked = [...scope.querySelectorAll<HTMLElement>(`[data-take="${CSS.escape(text)}"]`)].filter(enabled);
    if (marked.length === 1) return marked[0]!;
    const all = [...scope.querySelectorAll<HTMLElement>('button, [role="button"], [role="tab"]')].filter(
      (b) => enabled(b) && norm(textOf(b)) === text,
    );
    if (all.length > 1) fail(tooMany(all.length));
    return all[0] ?? null;
  };
}

type Field = HTMLInputElement | HTMLTextAreaElement;

/** The field in `scope` whose label (its own label part when it has one) or aria-label starts with `label`. */
function field(label: string, scope: () => ParentNode | null = () => document): () => Field | null {
  return () => {
    const within = scope();
    if (!within) return null;
    for (const l of within.querySelectorAll('label')) {
      const part = l.querySelector('[class*="label"]');
      const control = (l.control ?? l.querySelector('input, textarea')) as Field | null;
      if (control && shown(control) && norm(textOf(part ?? l)).startsWith(label)) return control;
    }
    return (
      [...within.querySelectorAll<Field>('input[aria-label], textarea[aria-label]')].find(
        (f) => shown(f) && (f.getAttribute('aria-label') ?? '').startsWith(label),
      ) ?? null
    );
  };
}

// A long column draws only the tiles in view: a tile not drawn is scrolled to, and found on a later look.
const tile = (id: string) => () => document.querySelector<HTMLElement>(`.board .card[data-card="${CSS.escape(id)}"]`) ?? (revealTile(id), null);
const columnHead = (column: string) => () => document.querySelector<HTMLElement>(`.board .column[data-column="${CSS.escape(column)}"] .column-head`);
const paneOf = (id: string) => document.querySelector<HTMLElement>(`.card-pane[data-card="${CSS.escape(id)}"]`);

class Player {
  private current: string | null = null;
  private last: Action['kind'] | null = null;
  /** What the take last remembered of a card: its column and last-acted time. */
  private remembered = new Map<string, { column: string; acted?: string }>();

  constructor(
    private readonly take: Take,
    private readonly pointer: Pointer,
  ) {}

  private cards(): TakeCard[] {
    return (takeBoard()?.cards() ?? []).filter((c) => !c.archivedAt);
  }
  private byTitle(title: string): TakeCard {
    return this.cards().find((c) => c.title === title) ?? fail(noCardTitled(title));
  }
  private name(title: string | undefined): void {
    if (title !== undefined) this.current = this.byTitle(title).id;
  }
  private card(): TakeCard {
    if (this.current === null) return fail(NO_CARD_YET);
    return this.cards().find((c) => c.id === this.current) ?? fail(CARD_GONE);
  }
  private remember(c: TakeCard): void {
    this.remembered.set(c.id, { column: c.column, acted: c.lastActedAt });
  }

  private async press(what: string, find: () => HTMLElement | null): Promise<void> {
    const el = await look(what, find);
    await this.pointer.moveToElement(el);
    await this.pointer.down();
    (await look(what, find)).click();
    await this.pointer.up();
    await sleep(SETTLE_MS);
  }

  private async type(what: string, find: () => Field | null, text: string): Promise<Field> {
    const el = await look(what, find);
    await this.pointer.moveToElement(el);
    el.focus();
    // React reads the value through the native setter; a plain assignment would be undone on the next render.
    const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(el) as object, 'value')!.set!;
    const chars = [...text];
    for (let i = 0; i < chars.length; i++) {
      setter.call(el, chars.slice(0, i + 1).join(''));
      el.dispatchEvent(new Event('input', { bubbles: true }));
      await sleep('.,!?\n'.includes(chars[i]!) ? TYPE_PAUSE_MS : TYPE_MS);
    }
    await sleep(SETTLE_MS);
    return el;
  }

  /** Waits until `met` holds, checked at once and on every board change. */
  private waitBoard(what: string, met: () => boolean, ms: number): Promise<void> {
    return new Promise((resolve, reject) => {
      let settled = false;
      const finish = (error?: Error) => {
        if (settled) return;
        settled = true;
        off();
        cancel();
        if (error) reject(error);
        else resolve();
      };
      const check = () => {
        try {
          if (met()) finish();
        } catch (e) {
          finish(e as Error);
        }
      };
      const off = onTakeBoardChange(check);
      const cancel = host().setTimer(ms, () => finish(new TakeError(gaveUp(what))));
      check();
    });
  }

  /** Waits in slices, repeating `again` after each slice the goal was not met, and gives up after 20 s. */
  private async retrying(what: string, met: () => boolean, again: () => Promise<unknown>): Promise<void> {
    const until = host().now() + FIND_MS;
    for (;;) {
      const left = until - host().now();
      if (left <= 0) fail(gaveUp(what));
      try {
        await this.waitBoard(what, met, Math.min(RETRY_SLICE_MS, left));
        return;
      } catch (e) {
        if (!(e instanceof TakeError) || host().now() >= until) throw e;
      }
      await again();
    }
  }

  private async select(c: TakeCard): Promise<void> {
    if (document.querySelector(`.board .card.selected[data-card="${CSS.escape(c.id)}"]`)) return;
    await this.press('the card', tile(c.id));
  }

  private async openTab(c: TakeCard, tab: 'Task' | 'Files' | 'Terminal'): Promise<void> {
    await this.select(c);
    await this.press(`the ${tab} tab`, () => {
      const pane = paneOf(c.id);
      return pane ? button(tab, pane.querySelector('.pane-tabs') ?? pane)() : null;
    });
  }

  /** Drags the card to the column: pointer down on it, up on the column's heading, the move made as the person's. */
  private async drag(c: TakeCard, to: Column): Promise<void> {
    const from = c.column;
    const el = await look('the card', tile(c.id));
    await this.pointer.moveToElement(el);
    await this.pointer.down();
    const head = await look(`the ${COLUMN_NAMES[to]} column`, columnHead(to));
    await this.pointer.moveToElement(head);
    await this.pointer.up();
    const board = takeBoard();
    const move = () => board?.move(c.id, to) ?? Promise.resolve();
    await move();
    const left = () => this.cards().find((x) => x.id === c.id)?.column !== from;
    await this.retrying(`the card to leave ${COLUMN_NAMES[from as Column] ?? from}`, left, move);
    await sleep(SETTLE_MS);
  }

  async play(a: Action): Promise<void> {
    switch (a.kind) {
      case 'pick-repo':
        await this.type('the repository field', field('Repository'), this.take.repo);
        await this.press('Use repository', button('Use repository'));
        break;
      case 'assistant': {
        const prompt = await this.type("the dock's prompt", field('Message to the project assistant'), a.text);
        prompt.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', code: 'Enter', bubbles: true, cancelable: true }));
        await sleep(SETTLE_MS);
        break;
      }
      case 'new-card': {
        await this.press('New task', button('New task'));
        // The sheet's own field: the open pane's Task editor has a Prompt too, the last card's, and comes first.
        const sheet = () => document.querySelector('.sheet[role="dialog"]');
        await this.type('the Prompt field', field('Prompt', sheet), a.body === undefined ? a.title : `${a.title}\n\n${a.body}`);
        await this.press('Add to backlog', button('Add to backlog'));
        let found: TakeCard | undefined;
        await this.waitBoard(`the card ${a.title}`, () => Boolean((found = this.cards().find((c) => c.title === a.title))), FIND_MS);
        this.current = found!.id;
        break;
      }
      case 'start': {
        this.name(a.card);
        const c = this.card();
        await this.select(c);
        const el = await look('the card', tile(c.id));
        await this.pointer.moveToElement(el);
        await this.pointer.down();
        await this.pointer.moveToElement(await look('Development', columnHead('development')));
        await this.pointer.up();
        const move = () => takeBoard()?.move(c.id, 'development') ?? Promise.resolve();
        await move();
        await this.retrying('the card to reach Development', () => this.cards().find((x) => x.id === c.id)?.column === 'development', move);
        await this.openTab(this.card(), 'Terminal');
        break;
      }
      case 'wait-cards':
        await this.waitBoard(`${a.count} cards`, () => this.cards().length >= a.count, LONG_WAIT_MS);
        break;
      case 'move': {
        const cards = a.cards === 'all' ? this.cards().filter((c) => c.column === 'backlog') : [this.byTitle(a.cards)];
        if (!cards.length) fail(noneIn('Backlog'));
        for (const c of cards) {
          this.current = c.id;
          await this.drag(this.card(), a.to);
        }
        break;
      }
      case 'open': {
        this.name(a.card);
        const c = this.card();
        await this.select(c);
        if (a.tab) await this.openTab(c, a.tab === 'files' ? 'Files' : a.tab === 'task' || a.view === 'transcript' ? 'Task' : 'Terminal');
        break;
      }
      case 'attach': {
        if (a.cards !== 'all') {
          this.name(a.cards);
          await this.openTab(this.card(), 'Terminal');
          break;
        }
        await this.waitBoard('Ready to empty', () => !this.cards().some((c) => c.column === 'ready'), FIND_MS);
        const working = [...document.querySelectorAll<HTMLElement>('.board .column[data-column="development"] .card[data-card]')]
          .map((el) => this.cards().find((c) => c.id === el.dataset.card))
          .filter((c): c is TakeCard => Boolean(c));
        if (!working.length) fail(noneIn('Development'));
        for (const c of [...working, working[0]!]) {
          this.current = c.id;
          await this.openTab(c, 'Terminal');
        }
        break;
      }
      case 'wait': {
        this.name(a.card);
        const c = this.card();
        if (a.column === 'review' && this.last === 'submit') await this.openTab(c, 'Terminal');
        const was = this.remembered.get(c.id);
        await this.waitBoard(
          `${c.title} to reach ${COLUMN_NAMES[a.column]}`,
          () => {
            const now = this.cards().find((x) => x.id === c.id);
            return Boolean(now && now.column === a.column && (!was || was.column !== now.column || was.acted !== now.lastActedAt));
          },
          LONG_WAIT_MS,
        );
        this.remember(this.card());
        break;
      }
      case 'comment': {
        this.name(a.card);
        const c = this.card();
        await this.openTab(c, 'Files');
        await this.press(
          `line ${a.line} of ${a.file}`,
          () => paneOf(c.id)?.querySelector<HTMLElement>(`button[data-take="${CSS.escape(a.file)}"]`) ?? null,
        );
        await this.press(`line ${a.line} of ${a.file}`, () => {
          const cells = [...(paneOf(c.id)?.querySelectorAll<HTMLElement>('.diff-gutter-insert, .diff-gutter-normal, td[data-new-line]') ?? [])];
          return cells.find((td) => norm(td.textContent ?? '') === String(a.line) || td.dataset.newLine === String(a.line)) ?? null;
        });
        await this.type(
          'the comment box',
          () => document.querySelector<HTMLTextAreaElement>('textarea[placeholder="Comment on this line…"]'),
          a.text,
        );
        await this.press('Add comment', button('Add comment'));
        break;
      }
      case 'submit': {
        this.name(a.card);
        const c = this.card();
        await this.openTab(c, 'Files');
        this.remember(c);
        const submit = () => this.press('Submit Review', button('Submit Review', paneOf(c.id) ?? document));
        await submit();
        await this.retrying('the card to leave Review', () => this.cards().find((x) => x.id === c.id)?.column !== 'review', submit);
        break;
      }
      case 'approve': {
        this.name(a.card);
        const c = this.card();
        await this.select(c);
        this.remember(c);
        const scope = () => paneOf(c.id)?.querySelector('.pane-actions') ?? null;
        const approve = () => this.press('Approve', () => (scope() ? button('Approve', scope()!)() : null));
        await approve();
        const done = () => ['approved', 'done'].includes(this.cards().find((x) => x.id === c.id)?.column ?? '');
        await this.retrying('the card to reach Approved or Done', done, async () => {
          if (!done()) await approve();
        });
        break;
      }
      case 'pause':
        await sleep(a.ms);
        break;
    }
    this.last = a.kind;
  }
}

/** Plays the scenes in order with their marks; answers the failing scene's end mark error, or null. */
export async function playScenes(take: Take, pointer: Pointer): Promise<string | null> {
  const player = new Player(take, pointer);
  await sleep(FIRST_SCENE_MS);
  let scene: Scene | null = null;
  try {
    for (scene of take.scenes) {
      await mark(scene.name);
      await player.play(scene.action);
    }
    return null;
  } catch (e) {
    return `${scene?.name ?? ''}: ${errorMessage(e)}`;
  }
}

export { mark, startMark };
