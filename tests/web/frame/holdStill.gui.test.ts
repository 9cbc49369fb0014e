// What arrives after the first drawing moves nothing drawn: with no agent CLI installed the prerequisite notice comes
// just after the first board, and with an API key set the billing notice too, yet the tab bar, the first tile, the
// board's top and the dock stay where the person saw them, measured every animation frame; the Dashboard keeps its
// width when its tiles draw. The notices cover nothing and still read and press.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { App, privateDesktop, readJson, sandbox, type Sandbox } from '../../support/desktop';
import { budget } from '../../support/budget';
import { git } from '../../support/git';

const { x, bus } = privateDesktop();

/** How long each place is watched after everything watched first shows. */
const WATCH_MS = 3000;

// Runs in the page once it has loaded: waits until every watched element shows, then records each one's place (its left
// and top edges and its width: what is drawn below it may take room from its foot) every animation frame for
// WATCH_MS and until the awaited elements have shown for a second (or a minute has passed). For each awaited element
// it notes, a second after it came, whether a press on its middle reaches it and whether it covers a tile.
const WATCH = (watched: string[], awaited: string[]) => `const watched = ${JSON.stringify(watched)};
const awaited = ${JSON.stringify(awaited)};
const place = (css) => { const e = document.querySelector(css); if (!e) return null; const r = e.getBoundingClientRect(); return [r.left, r.top, r.width].map((v) => Math.round(v * 10) / 10).join(','); };
const frame = () => new Promise((r) => requestAnimationFrame(() => r(performance.now())));
for (const end = performance.now() + 120000; watched.some((c) => !place(c)); ) if ((await frame()) > end) return { missing: watched.filter((c) => !place(c)) };
const places = Object.fromEntries(watched.map((c) => [c, [place(c)]]));
const start = performance.now();
const seen = {};
const shown = {};
for (let now = start; now - start < ${WATCH_MS} || (awaited.some((c) => !(c in shown)) && now - start < 60000); now = await frame()) {
  for (const c of awaited) {
    const e = document.querySelector(c);
    if (!e) continue;
    if (!(c in seen)) seen[c] = now;
    else if (!(c in shown) && now - seen[c] >= 1000) {
      const r = e.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + Math.min(r.height / 2, 10));
      // A tile shown in its column whose middle a press would now give to the notice.
      const covers = [...document.querySelectorAll('.card[data-card]')].filter((t) => {
        const tr = t.getBoundingClientRect();
        const [x, y] = [tr.left + tr.width / 2, tr.top + tr.height / 2];
        let clip = { top: 0, bottom: innerHeight };
        for (let p = t.parentElement; p; p = p.parentElement) if (/auto|scroll|hidden|clip/.test(getComputedStyle(p).overflowY)) { clip = p.getBoundingClientRect(); break; }
        if (y <= clip.top || y >= clip.bottom) return false;
        const h = document.elementFromPoint(x, y);
        return Boolean(h && e.contains(h));
      }).map((t) => t.dataset.card);
      shown[c] = { pressed: Boolean(hit && e.contains(hit)), inWindow: r.top >= 0 && r.bottom <= innerHeight + 1 && r.height > 0, covers };
    }
  }
  for (const c of watched) { const p = place(c); if (p !== places[c].at(-1)) places[c].push(p); }
}
return { places, shown, seen: Object.fromEntries(Object.entries(seen).map(([c, t]) => [c, Math.round(t - start)])) };`;

/** A one-repo project whose board holds three cards (and `backlog` more in Backlog), open in the settings; `extra` goes
 * into its board. */
function seed(box: Sandbox, extra: Record<string, unknown> = {}, backlog = 0): string {
  const repo = join(box.dir, 'code', 'shop');
  mkdirSync(repo, { recursive: true });
  git(repo, 'init', '-q', '-b', 'main');
  const folder = join(box.state, 'projects', 'p1');
  mkdirSync(folder, { recursive: true });
  const columns = ['backlog', 'ready', 'review', ...Array<string>(backlog).fill('backlog')];
  const tasks = columns.map((column, i) => ({ id: `c${i + 1}`, title: `Card ${i + 1}`, column, repos: ['shop'] }));
  writeFileSync(join(folder, 'project.json'), JSON.stringify({ name: 'shop', repos: [{ name: 'shop', path: repo, defaultBranch: 'main' }] }));
  writeFileSync(join(folder, 'board.json'), JSON.stringify({ version: 2, tasks, ...extra }));
  writeFileSync(join(box.state, 'active.json'), JSON.stringify({ activeProjectId: 'p1', openProjectIds: ['p1'] }));
  return folder;
}

const CASES: {
  name: string;
  env?: Record<string, string>;
  seed(box: Sandbox): void;
  watched: string[];
  awaited: string[];
}[] = [
  {
    name: 'the board under the prerequisite and billing notices',
    env: { ANTHROPIC_API_KEY: 'sk-test' },
    seed: (box) => void seed(box, {}, 14),
    watched: ['.project-tabs', '.board .card[data-card=c1]', '.board-pane', '.assistant-dock'],
    awaited: ['[data-testid=prereq-notice]', '.billing-notice'],
  },
  {
    name: 'the Dashboard as its tiles draw',
    seed: (box) => {
      const dash = join(seed(box, { mode: 'dashboard' }), 'dashboard');
      mkdirSync(dash, { recursive: true });
      for (const name of ['a', 'b']) writeFileSync(join(dash, `${name}.html`), `<title>Tile ${name}</title><p>${name}</p>`);
      writeFileSync(join(dash, 'tiles.json'), JSON.stringify({ tiles: [{ name: 'a' }, { name: 'b' }] }));
    },
    watched: ['.dashboard', '.dash-head', '.assistant-dock'],
    awaited: ['.tile[data-tile=a]', '[data-testid=prereq-notice]'],
  },
];

for (const c of CASES) {
  test(`nothing moves after the first drawing: ${c.name}`, { timeout: budget(180000) }, async (t) => {
    const box = sandbox();
    c.seed(box);
    const script = join(box.dir, 'watch.js');
    writeFileSync(script, WATCH(c.watched, c.awaited));
    const app = new App({ ...box.env, ...c.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address, MORVEX_SELFTEST: script });
    // After hooks run in the order they were added: the app ends before its folders go.
    t.after(async () => {
      await app.stop();
      box.cleanup();
    });
    const answer = await app.until(
      () =>
        readJson(join(box.state, 'selftest', 'main.json')) as
          | {
              value?: {
                places?: Record<string, string[]>;
                seen?: Record<string, number>;
                shown?: Record<string, { pressed: boolean; inWindow: boolean; covers: string[] }>;
                missing?: string[];
              };
              error?: string;
            }
          | undefined,
      150000,
      'the watch to end',
    );
    const value = answer.value;
    assert.ok(value?.places, JSON.stringify(answer));
    // Whatever was to arrive did arrive while the places were watched: else nothing was shown to stay put.
    assert.deepEqual(Object.keys(value.seen ?? {}).sort(), [...c.awaited].sort(), JSON.stringify(value));
    for (const css of c.watched) assert.equal(value.places[css]!.length, 1, `${css} moved: ${value.places[css]!.join(' → ')}`);
    // Each notice shows inside the window, takes a press on itself and lies over no tile.
    for (const css of c.awaited)
      assert.deepEqual(value.shown?.[css], { pressed: true, inWindow: true, covers: [] }, `${css}: ${JSON.stringify(value)}`);
  });
}
