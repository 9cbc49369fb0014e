// What a card leaves behind on the native side (morvex-ctl, real tmux, real git with a bare origin), with the whole
// card engine of a window running: its log follower's watch, set-up and action runs, turns, terminals, its tmux session
// and action windows. A card started and worked to Done, then deleted, and a card deleted while its agent works, both
// leave these tables as they were before it started.
import assert from 'node:assert/strict';
import { appendFileSync, chmodSync, mkdirSync, readFileSync, realpathSync, writeFileSync } from 'node:fs';
import { execFileSync, spawnSync } from 'node:child_process';
import { join, resolve } from 'node:path';
import { after, test } from 'node:test';
import { setHost } from '../../../web/base/host';
import { resolveHome } from '../../../web/base/paths';
import { resetAttention } from '../../../web/board/attention';
import { resetBoards, setBoard, type Card } from '../../../web/board/board';
import { deleteCard } from '../../../web/board/cleanup';
import { resetLive } from '../../../web/board/live';
import { moveCard } from '../../../web/board/moves';
import { resetSlots } from '../../../web/engine/slots';
import { resetStart, startEngine, startLive } from '../../../web/frame/start';
import { projectById } from '../../../web/project/project';
import { notices, resetNotices } from '../../../web/ui/notices';
import { pause, until } from '../../support/clock';
import { Ctl } from '../../support/ctl';
import { ctlHost } from '../../support/ctl-host';
import { sandbox } from '../../support/sandbox';
import { resetServices } from '../../support/services';
import { claudeDouble } from '../../support/start';
import { budget } from '../../support/budget';

const build = process.env.MORVEX_BUILD!;
const fakes = resolve('tests/support/fake-agents');
const box = sandbox({
  prefix: 'mvx-tables-',
  // The agent only has to hold its pane: the test writes what an agent would into the card's log.
  env: { GIT_CONFIG_NOSYSTEM: '1', FAKE_RUN: 'exec cat >/dev/null', ANTHROPIC_API_KEY: undefined },
  gitUser: { name: 'Tester', email: 't@example.com' },
});
const { dir: root, env } = box;
const bin = box.sub('bin');
writeFileSync(join(bin, 'claude'), `#!/bin/sh\nexec '${fakes}/claude' "$@"\n`);
chmodSync(join(bin, 'claude'), 0o755);
env.PATH = `${bin}:${process.env.PATH}`;
const ctl = new Ctl(env);
after(async () => {
  resetStart();
  resetSlots();
  resetAttention();
  spawnSync(join(build, 'morvex-tmux'), ['-u', '-L', 'morvex', 'kill-server'], { env });
  await ctl.close();
  box.cleanup();
});

const git = (dir: string, ...args: string[]) => execFileSync('git', ['-C', dir, ...args], { env, encoding: 'utf8' }).trim();
const tmux = (...args: string[]) => spawnSync(join(build, 'morvex-tmux'), ['-u', '-L', 'morvex', ...args], { env, encoding: 'utf8' });
const names = (...args: string[]) => {
  const r = tmux(...args);
  return r.status === 0 ? r.stdout.split('\n').filter(Boolean).sort() : [];
};

/** The tables once two looks half a second apart agree: a watch set anew (the refs of a repo whose branches of interest
 * changed) is not read as gone. */
async function steady(): Promise<Tables> {
  for (;;) {
    const first = await tables();
    await pause(500);
    const second = await tables();
    if (JSON.stringify(first) === JSON.stringify(second)) return second;
  }
}

/** The native side's per-card tables as counts and names; the person's shell tabs are not a card's. */
interface Tables {
  resources: number;
  terminals: number;
  runs: number;
  turns: number;
  sessions: string[];
  windows: string[];
}
async function tables(): Promise<Tables> {
  return {
    ...(await ctl.call<Omit<Tables, 'sessions' | 'windows'>>('ctl_tables', {})),
    sessions: names('list-sessions', '-F', '#{session_name}').filter((s) => s !== 'morvex-shell'),
    windows: names('list-windows', '-a', '-F', '#{session_name}:#{window_name}').filter((w) => !w.startsWith('morvex-shell:')),
  };
}

