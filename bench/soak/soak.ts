// A working day in the real app, shortened to a chosen length; run by bench/soak/run.sh.
// One project with a bare origin and ten fake Claude Code agents kept at work: cards filed all the time (the new-task
// sheet, the assistant's and the card agents' `create_task`), worked in their tmux panes, a command action on arrival
// in Review, one in five sent back with a review comment, approved (a drag, the pane's Approve, several at once),
// merged, pushed and Done. The app's own process and the web process are sampled every minute (RSS, descriptors,
// threads); at the end the slopes over the last two thirds, the cards per hour, and the checks: every card filed
// present once, every Done card's work on origin's main, a clean quit leaving no process behind.
import { spawnSync } from 'node:child_process';
import { appendFileSync, closeSync, openSync, readdirSync, readSync, readFileSync, readlinkSync, writeFileSync } from 'node:fs';
import { cpus, loadavg } from 'node:os';
import { basename, join } from 'node:path';

import { buildDir, SessionBus, Xvfb } from '../../tests/support/desktop';
import { driveApp, until, type Driver } from '../../tests/support/webdriver';
import {
  ask,
  column,
  CONTROL,
  createProject,
  fail,
  fileCard,
  openDock,
  page,
  pointAndClick,
  reviewLine,
  World,
  type Card,
} from '../../tests/e2e/world';
import { GcLog, type HeapSeen } from './gcLog';

const minutes = Number(process.env.SOAK_MINUTES ?? 15);
const agents = Number(process.env.SOAK_AGENTS ?? 10);
const sampleMs = Number(process.env.SOAK_SAMPLE_MS ?? 60000);
// How long an agent works on a card before `complete`: ten agents at this pace keep the driver's hands full.
const pace = process.env.SOAK_PACE ?? '90';
// Figures before this are the warm-up: the page's first loads, the caches filling.
const WARMUP_MS = Math.min(10 * 60000, (minutes * 60000) / 3);
// Cards left working when the length is up get this long to reach Done.
const DRAIN_MS = 10 * 60000;
const out = process.env.SOAK_OUT;
// SOAK_HEAPTRACK=<file>: the app runs under heaptrack, which writes its profile there.
const heaptrack = process.env.SOAK_HEAPTRACK;

const RIGHT = '\uE014';
const ACTION = 'Check';
const COMMENT = 'Say why in the file.';
const FOLLOW_UP = 'Follow-up filed by the agent';

const loadLine = () => `load average ${loadavg()[0]!.toFixed(1)} (5 min ${loadavg()[1]!.toFixed(1)}) on ${cpus().length} cores`;
const log = (line: string) => {
  console.log(`${new Date().toISOString().slice(11, 19)} ${line}`);
  if (out) appendFileSync(`${out}.log`, `${new Date().toISOString()} ${line}\n`);
};
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

// ---- Sampling the two processes ----

interface Sample {
  t: number;
  app: Proc;
  appWhere: Record<string, number>;
  watches: number;
  sessions: number;
  web: Proc;
  webWhere: Record<string, number>;
  /** The page's JavaScript heap as its collector last left it. */
  js?: HeapSeen;
  network: number;
  done: number;
  filed: number;
  domNodes?: number;
}
interface Proc {
  rss: number;
  fds: number;
  threads: number;
}

const statusOf = (pid: number): Proc => {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const field = (name: string) => Number(new RegExp(`^${name}:\\s+(\\d+)`, 'm').exec(status)?.[1] ?? NaN);
  return { rss: field('VmRSS') / 1024, threads: field('Threads'), fds: readdirSync(`/proc/${pid}/fd`).length };
};

/** Where the process's resident memory lies, in MB: malloc's main heap, other anonymous memory (malloc's thread
 * arenas, large blocks, stacks), shared memory (WebKit's buffers between its processes), mapped files. */
