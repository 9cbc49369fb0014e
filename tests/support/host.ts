// The web logic's host bound to Node: real files in temp folders, native commands faked by a table of the test's own.
import { removeAtExit } from './atExit';
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { EventEmitter } from 'node:events';
import { existsSync, mkdtempSync, watch as fsWatch } from 'node:fs';
import * as fs from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, relative } from 'node:path';
import {
  joinedText,
  setHost,
  type FileText,
  type FolderEntry,
  type Host,
  type SaveOptions,
  type WatchOptions,
  type WriteOptions,
} from '../../web/base/host';
import { resolveHome, setCurrentProject } from '../../web/base/paths';
import { TEST_LOG_KEY } from './logKey';
import type { Ran } from '../../web/base/git';

export type Command = (args: Record<string, unknown>) => unknown;

export interface NodeHostOptions {
  /** Native commands by name; a call to any other rejects as the shell does. */
  commands?: Record<string, Command>;
  /** The user's home folder (default: `HOME`). */
  home?: string;
  /** The clock and its timers (default: the real ones); a `FakeClock` lets the test move time. */
  clock?: Clock;
  /** The clock alone, timers staying real. */
  now?: () => number;
  /** Whether the window has the focus (default: not). */
  focused?: boolean;
  /** Makes every watch fail with this text. */
  watchFails?: string;
}

/** A clock with timers, as the host gives them. */
export interface Clock {
  now(): number;
  setTimer(ms: number, fn: () => void): () => void;
}

/** The real clock. */
export const realClock: Clock = {
  now: () => Date.now(),
  setTimer: (ms, fn) => {
    const t = setTimeout(fn, ms);
    return () => clearTimeout(t);
  },
};

export interface NodeHost extends Host {
  /** Sends an event to the listeners, as the native side would. */
  emit(event: string, payload: unknown): void;
  /** Whether the window has the focus; tests change it. */
  hasFocus: boolean;
  /** Addresses handed to `openUrl`, in order. */
  opened: string[];
  /** Paths handed to `revealInFolder`, in order; a path under `revealFails` rejects. */
  revealed: string[];
  /** Paths handed to `openWithDefault`, in order. */
  openedFiles: string[];
  /** What the open dialog answers next (null: cancelled). */
  chosen: string | string[] | null;
  /** What the save dialog answers next (null: cancelled), and the options it was last shown with. */
  saveAs: string | null;
  saveAsked: SaveOptions | null;
  /**
   * Native commands called, in order; a `git_run` without the hooks folder the app pins in a known repo (the tests of
   * the runner's pins see it in the command's own arguments).
   */
  calls: { cmd: string; args: Record<string, unknown> }[];
  commands: Record<string, Command>;
}

/**
 * Node's watch behind the host interface: changes coalesce on the given clock's timers, so a fake clock decides when a
 * burst is reported.
 */
export function nodeWatch(clock: Clock, fails?: string): Host['watch'] {
  return async (paths: string[], onChange: (changed: string[]) => void, options: WatchOptions) => {
    if (fails) throw fails;
    let changed: string[] = [];
    let cancel: (() => void) | null = null;
    const fire = () => {
      cancel = null;
      const burst = changed;
      changed = [];
      onChange(burst);
    };
    const watchers = paths.map((path) => {
      try {
        // A watch a failed test left behind must not keep the test process alive.
        return fsWatch(path, { recursive: options.recursive ?? false }, (_kind, name) => {
          const full = name ? join(path, String(name)) : path;
          if (!changed.includes(full)) changed.push(full);
          if (options.leading) {
            if (cancel) return;
            fire();
            cancel = clock.setTimer(options.delayMs, () => (changed.length ? fire() : (cancel = null)));
            return;
          }
          cancel?.();
          cancel = clock.setTimer(options.delayMs, fire);
        }).unref();
      } catch (e) {
        throw `${path}: ${(e as Error).message}`;
      }
    });
    return async () => {
      cancel?.();
      for (const w of watchers) w.close();
    };
  };
}

