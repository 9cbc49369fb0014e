import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, rmSync, utimesSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { App, privateDesktop, readJson, sandbox, SessionBus, waitFor, windowsNamed } from '../support/desktop';
import { PYTHON } from '../support/python';

const { x, bus } = privateDesktop();

// The pid of a process that has ended.
function deadPid(): number {
  const r = spawnSync('sh', ['-c', 'echo $$']);
  return Number(r.stdout.toString().trim());
}

const markers = (state: string) => readdirSync(join(state, 'running')).sort();

function mapState(id: string): string {
  const r = spawnSync('xwininfo', ['-id', id], { env: { ...process.env, DISPLAY: x.display }, encoding: 'utf8' });
  return /Map State: (\w+)/.exec(r.stdout)?.[1] ?? '';
}

// Unmaps a window as a window manager hiding it would, straight through Xlib.
function unmap(id: string): void {
  const script = `
import ctypes, sys
x = ctypes.CDLL('libX11.so.6')
x.XOpenDisplay.restype = ctypes.c_void_p
d = x.XOpenDisplay(sys.argv[1].encode())
x.XUnmapWindow(ctypes.c_void_p(d), ctypes.c_ulong(int(sys.argv[2], 16)))
x.XSync(ctypes.c_void_p(d), 0)
`;
  const r = spawnSync(PYTHON, ['-c', script, x.display, id], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
}

// Asks to close a window the way a window manager's close button does: WM_DELETE_WINDOW.
function closeButton(id: string): void {
  const script = `
import ctypes, sys
x = ctypes.CDLL('libX11.so.6')
x.XOpenDisplay.restype = ctypes.c_void_p
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
class ClientMessage(ctypes.Structure):
    _fields_ = [('type', ctypes.c_int), ('serial', ctypes.c_ulong), ('send_event', ctypes.c_int),
                ('display', ctypes.c_void_p), ('window', ctypes.c_ulong), ('message_type', ctypes.c_ulong),
                ('format', ctypes.c_int), ('l', ctypes.c_long * 5), ('pad', ctypes.c_long * 24)]
d = x.XOpenDisplay(sys.argv[1].encode())
w = int(sys.argv[2], 16)
e = ClientMessage(type=33, display=d, window=w, message_type=x.XInternAtom(d, b'WM_PROTOCOLS', 0), format=32)
e.l[0] = x.XInternAtom(d, b'WM_DELETE_WINDOW', 0)
x.XSendEvent(ctypes.c_void_p(d), ctypes.c_ulong(w), 0, 0, ctypes.byref(e))
x.XSync(ctypes.c_void_p(d), 0)
`;
  const r = spawnSync(PYTHON, ['-c', script, x.display, id], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
}

test('with its web process gone, the close button still hides the main window and the page comes back', async () => {
  const box = sandbox();
  const script = join(box.dir, 'loaded.js');
  writeFileSync(script, 'return location.href;\n');
  const loaded = join(box.state, 'selftest', 'main.json');
  const app = new App({ ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address, MORVEX_SELFTEST: script });
  try {
    await waitFor(() => existsSync(loaded), 60000, 'the page');
    const [win] = await waitFor(
      () => {
        const w = windowsNamed(x.display, 'morvex').filter((w) => w.width === 1280);
        return w.length && mapState(w[0]!.id) === 'IsViewable' ? w : undefined;
      },
      30000,
      'the main window',
    );
    rmSync(loaded);
    const web = spawnSync('pgrep', ['-P', String(app.proc.pid), '-f', 'WebKitWebProcess'], { encoding: 'utf8' })
      .stdout.split('\n')
      .filter(Boolean);
    assert.ok(web.length > 0, 'the page has a web process');
    for (const pid of web) process.kill(Number(pid), 'SIGKILL');
    closeButton(win!.id);
    await waitFor(() => mapState(win!.id) === 'IsUnMapped', 20000, 'the window to hide');
    const again = await waitFor(() => readJson(loaded) as { value?: string } | undefined, 60000, 'the page to load again');
    assert.equal(again.value, 'morvex://app/index.html');
    await waitFor(() => app.stderr.includes('the web process of window "main" ended (crashed); reloading its page'), 10000, 'the line on stderr');
    assert.equal(app.proc.exitCode, null);
  } finally {
    await app.stop();
    box.cleanup();
  }
});

test('a running app has exactly its own marker, cleaned of dead ones, and removes it at exit', async () => {
  const box = sandbox();
  const dir = join(box.state, 'running');
  mkdirSync(dir);
  const dead = String(deadPid());
  writeFileSync(join(dir, dead), '');
  writeFileSync(join(dir, 'stale.tmp'), '');
  // A live process of another instance keeps its marker.
  writeFileSync(join(dir, String(process.pid)), '');
  const app = new App({ ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address });
  try {
    const own = String(app.proc.pid);
    await app.until(() => existsSync(join(dir, own)), 60000, 'running marker');
    assert.deepEqual(markers(box.state), [own, String(process.pid)].sort());
    await app.stop();
    assert.equal(await app.exited, 0, app.stderr);
    assert.deepEqual(markers(box.state), [String(process.pid)]);
  } finally {
    await app.stop();
    box.cleanup();
  }
});

test('at start-up the app removes the temporary files of writes a crash cut short, and nothing else', async () => {
  const box = sandbox();
  const project = join(box.state, 'projects', 'p1');
  const old = new Date(Date.now() - 3600_000);
  const file = (path: string) => {
    mkdirSync(join(path, '..'), { recursive: true });
    writeFileSync(path, '{}');
    utimesSync(path, old, old);
    return path;
  };
  const swept = [
    file(join(project, 'board.json.0a1b2c3d.tmp')),
    file(join(project, 'actions', '.fix.notes.md.2893744.tmp')),
    file(join(box.state, 'active.json.deadbeef.tmp')),
  ];
  const kept = [file(join(project, 'board.json')), file(join(project, 'work', 'c1', 'api', 'x.json.0a1b2c3d.tmp'))];
  const app = new App({ ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address });
  try {
    await waitFor(() => swept.every((p) => !existsSync(p)) || undefined, 60000, 'the temporary files to go');
    for (const p of kept) assert.ok(existsSync(p), p);
  } finally {
    await app.stop();
    box.cleanup();
  }
});

test('a legacy plain file "running" becomes the marker folder', async () => {
  const box = sandbox();
  writeFileSync(join(box.state, 'running'), '4242\n');
  const app = new App({ ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address });
  try {
    const own = String(app.proc.pid);
    await app.until(() => existsSync(join(box.state, 'running', own)), 60000, 'running marker');
    assert.deepEqual(markers(box.state), [own]);
  } finally {
    await app.stop();
    box.cleanup();
  }
});

test('a state root that cannot be made ends start-up with status 101 and one line', async () => {
  const box = sandbox();
  const blocker = join(box.dir, 'file');
  writeFileSync(blocker, '');
  const root = join(blocker, 'state');
  const app = new App({ ...box.env, MORVEX_HOME: root, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address });
  try {
    assert.equal(await app.exited, 101);
    assert.equal(app.stderr, `no state root to mark the app running in: ${root}: Not a directory (os error 20)\n`);
  } finally {
    await app.stop();
    box.cleanup();
  }
});

test('a second launch without MORVEX_HOME shows the first window and ends', async () => {
  const box = sandbox();
  const privateBus = new SessionBus();
  await privateBus.start();
  const env: NodeJS.ProcessEnv = { ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: privateBus.address };
  delete env.MORVEX_HOME;
  const state = join(env.HOME!, '.morvex');
  const first = new App(env);
  let second: App | undefined;
  try {
    const own = String(first.proc.pid);
    await first.until(() => existsSync(join(state, 'running', own)), 60000, 'first marker');
    const [win] = await waitFor(
      () => {
        const w = windowsNamed(x.display, 'morvex').filter((w) => w.width === 1280);
        return w.length && mapState(w[0]!.id) === 'IsViewable' ? w : undefined;
      },
      30000,
      'first window',
    );
    unmap(win!.id);
    await waitFor(() => mapState(win!.id) === 'IsUnMapped', 10000, 'window hidden');

    second = new App(env);
    assert.equal(await second.exited, 0, second.stderr);
    await waitFor(() => mapState(win!.id) === 'IsViewable', 10000, 'window shown again');
    // An empty MORVEX_HOME is no state root of its own: the guard stands.
    unmap(win!.id);
    await waitFor(() => mapState(win!.id) === 'IsUnMapped', 10000, 'window hidden');
    second = new App({ ...env, MORVEX_HOME: '' });
    assert.equal(await second.exited, 0, second.stderr);
    await waitFor(() => mapState(win!.id) === 'IsViewable', 10000, 'window shown again');
    assert.equal(windowsNamed(x.display, 'morvex').filter((w) => w.width === 1280).length, 1);
    assert.deepEqual(markers(state), [own]);
    assert.equal(first.proc.exitCode, null);
  } finally {
    await second?.stop();
    await first.stop();
    privateBus.stop();
    box.cleanup();
  }
});

test('a second launch on the same MORVEX_HOME shows the first window and ends; another root runs beside it', async () => {
  const box = sandbox();
  const other = sandbox();
  const env: NodeJS.ProcessEnv = { ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address };
  const first = new App(env);
  let second: App | undefined;
  let beside: App | undefined;
  try {
    const own = String(first.proc.pid);
    await first.until(() => existsSync(join(box.state, 'running', own)), 60000, 'first marker');
    const [win] = await waitFor(
      () => {
        const w = windowsNamed(x.display, 'morvex').filter((w) => w.width === 1280);
        return w.length && mapState(w[0]!.id) === 'IsViewable' ? w : undefined;
      },
      30000,
      'first window',
    );
    unmap(win!.id);
    await waitFor(() => mapState(win!.id) === 'IsUnMapped', 10000, 'window hidden');

    // The same root spelled with a trailing slash is the same root.
    second = new App({ ...env, MORVEX_HOME: `${box.state}/` });
    assert.equal(await second.exited, 0, second.stderr);
    await waitFor(() => mapState(win!.id) === 'IsViewable', 10000, 'window shown again');
    assert.deepEqual(markers(box.state), [own]);

    beside = new App({ ...env, MORVEX_HOME: other.state, HOME: other.env.HOME });
    await beside.until(() => existsSync(join(other.state, 'running', String(beside!.proc.pid))), 60000, 'the other root marked');
    assert.equal(beside.proc.exitCode, null);
    assert.equal(first.proc.exitCode, null);
  } finally {
    await beside?.stop();
    await second?.stop();
    await first.stop();
    other.cleanup();
    box.cleanup();
  }
});

test('with no session bus, a second launch on the same root says so, opens nothing that writes, and ends', async () => {
  const box = sandbox();
  const env: NodeJS.ProcessEnv = { ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/bus' };
  const first = new App(env);
  let second: App | undefined;
  try {
    const own = String(first.proc.pid);
    await first.until(() => existsSync(join(box.state, 'running', own)), 60000, 'first marker');
    await waitFor(() => windowsNamed(x.display, 'morvex').some((w) => w.width === 1280), 30000, 'first window');

    second = new App(env);
    const sentence = `Another Morvex is using ${box.state}, as process ${own}. The two will write over each other's boards and stop each other's agents. This one needs a MORVEX_HOME of its own.`;
    await waitFor(() => second!.stderr.includes(sentence), 30000, 'the second launch to say so');
    const [dialog] = await waitFor(
      () => {
        // Titles are matched without case: the dialog is the one that is not the 1280-wide main window.
        const d = windowsNamed(x.display, 'Morvex').filter((w) => w.width !== 1280);
        return d.length ? d : undefined;
      },
      30000,
      'the dialog',
    );
    // Nothing of the second launch is in the root: no marker, no window of its own.
    assert.deepEqual(markers(box.state), [own]);
    assert.equal(windowsNamed(x.display, 'morvex').filter((w) => w.width === 1280).length, 1);
    assert.ok(dialog);
    assert.equal(second.proc.exitCode, null, 'the dialog waits for the person');
    await second.stop();
    assert.equal(first.proc.exitCode, null);
  } finally {
    await second?.stop();
    await first.stop();
    box.cleanup();
  }
});
