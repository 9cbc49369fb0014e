// What a test file left behind once it ended: the folders still in its own temp folder and the processes that still
// name its run's sandbox (in their command line, their working folder or their environment, as a tmux server does
// through TMUX_TMPDIR). The runner fails the file with the list, then ends those processes by their ids and removes
// the folders, so one file's leftovers never meet the next run.
import { spawnSync } from 'node:child_process';
import { readdirSync, readFileSync, readlinkSync, rmSync } from 'node:fs';
import { join } from 'node:path';

/** The processes of this user, other than this one, whose command line, folder or environment holds `path`. */
export function processesNaming(path) {
  const found = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name) || Number(name) === process.pid) continue;
    try {
      const cmdline = readFileSync(`/proc/${name}/cmdline`, 'utf8').split('\0').join(' ').trim();
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      // A zombie has ended: only its parent's wait is missing.
      if (stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3) === 'Z') continue;
      let cwd = '';
      try {
        cwd = readlinkSync(`/proc/${name}/cwd`);
      } catch {
        // another user's process, or gone
      }
      const environ = readFileSync(`/proc/${name}/environ`, 'utf8');
      if (cmdline.includes(path) || cwd.startsWith(path) || environ.includes(path)) found.push({ pid: Number(name), cmdline, environ });
    } catch {
      // gone meanwhile, or another user's
    }
  }
  return found;
}

/** The entries left in `dir` (an empty list when it is gone). */
function entries(dir) {
  try {
    return readdirSync(dir);
  } catch {
    return [];
  }
}

/**
 * Waits up to `ms` for the sandbox's processes to end and each file's temp folder to empty (a server told to quit
 * takes a moment), then answers what is still there: `{ file, folders }` per file that left folders, and the
 * processes.
 */
export async function leftovers(sandbox, tmpRoot, ms) {
  const end = Date.now() + ms;
  for (;;) {
    const files = entries(tmpRoot)
      .map((file) => ({ file, folders: entries(join(tmpRoot, file)) }))
      .filter((f) => f.folders.length > 0);
    const processes = processesNaming(sandbox);
    if ((files.length === 0 && processes.length === 0) || Date.now() > end) return { files, processes };
    await new Promise((r) => setTimeout(r, 200));
  }
}

/** Ends the processes by their ids (TERM, then KILL for those that still name the sandbox) and removes the sandbox. */
export async function clear(sandbox, processes) {
  const signal = (list, sig) => {
    for (const { pid } of list)
      try {
        process.kill(pid, sig);
      } catch {
        // already gone
      }
  };
  signal(processes, 'SIGTERM');
  if (processes.length) await new Promise((r) => setTimeout(r, 1000));
  // Looked up again: an id whose process ended may already be another's.
  signal(processesNaming(sandbox), 'SIGKILL');
  rmSync(sandbox, { recursive: true, force: true });
}

/**
 * Ends the processes that name `path`, waiting for them, at once: for a process's exit, where nothing can be awaited.
 * TERM first, then KILL for those still there after `ms` (looked up again, as an ended id may be another's by then).
 */
export function endProcessesNamingSync(path, ms = 3000) {
  for (const { pid } of processesNaming(path))
    try {
      process.kill(pid, 'SIGTERM');
    } catch {
      // already gone
    }
  for (let waited = 0; processesNaming(path).length > 0; waited += 100) {
    if (waited >= ms) {
      for (const { pid } of processesNaming(path))
        try {
          process.kill(pid, 'SIGKILL');
        } catch {
          // already gone
        }
      return;
    }
    spawnSync('sleep', ['0.1']);
  }
}