// The native atomic write's steps, as far as Node offers them: temporary file, fsync, rename, no leftover.
async function atomicWrite(path: string, text: string, mode?: number): Promise<void> {
  const temp = `${path}.${randomBytes(4).toString('hex')}.tmp`;
  const keep =
    mode ??
    (await fs.stat(path).then(
      (st) => st.mode & 0o7777,
      () => undefined,
    ));
  try {
    const f = await fs.open(temp, 'wx', keep ?? 0o666);
    try {
      if (keep !== undefined) await f.chmod(keep);
      await f.writeFile(text, 'utf8');
      await f.sync();
    } finally {
      await f.close();
    }
    await fs.rename(temp, path);
  } catch (e) {
    await fs.rm(temp, { force: true });
    throw e;
  }
}

/** Node's file operations behind the host interface, with the shell's error texts as plain strings. */
export function nodeFiles(
  home?: string,
): Pick<
  Host,
  | 'fileExists'
  | 'readText'
  | 'readBytes'
  | 'readPiece'
  | 'writeText'
  | 'writeBytes'
  | 'copyFile'
  | 'appendText'
  | 'fileSize'
  | 'makeFolder'
  | 'renameFile'
  | 'removeFile'
  | 'removeTree'
  | 'listFolder'
  | 'userHome'
> {
  const plain = async <T>(op: () => Promise<T>): Promise<T> => {
    try {
      return await op();
    } catch (e) {
      throw (e as Error).message;
    }
  };
  return {
    fileExists: (path) =>
      fs.stat(path).then(
        () => true,
        () => false,
      ),
    readText: (path) => plain(() => fs.readFile(path, 'utf8')),
    readBytes: (path) => plain(async () => new Uint8Array(await fs.readFile(path))),
    readPiece: (path, offset, length) =>
      plain(async () => {
        const f = await fs.open(path, 'r');
        try {
          const at = await f.stat({ bigint: true });
          const bytes = new Uint8Array(Math.max(0, Math.min(length, Number(at.size) - offset)));
          const { bytesRead } = await f.read(bytes, 0, bytes.length, offset);
          const st = await f.stat({ bigint: true });
          return { bytes: bytes.subarray(0, bytesRead), size: Number(st.size), version: [st.dev, st.ino, st.size, st.mtimeNs, st.ctimeNs].join(':') };
        } finally {
          await f.close();
        }
      }),
    writeText: (path: string, pieces: FileText, options?: WriteOptions) =>
      plain(async () => {
        const text = joinedText(pieces);
        if (options?.atomic && !options.createNew) return atomicWrite(path, text, options.mode);
        const f = await fs.open(path, options?.createNew ? 'wx' : options?.append ? 'a' : 'w', options?.mode ?? 0o666);
        try {
          if (options?.mode !== undefined) await f.chmod(options.mode);
          await f.writeFile(text, 'utf8');
        } finally {
          await f.close();
        }
      }),
    writeBytes: (path, bytes, options) =>
      plain(async () => {
        const f = await fs.open(path, options?.createNew ? 'wx' : options?.append ? 'a' : 'w', options?.mode ?? 0o666);
        try {
          await f.writeFile(bytes);
        } finally {
          await f.close();
        }
      }),
    copyFile: (from, to) => plain(() => fs.copyFile(from, to)),
    // As the app's append: lines first end an unterminated last line.
    appendText: (path, text) =>
      plain(async () => {
        const f = await fs.open(path, 'a+');
        try {
          const { size } = await f.stat();
          const last = Buffer.alloc(1);
          if (text.endsWith('\n') && size > 0 && (await f.read(last, 0, 1, size - 1)).bytesRead === 1 && last[0] !== 0x0a) text = '\n' + text;
          await f.appendFile(text, 'utf8');
        } finally {
          await f.close();
        }
      }),
    fileSize: (path) => plain(async () => (await fs.stat(path)).size),
    makeFolder: (path, recursive, within) =>
      plain(async () => {
        if (within !== undefined) {
          const rel = relative(within, path);
          if (rel.startsWith('..')) throw new Error(`${path} is not inside ${within}`);
          // The folder it must be made within is checked first, as the host does.
          await fs.stat(within);
        }
        await fs.mkdir(path, { recursive });
      }),
    // A link claims the name as the host's rename does: never over a file that is there.
    renameFile: (from, to, options) => plain(async () => (options?.noReplace ? fs.link(from, to).then(() => fs.unlink(from)) : fs.rename(from, to))),
    removeFile: (path) => plain(() => fs.unlink(path)),
    // fs.rm unlinks links inside the tree and never follows them.
    removeTree: (path) => plain(() => fs.rm(path, { recursive: true })),
    listFolder: (path) =>
      plain(async () =>
        (await fs.readdir(path, { withFileTypes: true })).map((d): FolderEntry => ({
          name: d.name,
          isFile: d.isFile(),
          isDirectory: d.isDirectory(),
          isSymlink: d.isSymbolicLink(),
        })),
      ),
    userHome: async () => home ?? process.env.HOME!,
  };
}

