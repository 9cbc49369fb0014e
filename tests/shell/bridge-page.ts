// Runs inside the main window's page (bundled by bridge.gui.test.ts and handed to MORVEX_SELFTEST):
// drives the real bridge and reports what it saw.
import { Channel, emit, emitTo, invoke, listen, readText, writeText } from '../../web/shell';

const tick = () => new Promise((r) => setTimeout(r, 20));
async function until<T>(probe: () => T | undefined, what: string, ms = 10000): Promise<T> {
  for (const end = Date.now() + ms; Date.now() < end; await tick()) {
    const v = probe();
    if (v !== undefined) return v;
  }
  throw new Error(`timed out: ${what}`);
}
const rejection = (p: Promise<unknown>) =>
  p.then(
    (v) => `resolved ${JSON.stringify(v)}`,
    (e: unknown) => e,
  );

// A frame's script tries every road to a command it could have and reports how each ended.
const ATTEMPT = `
  const report = {};
  try { report.webkit = typeof window.webkit; } catch (e) { report.webkit = String(e); }
  try {
    document.dispatchEvent(new CustomEvent('morvex:call', { detail: JSON.stringify({ id: 'f-1', cmd: 'selftest_mark', args: { tag: 'frame-own' } }) }));
    report.own = 'sent';
  } catch (e) { report.own = String(e); }
  try {
    parent.document.dispatchEvent(new CustomEvent('morvex:call', { detail: JSON.stringify({ id: 'f-2', cmd: 'selftest_mark', args: { tag: 'frame-parent' } }) }));
    report.parent = 'sent';
  } catch (e) { report.parent = e.name; }
  try { window.webkit.messageHandlers.ipc.postMessage('{}'); report.handler = 'sent'; } catch (e) { report.handler = e.name; }
  parent.postMessage({ frameReport: report }, '*');
`;

function frame(attrs: Record<string, string>): HTMLIFrameElement {
  const f = document.createElement('iframe');
  for (const [k, v] of Object.entries(attrs)) f.setAttribute(k, v);
  document.body.appendChild(f);
  return f;
}

export async function run(): Promise<Record<string, unknown>> {
  const out: Record<string, unknown> = {};
  out.globals = { webkit: typeof (window as { webkit?: unknown }).webkit };

  out.unknown = await rejection(invoke('nope'));
  out.missingKey = await rejection(invoke('selftest_channel', { onEvent: new Channel() }));

  // Channel order: every message before the reply.
  const seen: number[] = [];
  let seenAtReply = -1;
  const channel = new Channel<{ n: number }>((m) => seen.push(m.n));
  const count = await invoke<number>('selftest_channel', { onEvent: channel, count: 300 }).then((n) => {
    seenAtReply = seen.length;
    return n;
  });
  out.channel = { count, seenAtReply, inOrder: seen.every((n, i) => n === i) };

  // Events: emitTo another label never reaches this window; emitTo main and emit do, in order.
  const events: string[] = [];
  const stop = listen<string>('selftest:x', (p) => events.push(p));
  await emitTo('panel', 'selftest:x', 'to-panel');
  await emitTo('main', 'selftest:x', 'to-main');
  await emit('selftest:x', 'to-all');
  await until(() => (events.length >= 2 ? true : undefined), 'events');
  stop();
  out.events = events;

  // Frames: a sandboxed inline frame runs its script but reaches nothing.
  const reports: unknown[] = [];
  window.addEventListener('message', (e) => {
    const r = (e.data as { frameReport?: unknown }).frameReport;
    if (r) reports.push(r);
  });
  frame({ sandbox: 'allow-scripts', srcdoc: `<script>${ATTEMPT}</script>` });
  await until(() => (reports.length ? true : undefined), 'the sandboxed frame to report');
  out.sandboxed = reports[0];

  // Frames from anywhere but the legal pages are refused by the policy before they load: one of
  // another origin carrying the same attempt, and one of our own origin.
  const violations: string[] = [];
  document.addEventListener('securitypolicyviolation', (e) => violations.push(`${e.violatedDirective} ${e.blockedURI}`));
  const script = encodeURIComponent(`<script>${ATTEMPT}</script>`);
  frame({ src: `data:text/html,${script}` });
  frame({ src: 'morvex://app/panel.html' });
  await until(() => (violations.length >= 2 ? true : undefined), 'two refused frames');
  out.violations = violations.sort();
  out.reportsAfterRefusedFrames = reports.length;

  // Nothing a frame sent ran: only this page's own mark is there.
  await invoke('selftest_mark', { tag: 'page' });
  out.marks = await invoke('selftest_marks');
  // Half a surrogate pair inside a call's JSON: the call is still answered, the half as U+FFFD.
  await invoke('selftest_mark', { tag: 'half \uD800' });
  out.halfMarks = await invoke('selftest_marks');

  // File access through the app's own dispatch: checked against this window's grants and scopes.
  const root = await invoke<string>('morvex_home');
  await writeText(`${root}/probe.txt`, 'inside');
  out.files = {
    inside: await readText(`${root}/probe.txt`),
    outside: await rejection(readText('/etc/hostname')),
    throughLink: await rejection(readText(`${root}/etc-link/hostname`)),
  };
  // Texts cross raw beside their call; the test compares the files' bytes.
  // The last is pieces, as the board is written.
  const raw = [
    'a\0b',
    '{\n  "t": "x\\ny"\n}\n',
    'é \u2028 \u{1F600}',
    'a\uD800b',
    `${'"'.repeat(2_000_000)}é`,
    ['{\n', 'é', '', 'a\uD800', '\u{1F600}\n'],
  ];
  for (const [i, text] of raw.entries()) await writeText(`${root}/raw-${i}.txt`, text, { atomic: i % 2 === 1 });
  out.rawRefused = await rejection(writeText('/etc/morvex-raw', 'x'));

  // Answers reach the page exactly, whatever their texts hold: the test wrote blobs (NULs, bytes that are not UTF-8,
  // a byte order mark, nothing, a listing of a megabyte) into a repo beside the probe.
  const blobs = JSON.parse(await readText(`${root}/raw/blobs.json`)) as string[];
  const shown = await Promise.all(blobs.map((hash) => invoke<{ stdout: string }>('git_run', { dir: `${root}/raw`, args: ['cat-file', '-p', hash] })));
  out.blobs = shown.map((r) => r.stdout);

  // Closing the main window hides it; window_show brings it back.
  await invoke('selftest_close');
  out.hiddenOnClose = await until(() => (document.hidden ? true : undefined), 'the window to hide');
  await invoke('window_show');
  out.shownAgain = await until(() => (!document.hidden ? true : undefined), 'the window to show');
  out.dockHide = await invoke('dock_hide');
  return out;
}
