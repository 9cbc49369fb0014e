// What a test file's process made that would outlive it (temp folders, the private tmux server of a sandbox): ended
// and removed when the process exits, whether its tests passed or failed, and whether or not a test got to its own
// clean-up.
import { rmSync } from 'node:fs';

const jobs: (() => void)[] = [];

/** The test runner's removal of the file's temp folder, which must come after every job here. */
const runnerLast = (globalThis as { __morvexTmpGone?: () => void }).__morvexTmpGone;

/** Runs `job` when the process exits, the latest first. */
export function atExit(job: () => void): void {
  if (jobs.length === 0) {
    process.on('exit', () => {
      for (const j of jobs.splice(0).reverse())
        try {
          j();
        } catch {
          // the rest still run
        }
    });
    if (runnerLast) {
      process.removeListener('exit', runnerLast);
      process.on('exit', runnerLast);
    }
  }
  jobs.push(job);
}

/** Removes the folder when the process exits; answers it. */
export function removeAtExit(dir: string): string {
  atExit(() => rmSync(dir, { recursive: true, force: true }));
  return dir;
}