export function nodeHost(options: NodeHostOptions = {}): NodeHost {
  const events = new EventEmitter();
  const clock = options.clock ?? realClock;
  const h: NodeHost = {
    ...nodeFiles(options.home),
    watch: nodeWatch(clock, options.watchFails),
    // The run's key of the assistant's log, as a test build takes it.
    commands: { log_key: () => TEST_LOG_KEY, ...options.commands },
    calls: [],
    opened: [],
    async invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
      h.calls.push({ cmd, args: cmd === 'git_run' ? withoutHooksPin(args) : args });
      const c = h.commands[cmd];
      if (!c) throw `command ${cmd} not found`;
      return (await c(args)) as T;
    },
    async listen<T>(event: string, handler: (payload: T) => void) {
      const f = (p: T) => handler(p);
      events.on(event, f);
      return () => void events.off(event, f);
    },
    emit: (event, payload) => void events.emit(event, payload),
    async openUrl(url) {
      h.opened.push(url);
    },
    openedFiles: [],
    async openWithDefault(path) {
      if (!existsSync(path)) throw new Error(`${path}: No such file or directory`);
      h.openedFiles.push(path);
    },
    chosen: null,
    chooseFiles: async () => h.chosen,
    saveAs: null,
    saveAsked: null,
    async saveDialog(options) {
      h.saveAsked = options;
      return h.saveAs;
    },
    tempFolder: async () => tmpdir(),
    revealed: [],
    async revealInFolder(path) {
      if (!existsSync(path)) throw new Error(`${path}: No such file or directory`);
      h.revealed.push(path);
    },
    hasFocus: options.focused ?? false,
    focused: async () => h.hasFocus,
    now: options.now ?? (() => clock.now()),
    setTimer: (ms, fn) => clock.setTimer(ms, fn),
  };
  return h;
}

/** A fresh temp folder, removed when the test file's process ends. */
export const tempDir = (prefix = 'morvex-test-') => removeAtExit(mkdtempSync(join(tmpdir(), prefix)));

/** Runs real git as `git_run` would, without its guard: for unit tests that fake the native side. */
export async function gitDirect(args: Record<string, unknown>): Promise<Ran> {
  const ran = await git(String(args.dir), args.args as string[]);
  if (!args.distinct || ran.code !== 0) return ran;
  // As the native side answers a listing asked for `distinct`: each piece once, NUL-ended.
  return { ...ran, stdout: [...new Set(ran.stdout.split('\0').filter(Boolean))].map((p) => `${p}\0`).join('') };
}