function where(pid: number): Record<string, number> {
  const out: Record<string, number> = { heap: 0, anon: 0, shared: 0, files: 0 };
  let kind = 'anon';
  for (const line of readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
    const m = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/.exec(line);
    if (m) {
      const name = m[1]!;
      kind = name === '[heap]' ? 'heap' : name === '' || name.startsWith('[') ? 'anon' : /^\/(memfd:|dev\/shm|SYSV)/.test(name) ? 'shared' : 'files';
    } else if (line.startsWith('Rss:')) out[kind]! += Number(line.split(/\s+/)[1]) / 1024;
  }
  return out;
}

/** The inotify watches the process holds: the page's file watches, one a watched folder. */
function watchesOf(pid: number): number {
  let n = 0;
  for (const fd of readdirSync(`/proc/${pid}/fd`)) {
    try {
      if (readlinkSync(`/proc/${pid}/fd/${fd}`) !== 'anon_inode:inotify') continue;
      n += readFileSync(`/proc/${pid}/fdinfo/${fd}`, 'utf8')
        .split('\n')
        .filter((l) => l.startsWith('inotify ')).length;
    } catch {
      // closed meanwhile
    }
  }
  return n;
}

/** The processes whose parent is `pid`, with the name of their program. */
function children(pid: number): { pid: number; name: string }[] {
  const found = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      if (Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) !== pid) continue;
      found.push({ pid: Number(name), name: basename(readlinkSync(`/proc/${name}/exe`)) });
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

function sampleNow(w: World, t0: number, done: number, filed: number): Sample | null {
  const [app] = w.appPids();
  if (!app) return null;
  const kids = children(app);
  const webPids = kids.filter((k) => k.name === 'WebKitWebProcess').map((k) => k.pid);
  const web = webPids.map(statusOf);
  const network = kids.filter((k) => k.name === 'WebKitNetworkProcess').map((k) => statusOf(k.pid));
  const sum = (ps: Proc[]): Proc => ({
    rss: ps.reduce((a, p) => a + p.rss, 0),
    fds: ps.reduce((a, p) => a + p.fds, 0),
    threads: ps.reduce((a, p) => a + p.threads, 0),
  });
  return {
    t: Date.now() - t0,
    app: statusOf(app),
    appWhere: where(app),
    watches: watchesOf(app),
    sessions: w.tmux('list-sessions').stdout.split('\n').filter(Boolean).length,
    web: sum(web),
    webWhere: webPids.length === 1 ? where(webPids[0]!) : {},
    network: sum(network).rss,
    done,
    filed,
  };
}

/** The least-squares slope of y over t, per hour. */
function slope(points: [number, number][]): number {
  const n = points.length;
  if (n < 2) return NaN;
  const mt = points.reduce((a, [t]) => a + t, 0) / n;
  const my = points.reduce((a, [, y]) => a + y, 0) / n;
  const num = points.reduce((a, [t, y]) => a + (t - mt) * (y - my), 0);
  const den = points.reduce((a, [t]) => a + (t - mt) ** 2, 0);
  return den === 0 ? NaN : (num / den) * 3600000;
}

// ---- The person's hands ----

/** Adds the command action and makes it Review's arrival run, in the settings sheet. */
async function arrivalAction(driver: Driver): Promise<void> {
  await driver.click('.mode-configure');
  await until(async () => (await driver.count('.settings-sheet')) === 1, 'the settings sheet');
  await driver.click('.settings-tab[data-tab=Actions]');
  await driver.click('.action-add');
  await driver.click('.action-editor .kind-switch [data-kind=command]');
  await driver.type('.action-editor .action-name-input', ACTION);
  await driver.type('.action-editor .action-command', 'git log --oneline -3 && git diff --stat HEAD~1');
  await driver.click('.action-editor .action-done');
  await until(async () => (await driver.count(`.action-row[data-action="${ACTION}"]`)) === 1, 'the action');
  await driver.click('.settings-tab[data-tab=Columns]');
  await driver.click('.column-fixed[data-column=review] .picker');
  await until(async () => (await driver.count(`.picker-menu [role=option][data-value="${ACTION}"]`)) === 1, 'the action among the runs');
  await driver.click(`.picker-menu [role=option][data-value="${ACTION}"]`);
  await driver.click('.settings-save');
  await until(async () => (await driver.count('.settings-sheet')) === 0, 'the sheet closing on Save').catch((e) => fail(driver, 'Save', e));
}

