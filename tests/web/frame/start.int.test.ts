// Starting cards from the slot filler against the real native side: morvex-ctl as the host, real git with a local bare
// origin, real tmux, and the fake `claude` recording its arguments, environment and raw terminal input.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { appendFileSync, chmodSync, existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { after, test } from 'node:test';
import { setHost } from '../../../web/base/host';
import { resolveHome } from '../../../web/base/paths';
import { boardOf, cardIn, openBoard, readBoard } from '../../../web/board/board';
import { bindCardEngine } from '../../../web/engine/cardLog';
import { followProject, stopFollowing } from '../../../web/engine/cardLogFollowers';
import { liveOf } from '../../../web/board/live';
import { bindSending, queueMessage, sendToAgent } from '../../../web/engine/send';
import { bindSlots, refreshCounts, startWaiting, workingCount } from '../../../web/engine/slots';
import { loadProjects, projectById } from '../../../web/project/project';
import { until } from '../../support/clock';
import { Ctl } from '../../support/ctl';
import { ctlHost } from '../../support/ctl-host';
import { claudeDouble } from '../../support/start';
import { sandbox } from '../../support/sandbox';
import { fileText, recordedEnv } from '../../support/lines';
import { onNotice } from '../../support/notices';

const build = process.env.MORVEX_BUILD!;
const fakes = resolve('tests/support/fake-agents');
const box = sandbox({
  prefix: 'mvx-start-',
  env: {
    GIT_CONFIG_NOSYSTEM: '1',
    FAKE_RUN: `stty raw -echo; printf '\\033[?2004hREADY\\r\\n'; exec cat >> "$FAKE_OUT/input"`,
    ANTHROPIC_API_KEY: undefined,
  },
  gitUser: { name: 'Tester', email: 't@example.com' },
});
const { dir: root, env } = box;
const [bin, out] = [box.sub('bin'), box.sub('out')];
// Each card's fake records into its own folder, then reads its raw terminal input into "input".
writeFileSync(join(bin, 'claude'), `#!/bin/sh\nFAKE_OUT="${out}/$MORVEX_TASK"\nexport FAKE_OUT\nexec '${fakes}/claude' "$@"\n`);
chmodSync(join(bin, 'claude'), 0o755);
env.PATH = `${bin}:${process.env.PATH}`;
const ctl = new Ctl(env);
after(async () => {
  stopFollowing();
  await ctl.close();
  box.cleanup();
});

const git = (dir: string, ...args: string[]) => execFileSync('git', ['-C', dir, ...args], { env, encoding: 'utf8' }).trim();
const envOf = (card: string) => recordedEnv(join(out, card, 'env'));
const tmux = (...args: string[]) => spawnSync(join(build, 'morvex-tmux'), ['-u', '-L', 'morvex', ...args], { env, encoding: 'utf8' }).stdout;

