// A project whose card has real git work: repo `api` with a local bare origin whose main is two
// commits ahead of the local main, and card c1's branch cut from origin/main in the worktree
// `work/c1/api`. Git runs with a home of its own, so a test can put a .gitconfig there.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export type CardRepo = {
  /** The temporary folder holding everything. */
  root: string;
  /** Home of every git here and of the MCP server: its .gitconfig is the user's. */
  home: string;
  /** The project folder. */
  project: string;
  /** The repo's own checkout (local main). */
  repo: string;
  /** The bare origin. */
  origin: string;
  /** Card c1's worktree in api. */
  worktree: string;
  /** Runs git in `dir`; its standard output. */
  git(dir: string, ...args: string[]): string;
  /** Writes `text` to `file` in `dir`, then commits it there with message `message`. */
  commit(dir: string, file: string, text: string, message: string): string;
  /** Pushes commits to origin's `branch` from a scratch clone, then fetches them into the repo. */
  advance(branch: string, file: string, text: string, message: string): string;
  /** board.json with card c1 (the record's keys over the defaults). */
  board(card?: Record<string, unknown>): void;
  /** Environment of a `morvex --mcp` on this project. */
  env(extra: Record<string, string>): Record<string, string>;
};

/** Files the first commit holds. */
export const APP_LINES = ['one', 'two', 'three', 'four', 'five', 'six'];

export function cardRepo(): CardRepo {
  const root = mkdtempSync(join(tmpdir(), 'morvex-card-repo-'));
  const home = join(root, 'home');
  const project = join(root, 'project');
  const repo = join(root, 'api');
  const origin = join(root, 'origin.git');
  const worktree = join(project, 'work', 'c1', 'api');
  mkdirSync(home);
  mkdirSync(join(project, 'events'), { recursive: true });
  writeFileSync(join(home, '.gitconfig'), '[user]\n\tname = Tester\n\temail = t@example.com\n');
  const gitEnv = { ...process.env, HOME: home, GIT_CONFIG_NOSYSTEM: '1' };

  const git = (dir: string, ...args: string[]) =>
    execFileSync('git', ['-C', dir, ...args], { env: gitEnv, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
  const commit = (dir: string, file: string, text: string, message: string) => {
    writeFileSync(join(dir, file), text);
    git(dir, 'add', '--', file);
    git(dir, 'commit', '-q', '-m', message);
    return git(dir, 'rev-parse', 'HEAD').trim();
  };
  let scratches = 0;
  const advance = (branch: string, file: string, text: string, message: string) => {
    const scratch = join(root, `scratch-${scratches++}`);
    git(root, 'clone', '-q', '-b', branch, origin, scratch);
    const sha = commit(scratch, file, text, message);
    git(scratch, 'push', '-q', 'origin', branch);
    git(repo, 'fetch', '-q', 'origin');
    return sha;
  };

  git(root, 'init', '-q', '--bare', '-b', 'main', origin);
  git(root, 'init', '-q', '-b', 'main', repo);
  commit(repo, 'app.txt', APP_LINES.join('\n') + '\n', 'first');
  git(repo, 'remote', 'add', 'origin', origin);
  git(repo, 'push', '-q', 'origin', 'main');
  git(repo, 'push', '-q', 'origin', 'main:release');
  advance('main', 'origin1.txt', 'origin one\n', 'origin one');
  advance('main', 'origin2.txt', 'origin two\n', 'origin two');
  git(repo, 'worktree', 'add', '-q', '-b', 'morvex/c1', worktree, 'origin/main');

  const repos = [
    { name: 'api', path: repo, defaultBranch: 'main', origin },
    { name: 'worker', path: join(root, 'worker'), defaultBranch: 'main' },
    { name: 'web', path: join(root, 'web'), defaultBranch: 'main' },
  ];
  writeFileSync(join(project, 'project.json'), JSON.stringify({ name: 'Shop', repos }, null, 2));
  const board = (card: Record<string, unknown> = {}) => {
    const c1 = {
      id: 'c1',
      title: 'Fix login',
      body: 'Make login work.',
      column: 'review',
      repos: ['api', 'worker'],
      baseByRepo: { api: 'main', worker: 'main' },
      ...card,
    };
    writeFileSync(join(project, 'board.json'), JSON.stringify({ tasks: [c1] }, null, 2));
  };
  board();
  const env = (extra: Record<string, string>) => ({ HOME: home, GIT_CONFIG_NOSYSTEM: '1', ...extra });
  return { root, home, project, repo, origin, worktree, git, commit, advance, board, env };
}