/** Comments on the added line of the card's diff and submits the review, as a person does in the Files tab. */
async function sendBack(w: World, driver: Driver, card: Card): Promise<void> {
  await driver.click(`.card[data-card="${card.id}"]`);
  await until(async () => (await driver.count(`.card-pane[data-card="${card.id}"]`)) === 1, "the card's pane");
  await reviewLine(driver, `work-${card.id}.txt`, COMMENT);
  await until(async () => column(w, card.id) !== 'review', 'the card sent back', 30000).catch((e) => fail(driver, 'Submit Review', e));
}

/** Sends a message from the card's composer. */
async function message(driver: Driver, id: string, text: string): Promise<void> {
  await driver.click(`.card[data-card="${id}"]`);
  await until(async () => (await driver.count(`.card-pane[data-card="${id}"]`)) === 1, "the card's pane");
  const box = 'textarea[placeholder="Send a message…"]';
  await until(async () => (await driver.count(box)) === 1, 'the message box', 30000);
  await driver.type(box, text);
  await driver.press('\uE007');
}

// ---- The day ----

const x = new Xvfb();
const bus = new SessionBus();
await x.start();
await bus.start();
const w = new World({ display: x.display, bus: bus.address }, { trusted: true });
w.env.FAKE_CLAUDE_FILE = 'work-{task}.txt';
w.env.FAKE_CLAUDE_PACE = pace;
// JavaScriptCore notes each collection and the heap's size after it. The page's collector cannot be run from outside:
// WebKit's remote inspector (which has Heap.gc and Heap.snapshot) lists a page only when the app turns on its
// developer extras, which the app does not do, and JavaScriptCore's own hooks for a collection on demand are
// restricted options a release build refuses. So the page's retained heap is read from its own full collections.
w.env.JSC_logGC = '1';
const gcFile = join(w.box.dir, 'gc.log');
// SOAK_CALLS=<file>: the test build notes every call the page makes there (which logs are still read, and how often).
if (process.env.SOAK_CALLS) w.env.MORVEX_TEST_CALLS = process.env.SOAK_CALLS;
writeFileSync(join(w.box.state, 'active.json'), JSON.stringify({ maxConcurrent: agents }));

const samples: Sample[] = [];
const gc = new GcLog();
let gcRead = 0;
/** Reads what the collector logged since the last call. */
const readGc = () => {
  let fd: number;
  try {
    fd = openSync(gcFile, 'r');
  } catch {
    return;
  }
  try {
    const buf = Buffer.alloc(1 << 20);
    for (let n; (n = readSync(fd, buf, 0, buf.length, gcRead)) > 0; gcRead += n) gc.feed(buf.subarray(0, n).toString('latin1'));
  } finally {
    closeSync(fd);
  }
};
const filed: string[] = []; // titles the bench filed itself
const creators = new Set<string>(); // cards whose agent files a follow-up
const messaged = new Set<string>();
const sentBack = new Map<string, number>(); // card -> when its review was submitted
// A step of the person's that failed (a gesture the page missed): counted and told, and the day goes on.
const missed: string[] = [];
let reviews = 0;
let approvals = 0;
let sampler: NodeJS.Timeout | undefined;
const failures: string[] = [];
let quitLine = '';

const tasks = (): Card[] => {
  try {
    return w.board().tasks;
  } catch {
    return [];
  }
};
const doneCount = () => tasks().filter((c) => c.column === 'done').length;