test("a card's start, finish and removal leave the native side's per-card tables as they were", { timeout: budget(240000) }, async (t) => {
  resetBoards();
  resetServices();
  resetLive();
  resetNotices();
  setHost(ctlHost(ctl));
  const state = realpathSync(await resolveHome());
  const repo = join(root, 'api');
  const origin = join(root, 'origin.git');
  git(root, 'init', '-q', '--bare', '-b', 'main', origin);
  git(root, 'init', '-q', '-b', 'main', repo);
  writeFileSync(join(repo, 'README.md'), 'api\n');
  git(repo, 'add', '.');
  git(repo, 'commit', '-q', '-m', 'first');
  git(repo, 'remote', 'add', 'origin', origin);
  git(repo, 'push', '-q', '-u', 'origin', 'main');

  const folder = join(state, 'projects', 'p1');
  const events = join(folder, 'events');
  mkdirSync(events, { recursive: true });
  // Review runs a command on arrival, as a person's project does.
  writeFileSync(
    join(folder, 'project.json'),
    JSON.stringify({
      name: 'Shop',
      repos: [{ name: 'api', path: repo, defaultBranch: 'main' }],
      actions: [{ name: 'Check', kind: 'command', command: 'git log --oneline -1', exits: true }],
      reviewRuns: 'Check',
    }),
  );
  const card = (id: string): Card => ({ id, title: `Card ${id}`, column: 'backlog', repos: ['api'], baseByRepo: { api: 'main' } });
  writeFileSync(join(folder, 'board.json'), JSON.stringify({ version: 2, tasks: [card('c1'), card('c2')] }));
  writeFileSync(join(state, 'active.json'), JSON.stringify({ activeProjectId: 'p1', openProjectIds: ['p1'], maxConcurrent: 2 }));
  await startLive({ onFocus: () => () => {} });
  await startEngine();
  claudeDouble();
  const p = () => projectById('p1')!;
  const saved = (id: string) => (JSON.parse(readFileSync(join(folder, 'board.json'), 'utf8')) as { tasks: Card[] }).tasks.find((c) => c.id === id);
  const shown = () =>
    notices
      .get()
      .map((n) => n.text)
      .join('\n');
  // The project's own watches (its logs, its repos' refs) start as its board is first drawn: a write of it, then the
  // tables once they hold still, are what every card must leave.
  await setBoard('p1', (b) => ({ ...b }));
  await pause(1000);
  const before = await steady();

  /** Starts the card and waits until its agent runs and its log is followed (the tables hold it now). */
  const start = async (id: string) => {
    await moveCard(p(), id, 'development');
    await until(() => tmux('has-session', '-t', `=morvex-${id}`).status === 0, `${id}'s session`, 60000);
    await until(async () => (await tables()).resources > before.resources, `${id}'s log followed`, 30000);
  };
  /** The agent's work: a commit on the card's branch and `complete` in its log; Review runs Check on arrival. */
  const finish = async (id: string) => {
    const wt = join(folder, 'work', id, 'api');
    writeFileSync(join(wt, `${id}.txt`), `${id}\n`);
    git(wt, 'add', '.');
    git(wt, 'commit', '-q', '-m', `${id} work`);
    appendFileSync(
      join(events, `${id}.jsonl`),
      JSON.stringify({ at: Math.floor(Date.now() / 1000), morvex: { type: 'complete', summary: 'Done.' } }) + '\n',
    );
    await until(() => saved(id)?.column === 'review', `${id} in Review`, 30000);
    await until(() => typeof saved(id)?.ranByAction?.Check?.api?.at === 'number', `Check run on ${id}`, 30000);
    await moveCard(p(), id, 'approved');
    await until(() => saved(id)?.column === 'done', `${id} merged and Done`, 60000);
    assert.match(git(origin, 'log', '--format=%s', 'main'), new RegExp(`^${id} work$`, 'm'));
  };
  const remove = async (id: string) => {
    assert.equal(await deleteCard(p(), id, ['api']), null, shown());
    assert.equal(saved(id), undefined);
  };

  const steps = { start, finish, remove };
  const roads: { name: string; card: string; steps: (keyof typeof steps)[] }[] = [
    { name: 'started, worked to Done through Review and the merge, then deleted', card: 'c1', steps: ['start', 'finish', 'remove'] },
    { name: 'deleted while its agent works', card: 'c2', steps: ['start', 'remove'] },
  ];
  for (const road of roads) {
    await t.test(road.name, async () => {
      for (const step of road.steps) {
        await steps[step](road.card);
        if (step === 'start') continue;
        // What the card held goes with it: a step that ends it leaves the tables as they were before it started.
        await until(async () => JSON.stringify(await steady()) === JSON.stringify(before), `the tables as before after ${step}`, 30000).catch(
          async (e) => assert.deepEqual(await steady(), before, `${(e as Error).message}; ${shown()}`),
        );
      }
    });
  }
});