/** Runs git in a folder and collects what it printed. */
export function git(dir: string, args: string[]): Promise<Ran> {
  return new Promise((resolve, reject) => {
    const p = spawn('git', ['-C', dir, ...args], { stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, GIT_TERMINAL_PROMPT: '0' } });
    let stdout = '';
    let stderr = '';
    p.stdout.on('data', (d) => (stdout += d));
    p.stderr.on('data', (d) => (stderr += d));
    p.on('error', reject);
    p.on('close', (code) => resolve({ code: code ?? 1, stdout, stderr }));
  });
}

/** Like `git`, but a non-zero exit throws. */
export async function gitOk(dir: string, ...args: string[]): Promise<string> {
  const r = await git(dir, args);
  if (r.code !== 0) throw new Error(`git ${args.join(' ')}: ${r.stderr}`);
  return r.stdout.trim();
}

/** A repo with one commit on `main`, committer set, in a fresh temp folder. */
export async function makeRepo(dir = tempDir('morvex-repo-')): Promise<string> {
  await fs.mkdir(dir, { recursive: true });
  await gitOk(dir, 'init', '-q', '-b', 'main');
  await gitOk(dir, 'config', 'user.email', 'test@example.com');
  await gitOk(dir, 'config', 'user.name', 'Test');
  await fs.writeFile(join(dir, 'README.md'), 'hello\n');
  await gitOk(dir, 'add', '.');
  await gitOk(dir, 'commit', '-q', '-m', 'first');
  return dir;
}

/** A repo whose bare origin's main is a commit ahead of the local main; answers both and origin's tip. */
/** A `git_run`'s git arguments without the app's hooks pin: what a fake runner looks at. */
export const gitArgsOf = (args: Record<string, unknown>) => withoutHooksPin(args).args as string[];

/** A `git_run` record without a leading `-c core.hooksPath=…`. */
function withoutHooksPin(args: Record<string, unknown>): Record<string, unknown> {
  const given = args.args;
  if (!Array.isArray(given) || given[0] !== '-c' || !String(given[1]).startsWith('core.hooksPath=')) return args;
  return { ...args, args: given.slice(2) };
}

export async function movedOrigin(): Promise<{ repo: string; origin: string; tip: string }> {
  const repo = await makeRepo();
  const origin = tempDir('morvex-origin-');
  await gitOk(origin, 'init', '-q', '--bare', '-b', 'main');
  await gitOk(repo, 'remote', 'add', 'origin', origin);
  await gitOk(repo, 'push', '-q', 'origin', 'main');
  const scratch = tempDir('morvex-scratch-');
  await gitOk(scratch, 'clone', '-q', origin, '.');
  await gitOk(scratch, 'config', 'user.email', 't@example.com');
  await gitOk(scratch, 'config', 'user.name', 'T');
  await fs.writeFile(join(scratch, 'new.txt'), 'new\n');
  await gitOk(scratch, 'add', '.');
  await gitOk(scratch, 'commit', '-q', '-m', 'ahead');
  await gitOk(scratch, 'push', '-q', 'origin', 'main');
  return { repo, origin, tip: await gitOk(scratch, 'rev-parse', 'HEAD') };
}

/**
 * Makes the host answer its first folder round trip (an existence check or a folder make) last, so a test can show
 * that calls keep the order they were made in.
 */
export function firstExistsLast(host: Host): void {
  const exists = host.fileExists.bind(host);
  const make = host.makeFolder.bind(host);
  let asked = 0;
  const first = async () => {
    if (asked++ === 0) await new Promise((r) => setTimeout(r, 50));
  };
  host.fileExists = async (path) => (await first(), exists(path));
  host.makeFolder = async (path, recursive, within) => (await first(), make(path, recursive, within));
}

/**
 * Binds a Node host whose `morvex_home` names a fresh state root, and resolves it; answers the host and the root.
 * The current project is cleared.
 */
export async function useTempHome(options: NodeHostOptions = {}): Promise<{ host: NodeHost; root: string }> {
  const root = tempDir('morvex-root-');
  const host = nodeHost({ ...options, commands: { morvex_home: () => root, ...options.commands } });
  setHost(host);
  await resolveHome();
  setCurrentProject(null);
  return { host, root };
}