try {
  // The app runs through a wrapper that sends the collector's lines to a file of their own (the rest of its errors
  // go on to the driver, as they would). The filter reads a named pipe only the app's errors write to: a process
  // substitution would leave its descriptor open in the app and in every process the app starts (the tmux server among
  // them), and the filter would never see the end.
  const app = heaptrack ? `heaptrack -o '${heaptrack}' '${join(buildDir, 'morvex')}'` : `'${join(buildDir, 'morvex')}'`;
  const wrapper = join(w.box.dir, 'morvex-soak');
  const pipe = join(w.box.dir, 'errors.pipe');
  writeFileSync(
    wrapper,
    `#!/bin/bash\nmkfifo '${pipe}'\nawk -v f='${gcFile}' '/\\[GC</ { print >> f; fflush(f); next } { print > "/dev/stderr"; fflush("/dev/stderr") }' < '${pipe}' &\nexec ${app} "$@" 2> '${pipe}'\n`,
    { mode: 0o755 },
  );
  w.app = await driveApp(w.env, [], wrapper);
  const driver = w.app.driver;
  await createProject(w, driver);
  await arrivalAction(driver);
  log(`project ready; ${agents} agents, ${minutes} min, work ${pace} s a card; ${loadLine()}`);

  const t0 = Date.now();
  let domNodes: number | undefined;
  // The processes are read on a timer of their own, so a long step of the person's never delays a sample.
  const take = () => {
    let s: Sample | null;
    try {
      s = sampleNow(w, t0, doneCount(), filed.length);
    } catch {
      // A process ended between its listing and its read: the next tick samples again.
      return;
    }
    if (!s) return;
    s.domNodes = domNodes;
    readGc();
    s.js = gc.page();
    samples.push(s);
    log(
      `sample ${(s.t / 60000).toFixed(1)} min: app ${s.app.rss.toFixed(1)} MB ${s.app.fds} fds ${s.app.threads} threads; web ${s.web.rss.toFixed(1)} MB ${s.web.fds} fds ${s.web.threads} threads; network ${s.network.toFixed(1)} MB; app memory in ${Object.entries(
        s.appWhere,
      )
        .map(([k, v]) => `${k} ${v.toFixed(1)}`)
        .join(', ')}; ${s.watches} file watches, ${s.sessions} tmux sessions; web memory in ${Object.entries(s.webWhere)
        .map(([k, v]) => `${k} ${v.toFixed(1)}`)
        .join(
          ', ',
        )}; page heap ${s.js?.afterFull?.toFixed(1)} MB after ${s.js?.fulls} full collections (${s.js?.afterAny?.toFixed(1)} after the last of any kind); ${s.done} Done of ${s.filed} filed; ${s.domNodes} DOM nodes`,
    );
    if (out)
      appendFileSync(
        `${out}.csv`,
        `${s.t},${s.app.rss},${s.app.fds},${s.app.threads},${s.web.rss},${s.web.fds},${s.web.threads},${s.network},${s.watches},${s.sessions},${s.done},${s.filed},${s.domNodes},${s.js?.afterFull ?? ''},${s.js?.afterAny ?? ''},${s.js?.fulls ?? ''},${s.webWhere.heap ?? ''},${s.webWhere.anon ?? ''},${s.webWhere.shared ?? ''},${s.webWhere.files ?? ''}\n`,
      );
  };
  if (out)
    writeFileSync(
      `${out}.csv`,
      'ms,app_mb,app_fds,app_threads,web_mb,web_fds,web_threads,network_mb,watches,sessions,done,filed,dom_nodes,js_after_full_mb,js_after_any_mb,js_full_collections,web_heap_mb,web_anon_mb,web_shared_mb,web_files_mb\n',
    );
  take();
  sampler = setInterval(take, sampleMs);
  let nextCount = 0;
  const end = t0 + minutes * 60000;
  let n = 0;
  let assistantOpen = false;

  const fileOne = async () => {
    n++;
    const title = `Soak ${n}`;
    let id: string;
    if (n % 7 === 3) {
      // The assistant files it from the dock.
      if (!assistantOpen) {
        await openDock(driver);
        assistantOpen = true;
      }
      await ask(driver, `fake: call create_task ${JSON.stringify({ title, body: `Change the file for card ${n}.` })}`);
      const card = await until(async () => w.card((c) => c.title === title), 'the card the assistant filed', 90000).catch((e) =>
        fail(driver, 'create_task', e),
      );
      await until(async () => (await driver.count(`.card[data-card="${card.id}"]`)) === 1, 'its tile', 30000);
      id = card.id;
    } else {
      // Every fifth card's agent files a follow-up that starts at once.
      const create = n % 5 === 2 ? ' #create' : '';
      const card = await fileCard(w, driver, `## ${title}\nChange the file for card ${n}.${create}`, title);
      id = card.id;
      if (create) creators.add(id);
    }
    filed.push(title);
    await driver.drag(`.card[data-card="${id}"]`, '.column[data-column=development]', 0.5);
    await until(async () => column(w, id) !== 'backlog', 'the card out of Backlog', 30000).catch((e) => fail(driver, 'the move', e));
  };

  /** One pass over the board: what a person reviewing all day does next. */
  const review = async (draining: boolean) => {
    const all = tasks();
    // A card whose agent filed its follow-up gets the work itself as a message.
    for (const c of all) {
      if (!creators.has(c.id) || messaged.has(c.id) || c.column !== 'development') continue;
      if (!w.log(c.id).some((l) => l.hook?.hook_event_name === 'Stop')) continue;
      await message(driver, c.id, `Now change the file for ${c.title}.`);
      messaged.add(c.id);
    }
    // Review cards whose arrival run ended since they last arrived.
    const ready = all.filter((c) => {
      if (c.column !== 'review') return false;
      const run = (c.ranByAction as Record<string, Record<string, { at?: number; startedAt?: number }>> | undefined)?.[ACTION]?.shop;
      if (!run?.at) return false;
      const back = sentBack.get(c.id);
      return back === undefined || (run.startedAt ?? 0) > back;
    });
    if (ready.length === 0) return;
    const first = ready[0]!;
    if (!draining && !sentBack.has(first.id) && reviews++ % 5 === 0) {
      await sendBack(w, driver, first);
      sentBack.set(first.id, Date.now());
      return;
    }
    const way = approvals++ % 3;
    if (way === 2 && ready.length >= 2) {
      // Several at once: a click, Ctrl-clicks, Ctrl+→.
      const some = ready.slice(0, 4);
      await driver.click(`.card[data-card="${some[0]!.id}"]`);
      for (const c of some.slice(1)) await pointAndClick(driver, `.card[data-card="${c.id}"]`, CONTROL);
      await until(async () => (await driver.count('.column[data-column=review] .card.rest')) >= some.length - 1, 'the selection', 10000).catch((e) =>
        fail(driver, 'the selection', e),
      );
      // The keys go to the focused tile: the selected card's, whatever the open pane took.
      await page(driver, 'document.querySelector(arguments[0])?.focus()', `.card[data-card="${some[0]!.id}"]`);
      await driver.press(CONTROL, RIGHT);
      await until(async () => some.every((c) => column(w, c.id) !== 'review'), 'the selection approved', 30000).catch((e) =>
        fail(driver, 'Ctrl+Right', e),
      );
    } else if (way === 1) {
      await driver.click(`.card[data-card="${first.id}"]`);
      await until(async () => (await driver.count(`.card-pane[data-card="${first.id}"] .column-press.approve`)) === 1, 'the Approve button', 30000);
      await driver.click('.column-press.approve');
      await until(async () => column(w, first.id) !== 'review', 'the card approved', 30000).catch((e) => fail(driver, 'Approve', e));
    } else {
      await driver.drag(`.card[data-card="${first.id}"]`, '.column[data-column=approved]', 0.5);
      await until(async () => column(w, first.id) !== 'review', 'the card approved', 30000).catch((e) => fail(driver, 'the drag', e));
    }
  };

  const open = () => tasks().filter((c) => c.column !== 'done');
  const step = async (what: string, fn: () => Promise<void>) => {
    try {
      await fn();
    } catch (e) {
      missed.push(`${what}: ${(e as Error).message.slice(0, 300)}`);
      log(`missed step (${what}): ${(e as Error).message.slice(0, 600)}`);
      // Whatever the step left open (a sheet, a form) goes, as a person would close it.
      await driver.press('\uE00C').catch(() => {});
      if (missed.length > 20) throw new Error(`too many missed steps; the last: ${missed[missed.length - 1]}`);
    }
  };
  while (Date.now() < end) {
    if (Date.now() >= nextCount) {
      nextCount = Date.now() + sampleMs;
      domNodes = await page<number>(driver, 'return document.getElementsByTagName("*").length').catch(() => undefined);
    }
    const working = tasks().filter((c) => ['backlog', 'ready', 'development'].includes(c.column)).length;
    // Two waiting beyond the agents, so a freed slot is taken at once.
    if (working < agents + 2) await step('filing', fileOne);
    await step('reviewing', () => review(false));
    await sleep(300);
  }
  take();
  clearInterval(sampler);
  const last = samples[samples.length - 1]!;
  log(`length reached: ${open().length} cards not Done; draining`);
  const drainEnd = Date.now() + DRAIN_MS;
  while (open().length > 0 && Date.now() < drainEnd) {
    await step('reviewing', () => review(true));
    await sleep(500);
  }
  if (open().length > 0)
    failures.push(
      `not Done after the drain: ${open()
        .map((c) => `${c.title} (${c.column})`)
        .join(', ')}`,
    );

  // ---- Figures ----
  const dur = last.t;
  const tail = samples.filter((s) => s.t <= dur && s.t >= dur / 3);
  const warm = samples.filter((s) => s.t <= dur && s.t >= WARMUP_MS);
  const mb = (pick: (s: Sample) => number, set: Sample[]) => slope(set.map((s) => [s.t, pick(s)]));
  const range = (pick: (s: Sample) => number, set: Sample[]) => `${Math.min(...set.map(pick))}–${Math.max(...set.map(pick))}`;
  const atWarm = warm[0] ?? samples[0]!;
  const perCard = (pick: (s: Sample) => number) => (last.done > atWarm.done ? (pick(last) - pick(atWarm)) / (last.done - atWarm.done) : NaN);
  console.log('');
  console.log(`soak: ${agents} agents, ${(dur / 60000).toFixed(1)} min, ${samples.length} samples; ${loadLine()}`);
  console.log(
    `cards: ${last.filed} filed by the person and the assistant, ${last.done} Done at the length, ${(last.done / (dur / 3600000)).toFixed(1)} Done an hour`,
  );
  console.log(`  review rounds sent back: ${sentBack.size}; follow-ups filed by agents: ${tasks().filter((c) => c.title === FOLLOW_UP).length}`);
  for (const [name, pick] of [
    ['app', (s: Sample) => s.app.rss],
    ['web', (s: Sample) => s.web.rss],
  ] as const) {
    console.log(
      `${name}: RSS ${samples[0]![name].rss.toFixed(1)} -> ${last[name].rss.toFixed(1)} MB; slope over the last two thirds ${mb(pick, tail).toFixed(1)} MB/h, after the ${(WARMUP_MS / 60000).toFixed(0)}-minute warm-up ${mb(pick, warm).toFixed(1)} MB/h; ${(perCard(pick) * 1024).toFixed(0)} KB per Done card after the warm-up; descriptors ${range((s) => s[name].fds, tail)}, threads ${range((s) => s[name].threads, tail)}`,
    );
  }
  const jsOf = (s: Sample) => s.js?.afterFull ?? NaN;
  const jsTail = tail.filter((s) => s.js?.afterFull !== undefined);
  const jsWarm = warm.filter((s) => s.js?.afterFull !== undefined);
  console.log(
    `page heap after its full collections: ${jsOf(atWarm).toFixed(1)} -> ${jsOf(last).toFixed(1)} MB (${last.js?.fulls ?? 0} full collections); slope over the last two thirds ${mb(jsOf, jsTail).toFixed(1)} MB/h, after the warm-up ${mb(jsOf, jsWarm).toFixed(1)} MB/h; ${(perCard(jsOf) * 1024).toFixed(0)} KB per Done card after the warm-up`,
  );
  for (const kind of ['heap', 'anon', 'shared', 'files'])
    console.log(
      `  web memory in ${kind}: ${(samples[0]!.webWhere[kind] ?? NaN).toFixed(1)} -> ${(last.webWhere[kind] ?? NaN).toFixed(1)} MB; slope after the warm-up ${mb((s) => s.webWhere[kind] ?? NaN, warm).toFixed(1)} MB/h`,
    );
  console.log(`network: ${samples[0]!.network.toFixed(1)} -> ${last.network.toFixed(1)} MB`);

  // ---- Checks ----
  if (missed.length) failures.push(`${missed.length} of the person's steps missed: ${missed.join('; ')}`);
  const board = tasks();
  const ids = board.map((c) => c.id);
  if (new Set(ids).size !== ids.length) failures.push('a card id twice on the board');
  for (const title of filed) {
    const k = board.filter((c) => c.title === title).length;
    if (k !== 1) failures.push(`"${title}" on the board ${k} times`);
  }
  const created = w.journal().filter((j) => j.event === 'tool' && j.name === 'mcp__morvex__create_task' && j.ok).length;
  const followUps = board.filter((c) => c.title === FOLLOW_UP).length;
  if (followUps !== created) failures.push(`${created} follow-ups filed by agents, ${followUps} on the board`);
  const onMain = new Set(
    spawnSync('git', ['-C', w.origin, 'ls-tree', '--name-only', 'main'], { encoding: 'utf8' }).stdout.split('\n').filter(Boolean),
  );
  const missing = board.filter((c) => c.column === 'done' && !onMain.has(`work-${c.id}.txt`));
  if (missing.length) failures.push(`Done without its work on origin's main: ${missing.map((c) => c.title).join(', ')}`);

  // A clean quit: Ctrl+Q from the board, the app's exit, nothing of this state root left running.
  const [pid] = w.appPids();
  await driver.click('.board');
  await driver.press(CONTROL, 'q').catch(() => {});
  const quit = await until(async () => w.appPids().length === 0, 'the app to quit on Ctrl+Q', 60000).then(
    () => true,
    () => false,
  );
  if (!quit) failures.push(`the app ${pid} still runs 60 s after Ctrl+Q`);
  // Sessions live in tmux and outlive the window: the person's shell tab stays with its server, no agent may.
  const sessions = w.tmux('list-sessions', '-F', '#{session_name}').stdout.split('\n').filter(Boolean);
  const agentsLeft = sessions.filter((s) => s !== 'morvex-shell');
  if (agentsLeft.length) failures.push(`agent sessions left after the quit: ${agentsLeft.join(', ')}`);
  const tmuxServer = w.processes().find((p) => p.args.includes('morvex-tmux'))?.pid;
  const theirs = (pid: number) => {
    for (let p = pid; p > 1;) {
      if (p === tmuxServer) return true;
      try {
        const stat = readFileSync(`/proc/${p}/stat`, 'utf8');
        p = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      } catch {
        return false;
      }
    }
    return false;
  };
  // The driver is the bench's own; it ends with the session below.
  const stray = () => w.processes().filter((p) => !p.args.startsWith('WebKitWebDriver') && !theirs(p.pid));
  const left = await until(async () => stray().length === 0, 'every process of the app to end', 30000).then(
    () => [],
    () => stray(),
  );
  if (left.length) failures.push(`left behind after the quit: ${left.map((p) => p.args).join(' | ')}`);
  quitLine =
    quit && !left.length && !agentsLeft.length
      ? `clean quit: the app exited on Ctrl+Q; left only tmux holding ${sessions.length ? sessions.join(', ') : 'nothing'}`
      : '';
} catch (e) {
  failures.push(`the day broke off: ${(e as Error).stack ?? e}`);
} finally {
  clearInterval(sampler);
  await w.stop().catch((e) => failures.push(String(e)));
  bus.stop();
  x.stop();
}
if (quitLine) console.log(quitLine);
for (const f of failures) console.log(`FAILED: ${f}`);
console.log(
  failures.length ? `${failures.length} checks failed` : 'every check passed: each card filed once, every Done card on origin main, a clean quit',
);
process.exitCode = failures.length ? 1 : 0;
