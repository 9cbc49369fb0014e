// One isolated user for a test: home, state root, runtime and tmux folders in a fresh temp folder, the environment
// that points at them, and their removal.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { atExit } from './atExit';
import { endProcessesNamingSync } from './leftovers.mjs';

import { TEST_LOG_KEY } from './logKey';

const buildDir = process.env.MORVEX_BUILD ?? join(process.cwd(), 'build');

export interface SandboxOptions {
  /** The temp folder's name starts with this. */
  prefix?: string;
  /** The state root's folder name (default "state"); a name with a quote or a space tests quoting. */
  stateName?: string;
  /** Added to the environment; an undefined value removes the variable (an API key of the person running the tests). */
  env?: Record<string, string | undefined>;
  /** Written to the home's .gitconfig, so git can commit. */
  gitUser?: { name: string; email: string };
}

export interface Sandbox {
  /** The temp folder that holds the rest (its real path). */
  dir: string;
  home: string;
  state: string;
  run: string;
  tmux: string;
  /** The process's environment with HOME, MORVEX_HOME, XDG_RUNTIME_DIR and TMUX_TMPDIR in the sandbox. */
  env: NodeJS.ProcessEnv;
  /** A folder of the sandbox by name, made if missing. */
  sub(name: string): string;
  /**
   * Ends the app's tmux server on the sandbox's socket folder and removes the sandbox; also done when the test file's
   * process ends, for a test that did not get here.
   */
  cleanup(): void;
}

export function sandbox(options: SandboxOptions = {}): Sandbox {
  const dir = realpathSync(mkdtempSync(join(tmpdir(), options.prefix ?? 'morvex-test-')));
  const sub = (name: string) => {
    const p = join(dir, name);
    // XDG_RUNTIME_DIR must be private to its user.
    mkdirSync(p, { recursive: true, mode: 0o700 });
    return p;
  };
  const [home, state, run, tmux] = [sub('home'), sub(options.stateName ?? 'state'), sub('run'), sub('tmux')];
  const env: NodeJS.ProcessEnv = {
    ...process.env,
    HOME: home,
    MORVEX_HOME: state,
    XDG_RUNTIME_DIR: run,
    TMUX_TMPDIR: tmux,
    MORVEX_TEST_LOG_KEY: TEST_LOG_KEY,
  };
  for (const [k, v] of Object.entries(options.env ?? {})) {
    if (v === undefined) delete env[k];
    else env[k] = v;
  }
  if (options.gitUser) writeFileSync(join(home, '.gitconfig'), `[user]\n\tname = ${options.gitUser.name}\n\temail = ${options.gitUser.email}\n`);
  let cleaned = false;
  const cleanup = () => {
    if (cleaned) return;
    cleaned = true;
    // Sessions and shell tabs live on in the tmux server after their starter ends; the server goes with the sandbox.
    spawnSync(join(buildDir, 'morvex-tmux'), ['-L', 'morvex', 'kill-server'], { env, stdio: 'ignore' });
    // What else still runs for this user (a pane's program after its server went, a turn of an app that was killed)
    // would write into the folder after its removal, making it again.
    endProcessesNamingSync(dir);
    // The desktop's document portal may have mounted a FUSE folder in the runtime folder.
    const doc = join(run, 'doc');
    if (existsSync(doc)) spawnSync('fusermount', ['-u', '-z', doc]);
    // Hooks of killed sessions may still write for a moment.
    for (let i = 0; ; i++) {
      try {
        rmSync(dir, { recursive: true, force: true });
        return;
      } catch (e) {
        if (i >= 100) throw e;
        spawnSync('sleep', ['0.1']);
      }
    }
  };
  atExit(cleanup);
  return { dir, home, state, run, tmux, env, sub, cleanup };
}
