// The action engine's integration set-up: the web logic bound to the real native side (morvex-ctl) in temp folders,
// the fake agents on PATH with their turn scripts, repos with bare origins, and project p1 written and opened.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { bindActions } from '../../web/actions/bind';
import { setHost } from '../../web/base/host';
import { resolveHome } from '../../web/base/paths';
import { boardOf, cardIn, openBoard, resetBoards, type Board, type Card } from '../../web/board/board';
import { bindCardEngine } from '../../web/engine/cardLog';
import { stopFollowing } from '../../web/engine/cardLogFollowers';
import { loadProjects, projectById, settleProject, type ActionRecord, type ProjectRecord } from '../../web/project/project';
import { Ctl } from './ctl';
import { ctlHost } from './ctl-host';
import { git } from './git';

export interface ActionProject {
  root: string;
  dirs: { home: string; state: string; tmux: string; turns: string; out: string };
  ctl: Ctl;
  /** The state root, once `start` resolved it. */
  state(): string;
  /** Writes the fake agent's script for prompts that name `#turn:<name>`. */
  turn(name: string, script: object): void;
  /** The turns the fake Claude Code took, oldest first. */
  turns(): Record<string, unknown>[];
  folder(): string;
  card(id: string): Promise<Card>;
  /** The card as board.json holds it. */
  saved(id: string): Card;
  p(): ProjectRecord;
  act(name: string): ActionRecord;
  /** A repo with a bare origin, its main pushed; answers both folders. */
  repoWithOrigin(name: string): { dir: string; bare: string };
  /** Writes p1 afresh with the record and cards (ids c1, c2… unless given), and opens its board. */
  project(record: Record<string, unknown>, cards: Partial<Card>[], defaults?: (id: string) => Partial<Card>): Promise<void>;
  /** The card's own worktree of the repo on its branch from main. */
  worktree(repo: string, id: string, name?: string): string;
  /** Binds the host, the actions and the card engine; for `before`. */
  start(): Promise<void>;
  /** Stops the follower, the native side and the tmux server; for `after`. */
  stop(): Promise<void>;
}

export function actionProject(prefix: string): ActionProject {
  const root = mkdtempSync(join(tmpdir(), prefix));
  const dirs = { home: join(root, 'home'), state: join(root, 'state'), tmux: join(root, 'tmux'), turns: join(root, 'turns'), out: join(root, 'out') };
  for (const d of Object.values(dirs)) mkdirSync(d, { recursive: true });
  const env: NodeJS.ProcessEnv = {
    ...process.env,
    HOME: dirs.home,
    MORVEX_HOME: dirs.state,
    TMUX_TMPDIR: dirs.tmux,
    PATH: `${resolve('tests/support/fake-agents')}:${process.env.PATH}`,
    FAKE_TURNS: dirs.turns,
    FAKE_OUT: dirs.out,
    GIT_AUTHOR_NAME: 't',
    GIT_AUTHOR_EMAIL: 't@t',
    GIT_COMMITTER_NAME: 't',
    GIT_COMMITTER_EMAIL: 't@t',
  };
  for (const k of ['ANTHROPIC_API_KEY', 'FAKE_RUN', 'FAKE_EXIT', 'TMUX']) delete env[k];
  writeFileSync(join(dirs.home, '.claude.json'), JSON.stringify({ hasCompletedOnboarding: true }));
  const ctl = new Ctl(env);
  let state = '';
  const folder = () => join(state, 'projects', 'p1');
  const p = (): ProjectRecord => projectById('p1')!;
  return {
    root,
    dirs,
    ctl,
    state: () => state,
    turn: (name, script) => writeFileSync(join(dirs.turns, `${name}.json`), JSON.stringify(script)),
    turns: () =>
      existsSync(join(dirs.out, 'claude.jsonl'))
        ? readFileSync(join(dirs.out, 'claude.jsonl'), 'utf8')
            .trim()
            .split('\n')
            .map((l) => JSON.parse(l) as Record<string, unknown>)
            .filter((e) => e.event === 'turn')
        : [],
    folder,
    card: async (id) => cardIn(await boardOf('p1'), id)!,
    saved: (id) => (JSON.parse(readFileSync(join(folder(), 'board.json'), 'utf8')) as Board).tasks.find((c) => c.id === id)!,
    p,
    act: (name) => p().actions!.find((a) => a.name === name)!,
    repoWithOrigin(name) {
      const bare = join(root, `${name}.git`);
      const dir = join(root, name);
      git(root, 'init', '-q', '--bare', '-b', 'main', bare);
      git(root, 'clone', '-q', bare, dir);
      writeFileSync(join(dir, 'README.md'), `${name}\n`);
      git(dir, 'add', '.');
      git(dir, 'commit', '-q', '-m', 'first');
      git(dir, 'push', '-q', 'origin', 'main');
      return { dir, bare };
    },
    async project(record, cards, defaults = () => ({})) {
      mkdirSync(folder(), { recursive: true });
      // A project made anew: no hooks kept from one of the same id before.
      rmSync(join(state, 'hooks', 'p1'), { recursive: true, force: true });
      writeFileSync(join(folder(), 'project.json'), JSON.stringify({ name: 'Shop', ...record }));
      const tasks = cards.map((c, i) => {
        const id = c.id ?? `c${i + 1}`;
        return { id, title: `Card ${i + 1}`, column: 'development', repos: ['api'], ...defaults(id), ...c };
      });
      const b = { version: 2, tasks };
      writeFileSync(join(folder(), 'board.json'), JSON.stringify(b));
      resetBoards();
      openBoard('p1', b as Board);
      await loadProjects();
      // As the project opens in the app: its repos' origins and hooks recorded from their checkouts.
      await settleProject('p1');
    },
    worktree(repo, id, name = 'api') {
      const path = join(folder(), 'work', id, name);
      git(repo, 'worktree', 'add', '-q', '-b', `morvex/${id}-card`, path, 'main');
      return path;
    },
    async start() {
      setHost(ctlHost(ctl));
      state = await resolveHome();
      bindActions();
      bindCardEngine();
    },
    async stop() {
      stopFollowing();
      await ctl.close();
      spawnSync(join(process.env.MORVEX_BUILD!, 'morvex-tmux'), ['-u', '-L', 'morvex', 'kill-server'], { env });
    },
  };
}
