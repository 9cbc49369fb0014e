// A state root holding one project whose repos each have a local bare origin, with cards that have real branches and
// worktrees: the ground the merge queue, the rebase and the take-over tests stand on. The web logic runs against
// morvex-ctl; the test's own git runs directly.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { TestContext } from 'node:test';
import assert from 'node:assert/strict';
import type { Host, InvokeOptions } from '../../web/base/host';
import { setCurrentProject } from '../../web/base/paths';
import { openBoard, resetBoards, type Board, type Card } from '../../web/board/board';
import { resetLive } from '../../web/board/live';
import { resetHandlers } from '../../web/board/handlers';
import { resetNotices, toasts } from '../../web/ui/notices';
import { setProjects, type ProjectRecord } from '../../web/project/project';
import type { Ctl } from './ctl';
import { useCtlHome } from './ctl-host';
import { tempDir } from './host';
import { onNotice } from './notices';
import { resetServices } from './services';

const gitEnv = { ...process.env, GIT_TERMINAL_PROMPT: '0' };

/** Runs git in `dir`; its standard output. */
export function sh(dir: string, ...args: string[]): string {
  return execFileSync('git', ['-C', dir, ...args], { env: gitEnv, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
}

/** Writes a file in `dir` and commits it there; answers the new commit. */
export function commit(dir: string, file: string, text: string, message = `change ${file}`): string {
  writeFileSync(join(dir, file), text);
  sh(dir, 'add', '--', file);
  sh(dir, 'commit', '-q', '-m', message);
  return sh(dir, 'rev-parse', 'HEAD').trim();
}

export interface QueueRepo {
  name: string;
  /** The user's own checkout. */
  path: string;
  /** The bare origin. */
  origin: string;
}

export interface QueueProject {
  root: string;
  project: ProjectRecord;
  repos: Record<string, QueueRepo>;
  ctl: Ctl;
  /** Every `git_run` the web side made, as [dir, args], without the leading `-c` settings. */
  gitCalls: [string, string[]][];
  /** Notices and card problems shown. */
  problems: string[];
  /** A card with a branch cut from the repos' main and one commit per repo (`started`, worktrees made). */
  card(id: string, fields?: Partial<Card> & { files?: Record<string, [string, string]> }): Card;
  /** The worktree of a card in a repo. */
  worktree(card: string, repo: string): string;
  /** Opens the project with these cards on its board. */
  open(cards: Card[]): void;
  /** The board file as written. */
  saved(): Board;
  /** The card as the board file holds it. */
  savedCard(id: string): Card;
  /** The texts of the toasts titled `title`. */
  replies(title: string): string[];
  /** Pushes a commit to origin's branch from a scratch clone (the repo's own refs do not move). */
  advanceOrigin(repo: string, branch: string, file: string, text: string): string;
  /** Asserts that no repo or merge worktree is left mid-merge or mid-rebase. */
  assertClean(): void;
}

/**
 * A fresh state root and morvex-ctl, bound as the host, with project "p1" over the named repos (each a "main" with one
 * commit, pushed to its bare origin). `wrap` can change the host; `env` adds to morvex-ctl's environment.
 */
export async function queueProject(
  t: TestContext,
  names: string[] = ['api'],
  options: { wrap?: (h: Host) => Host; env?: Record<string, string> } = {},
): Promise<QueueProject> {
  resetBoards();
  resetServices();
  resetHandlers();
  resetLive();
  resetNotices();
  const gitCalls: [string, string[]][] = [];
  const traced = (base: Host): Host => ({
    ...base,
    invoke: async <T>(cmd: string, args: Record<string, unknown> = {}, options?: InvokeOptions) => {
      if (cmd === 'git_run') {
        const given = args.args as string[];
        let i = 0;
        while (given[i] === '-c') i += 2;
        gitCalls.push([String(args.dir), given.slice(i)]);
      }
      return base.invoke<T>(cmd, args, options);
    },
  });
  // A tmux folder of its own: moving a card to Done ends its session, and other files run cards with the same ids.
  const { root, ctl } = await useCtlHome(t, {
    env: { TMUX_TMPDIR: tempDir('morvex-tmux-'), ...options.env },
    wrap: (h) => (options.wrap ? options.wrap(traced(h)) : traced(h)),
  });

  const top = tempDir('morvex-repos-');
  const repos: Record<string, QueueRepo> = {};
  for (const name of names) {
    const path = join(top, name);
    const origin = join(top, `${name}.git`);
    mkdirSync(path);
    sh(top, 'init', '-q', '--bare', '-b', 'main', origin);
    sh(path, 'init', '-q', '-b', 'main');
    sh(path, 'config', 'user.email', 'test@example.com');
    sh(path, 'config', 'user.name', 'Test');
    commit(path, 'README.md', `${name}\n`, 'first');
    sh(path, 'remote', 'add', 'origin', origin);
    sh(path, 'push', '-q', '-u', 'origin', 'main');
    repos[name] = { name, path, origin };
  }
  // Each repo's origin recorded as when the person added it.
  const project: ProjectRecord = {
    id: 'p1',
    name: 'P1',
    repos: names.map((n) => ({ name: n, path: repos[n]!.path, defaultBranch: 'main', origin: repos[n]!.origin })),
  };
  const folder = join(root, 'projects', 'p1');
  mkdirSync(folder, { recursive: true });
  const { id: _id, ...file } = project;
  writeFileSync(join(folder, 'project.json'), JSON.stringify(file));
  setProjects([project]);
  setCurrentProject('p1');

  const problems: string[] = [];
  onNotice((n) => void problems.push(n.text));

  const worktree = (card: string, repo: string) => join(folder, 'work', card, repo);
  let scratches = 0;
  return {
    root,
    project,
    repos,
    ctl,
    gitCalls,
    problems,
    worktree,
    card(id, fields = {}) {
      const { files, ...rest } = fields;
      const repoNames = (rest.repos as string[] | undefined) ?? names;
      const branch = `morvex/${id}-work`;
      for (const r of repoNames) {
        const dir = worktree(id, r);
        mkdirSync(join(folder, 'work', id), { recursive: true });
        sh(repos[r]!.path, 'worktree', 'add', '-q', '-b', branch, dir, 'main');
        const [file, text] = files?.[r] ?? [`${id}.txt`, `${id} in ${r}\n`];
        commit(dir, file, text, `${id} work`);
      }
      return {
        id,
        title: `Card ${id}`,
        column: 'approved',
        repos: repoNames,
        branch,
        baseByRepo: Object.fromEntries(repoNames.map((r) => [r, 'main'])),
        started: true,
        createdAt: '2026-01-01T00:00:00.000Z',
        ...rest,
      } as Card;
    },
    open(cards) {
      const board: Board = { version: 2, tasks: cards };
      writeFileSync(join(folder, 'board.json'), JSON.stringify(board));
      openBoard('p1', board);
    },
    saved: () => JSON.parse(readFileSync(join(folder, 'board.json'), 'utf8')) as Board,
    savedCard(id) {
      const c = (JSON.parse(readFileSync(join(folder, 'board.json'), 'utf8')) as Board).tasks.find((x) => x.id === id);
      assert.ok(c, `card ${id} on the board`);
      return c;
    },
    replies: (title) =>
      toasts
        .get()
        .filter((x) => x.title === title)
        .map((x) => x.text ?? ''),
    advanceOrigin(repo, branch, file, text) {
      const scratch = join(top, `scratch-${scratches++}`);
      execFileSync('git', ['clone', '-q', '-b', branch, repos[repo]!.origin, scratch], { env: gitEnv });
      sh(scratch, 'config', 'user.email', 'test@example.com');
      sh(scratch, 'config', 'user.name', 'Test');
      const sha = commit(scratch, file, text, `${file} upstream`);
      sh(scratch, 'push', '-q', 'origin', branch);
      return sha;
    },
    assertClean() {
      for (const r of Object.values(repos)) {
        const gitDir = join(r.path, '.git');
        assert.ok(!existsSync(join(gitDir, 'MERGE_HEAD')), `${r.name} is mid-merge`);
        assert.ok(!existsSync(join(gitDir, 'rebase-merge')) && !existsSync(join(gitDir, 'rebase-apply')), `${r.name} is mid-rebase`);
        const trees = join(gitDir, 'worktrees');
        if (!existsSync(trees)) continue;
        for (const w of execFileSync('ls', [trees], { encoding: 'utf8' }).split('\n').filter(Boolean)) {
          for (const mark of ['MERGE_HEAD', 'rebase-merge', 'rebase-apply']) {
            assert.ok(!existsSync(join(trees, w, mark)), `${r.name} worktree ${w} holds ${mark}`);
          }
        }
      }
    },
  };
}