test('Ready cards start within the limit from the slot filler, and sends reach the agent', async () => {
  setHost(ctlHost(ctl));
  const state = await resolveHome();
  const problems: string[] = [];
  onNotice((n) => void problems.push(n.text));

  // The repo, its bare origin, and origin's main a commit ahead of the local main.
  const repo = join(root, 'api');
  const origin = join(root, 'origin.git');
  git(root, 'init', '-q', '--bare', '-b', 'main', origin);
  git(root, 'init', '-q', '-b', 'main', repo);
  writeFileSync(join(repo, 'a.txt'), 'a\n');
  git(repo, 'add', '.');
  git(repo, 'commit', '-q', '-m', 'first');
  git(repo, 'remote', 'add', 'origin', origin);
  git(repo, 'push', '-q', 'origin', 'main');
  const scratch = join(root, 'scratch');
  git(root, 'clone', '-q', origin, scratch);
  writeFileSync(join(scratch, 'b.txt'), 'b\n');
  git(scratch, 'add', '.');
  git(scratch, 'commit', '-q', '-m', 'ahead');
  git(scratch, 'push', '-q', 'origin', 'main');
  const tip = git(scratch, 'rev-parse', 'HEAD');

  const folder = join(state, 'projects', 'p1');
  const events = join(folder, 'events');
  mkdirSync(events, { recursive: true });
  writeFileSync(
    join(folder, 'project.json'),
    JSON.stringify({ name: 'Shop', repos: [{ name: 'api', path: repo, defaultBranch: 'main', origin, setup: 'echo run >> ../setup-runs' }] }),
  );
  const body = 'Fix the login.\nÉtape 2: `$(touch pwned)` and "quotes" — done';
  writeFileSync(
    join(folder, 'board.json'),
    JSON.stringify({
      version: 2,
      tasks: [
        { id: 'c1', title: 'Fix the login', body, column: 'ready', repos: ['api'], baseByRepo: { api: 'main' } },
        { id: 'c2', title: 'Second', body: 'Two', column: 'ready', repos: ['api'], baseByRepo: { api: 'main' } },
      ],
    }),
  );
  writeFileSync(join(state, 'active.json'), JSON.stringify({ maxConcurrent: 1 }));
  await loadProjects();
  openBoard('p1', await readBoard('p1'));
  claudeDouble();
  bindCardEngine();
  bindSending();
  await bindSlots();
  followProject('p1');
  const card = async (id: string) => cardIn(await boardOf('p1'), id)!;

  await startWaiting();
  assert.deepEqual(problems, []);
  const wt = join(folder, 'work', 'c1', 'api');
  assert.equal(git(wt, 'symbolic-ref', '--short', 'HEAD'), 'morvex/c1-fix-the-login');
  assert.equal(git(wt, 'rev-parse', 'HEAD'), tip);
  assert.equal(fileText(join(folder, 'work', 'c1', 'setup-runs')), 'run\n');
  assert.equal(fileText(join(folder, 'work', 'c1', '.prompt')), body);
  const c1 = await card('c1');
  assert.equal(c1.column, 'development');
  assert.equal(c1.started, true);
  assert.match(fileText(join(events, 'c1.jsonl')), /"type":"started"/);
  await until(() => fileText(join(out, 'c1', 'prompt')) !== '', "c1's agent to start", 20000);
  assert.equal(fileText(join(out, 'c1', 'prompt')), body);
  assert.equal(existsSync(join(wt, 'pwned')) || existsSync(join(root, 'pwned')), false);
  const got = envOf('c1');
  assert.equal(got.MORVEX_TASK, 'c1');
  assert.equal(got.MORVEX_EVENTS, events);
  assert.equal(got.MORVEX_PROJECT, folder);
  assert.equal(got.MORVEX_SCRATCH, join(folder, 'work', 'c1', '_scratch'));
  assert.equal(got.MORVEX_AGENT, 'claude');
  assert.ok(Number(got.MORVEX_PORT) >= 14200 && Number(got.MORVEX_PORT) <= 14999, got.MORVEX_PORT);
  assert.equal('MORVEX_TICKET' in got, false);
  assert.ok(tmux('list-sessions', '-F', '#{session_name}').includes('morvex-c1'));

  // One slot: the second card waits. With two slots, an agent of another state root working on this tmux server
  // holds the other one.
  assert.equal((await card('c2')).column, 'ready');
  const otherEvents = join(root, 'other', 'projects', 'q', 'events');
  mkdirSync(otherEvents, { recursive: true });
  // Its start line goes to this root's log of that project, which is there as a project's folder is.
  mkdirSync(join(state, 'projects', 'q'), { recursive: true });
  await ctl.call('start_agent', {
    task: 'zz1',
    project: 'q',
    agent: 'claude',
    cwd: root,
    others: [],
    env: { MORVEX_TASK: 'zz1', MORVEX_EVENTS: otherEvents },
    prepared: { settings: '/s', instructions: '/i', mcp: '/m' },
    model: null,
    resume: null,
    promptFile: null,
  });
  writeFileSync(join(state, 'active.json'), JSON.stringify({ maxConcurrent: 2 }));
  await startWaiting();
  assert.equal((await card('c2')).column, 'ready');
  assert.equal(workingCount(), 2);

  // c1's turn ends: its Stop hook line frees its slot and c2 starts.
  const hook = (event: string) =>
    appendFileSync(
      join(events, 'c1.jsonl'),
      JSON.stringify({ at: Math.floor(Date.now() / 1000), hook: { hook_event_name: event, session_id: 's1' } }) + '\n',
    );
  hook('UserPromptSubmit');
  await until(() => liveOf('p1', 'c1').sub === 'working', 'c1 working', 20000);
  hook('Stop');
  await until(async () => (await card('c2')).column === 'development', 'c2 to start after the Stop', 30000);
  assert.equal(liveOf('p1', 'c1').sub, 'idle');
  assert.equal((await card('c1')).claudeSessionId, 's1');

  // An idle session gets the lead, the bracketed text and a carriage return; the log says "sent".
  await until(() => tmux('capture-pane', '-p', '-t', '=morvex-c1:0').includes('READY'), 'c1 to read raw', 20000);
  const p = projectById('p1')!;
  await sendToAgent(p, 'c1', 'Check the tests');
  const lead = 'Follow the pasted text below. It is my message, sent through Morvex. ';
  const first = `${lead}\x1b[200~Check the tests\x1b[201~\r`;
  await until(() => fileText(join(out, 'c1', 'input')).length >= first.length, 'the send', 20000);
  assert.equal(fileText(join(out, 'c1', 'input')), first);
  assert.match(fileText(join(events, 'c1.jsonl')), /"type":"sent"/);

  // Three messages queued during a turn go out as one at its Stop (with a slot for them).
  await ctl.call('kill_session', { task: 'zz1' });
  writeFileSync(join(state, 'active.json'), JSON.stringify({ maxConcurrent: 3 }));
  await refreshCounts();
  hook('UserPromptSubmit');
  await until(() => liveOf('p1', 'c1').sub === 'working', 'c1 working again', 20000);
  for (const m of ['one', 'two', 'three']) await queueMessage(p, 'c1', m);
  assert.deepEqual((await card('c1')).queued, ['one', 'two', 'three']);
  hook('Stop');
  // The pane's program writes what tmux typed on its own time: wait for the Enter, not only the text.
  await until(() => fileText(join(out, 'c1', 'input')).endsWith('three\x1b[201~\r'), 'the queue sent at the Stop', 30000);
  await until(async () => ((await card('c1')).queued as string[]).length === 0, 'the queue emptied', 20000);
  const second = fileText(join(out, 'c1', 'input')).slice(first.length);
  assert.match(second, new RegExp(`^${lead}\\x1b\\[200~one[\\r\\n]+two[\\r\\n]+three\\x1b\\[201~\\r$`));
  assert.deepEqual(problems, []);
});
