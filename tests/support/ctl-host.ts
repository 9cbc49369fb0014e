// The web logic's host bound to morvex-ctl: file operations and commands run the real native code, with the page's
// grants and scopes. Commands that are not served yet can be faked by the test.
import assert from 'node:assert/strict';
import { realpathSync, rmSync } from 'node:fs';
import type { TestContext } from 'node:test';
import { joinedText, setHost, type Host, type InvokeOptions } from '../../web/base/host';
import { resolveHome } from '../../web/base/paths';
import { Ctl } from './ctl';
import { realClock, tempDir, type Clock, type Command } from './host';

/** `clock` gives the time and the timers (a `FakeClock` lets the test move time); watches run on the native side. */
export type CtlHost = Host & { opened: string[]; revealed: string[]; openedFiles: string[]; chosen: string | string[] | null; saveAs: string | null };

export function ctlHost(ctl: Ctl, fakes: Record<string, Command> = {}, clock: Clock = realClock): CtlHost {
  const call = <T>(cmd: string, args: Record<string, unknown> = {}, options?: InvokeOptions) =>
    fakes[cmd] ? Promise.resolve(fakes[cmd]!(args) as T) : ctl.call<T>(cmd, args, undefined, options);
  const opened: string[] = [];
  const revealed: string[] = [];
  const openedFiles: string[] = [];
  const h: CtlHost = {
    fileExists: (path) => call<boolean>('plugin:fs|exists', { path }),
    readText: (path) => call<string>('plugin:fs|read_text_file', { path }),
    // The bytes cross as Base64, as they do over the bridge.
    readBytes: async (path) => new Uint8Array(Buffer.from(await call<string>('plugin:fs|read_file', { path }), 'base64')),
    readPiece: async (path, offset, length) => {
      const got = await call<{ data: string; size: number; version: string }>('plugin:fs|read_range', { path, offset, length });
      return { bytes: new Uint8Array(Buffer.from(got.data, 'base64')), size: got.size, version: got.version };
    },
    // The text goes raw after the request, as the page sends it.
    writeText: async (path, text, options) =>
      void (await (fakes['plugin:fs|write_text_file']
        ? call('plugin:fs|write_text_file', { path, data: joinedText(text), options: options ?? {} })
        : ctl.callWithBody('plugin:fs|write_text_file', { path, options: options ?? {} }, 'data', text))),
    writeBytes: async (path: string, bytes: Uint8Array, options?: object) =>
      void (await call('plugin:fs|write_file', { path, data: Buffer.from(bytes).toString('base64'), options: options ?? {} })),
    copyFile: async (from: string, to: string) => void (await call('plugin:fs|copy_file', { fromPath: from, toPath: to })),
    appendText: async (path, text) => void (await call('plugin:fs|write_text_file', { path, data: text, options: { append: true } })),
    watch: async (paths, onChange, options) => {
      const channel = ctl.openChannel((m) => onChange((m as { paths: string[] }).paths));
      let rid: number;
      try {
        rid = await call<number>('plugin:fs|watch', {
          paths,
          options: { delayMs: options.delayMs, recursive: options.recursive ?? false, leading: options.leading ?? false },
          onEvent: { $channel: channel.id },
        });
      } catch (e) {
        channel.close();
        throw e;
      }
      return async () => {
        channel.close();
        await call('plugin:resources|close', { rid });
      };
    },
    fileSize: async (path) => (await call<{ size: number }>('plugin:fs|stat', { path })).size,
    makeFolder: async (path, recursive, within) =>
      void (await call('plugin:fs|mkdir', { path, options: within === undefined ? { recursive } : { recursive, within } })),
    renameFile: async (from, to, options) => void (await call('plugin:fs|rename', { oldPath: from, newPath: to, options: options ?? {} })),
    removeFile: async (path) => void (await call('plugin:fs|remove', { path })),
    removeTree: async (path) => void (await call('plugin:fs|remove', { path, options: { recursive: true } })),
    listFolder: (path) => call('plugin:fs|read_dir', { path }),
    userHome: () => call<string>('plugin:path|resolve_directory', { directory: 'home' }),
    invoke: call,
    listen: async (event, handler) => ctl.subscribe(event, handler as (payload: unknown) => void),
    openUrl: async (url) => void opened.push(url),
    // No desktop program runs under the tests: what would be opened is recorded, and the dialog answers `chosen`.
    openWithDefault: async (path: string) => void openedFiles.push(path),
    chosen: null,
    chooseFiles: async () => h.chosen,
    // The save dialog answers `saveAs`; morvex-ctl has no dialog, so it grants nothing.
    saveAs: null,
    saveDialog: async () => h.saveAs,
    tempFolder: () => call<string>('plugin:path|resolve_directory', { directory: 'temp' }),
    // No file manager runs under the tests: what would be shown is recorded.
    revealInFolder: async (path) => void revealed.push(path),
    // morvex-ctl has no window: the app counts as in the background.
    focused: async () => false,
    now: () => clock.now(),
    setTimer: (ms, fn) => clock.setTimer(ms, fn),
    opened,
    revealed,
    openedFiles,
  };
  return h;
}

export interface CtlHomeOptions {
  /** Commands answered by the test instead of the native side. */
  fakes?: Record<string, Command>;
  clock?: Clock;
  /** Added to morvex-ctl's environment. */
  env?: NodeJS.ProcessEnv;
  /** Wraps the host before it is bound (to trace or fail calls). */
  wrap?: (h: Host) => Host;
}

/**
 * Binds a morvex-ctl on a fresh state root as the host for one test, and resolves the root; after the test the
 * process must end cleanly, and the root is removed. Answers the root and the process.
 */
export async function useCtlHome(t: TestContext, o: CtlHomeOptions = {}): Promise<{ root: string; ctl: Ctl }> {
  const state = tempDir('morvex-state-');
  const ctl = new Ctl({ ...process.env, ...o.env, MORVEX_HOME: state });
  t.after(async () => {
    assert.equal(await ctl.close(), 0);
    // A session the test left may still write there; a folder left in /tmp harms no later test.
    try {
      rmSync(state, { recursive: true, force: true, maxRetries: 5 });
    } catch {}
  });
  const host = ctlHost(ctl, o.fakes, o.clock);
  setHost(o.wrap ? o.wrap(host) : host);
  const root = await resolveHome();
  assert.equal(root, realpathSync(state));
  return { root, ctl };
}
