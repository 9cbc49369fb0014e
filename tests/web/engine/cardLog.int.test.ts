// The card-log consumer against the real native side: a fake agent in a real tmux card session started through
// morvex-ctl, hook lines written by the real hook script, the pane's death recorded by the native pane-died hook.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { appendFileSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { after, test } from 'node:test';
import { setHost } from '../../../web/base/host';
import { resolveHome } from '../../../web/base/paths';
import * as board from '../../../web/board/board';
import { bindCardEngine } from '../../../web/engine/cardLog';
import { followProject, stopFollowing } from '../../../web/engine/cardLogFollowers';
import { liveOf, setLive } from '../../../web/board/live';
import { installHook } from '../../../web/events/hook';
import { until } from '../../support/clock';
import { Ctl } from '../../support/ctl';
import { ctlHost } from '../../support/ctl-host';
import { sandbox } from '../../support/sandbox';
import { slots } from '../../../web/board/services/slots';
import { onNotice } from '../../support/notices';

const fakes = resolve('tests/support/fake-agents');
const box = sandbox({ prefix: 'mvx-log-', env: { PATH: `${fakes}:${process.env.PATH}`, ANTHROPIC_API_KEY: undefined } });
const { dir: root, env } = box;
const wt = box.sub('wt');
const ctl = new Ctl(env);
after(async () => {
  stopFollowing();
  await ctl.close();
  box.cleanup();
});

test('a fake agent in a card session: an edit brings Review back, "complete" hands off, exit 1 is recorded', async () => {
  setHost(ctlHost(ctl));
  const state = await resolveHome();
  const folder = join(state, 'projects', 'p1');
  const events = join(folder, 'events');
  mkdirSync(events, { recursive: true });
  writeFileSync(join(folder, 'project.json'), JSON.stringify({ name: 'Alpha', repos: [{ name: 'a', path: wt }] }));
  writeFileSync(
    join(folder, 'board.json'),
    JSON.stringify({ version: 2, tasks: [{ id: 'c1', title: 'Fix it', column: 'review', repos: ['a'], started: true }] }),
  );
  const saved = () => (JSON.parse(readFileSync(join(folder, 'board.json'), 'utf8')) as board.Board).tasks[0]!;
  const problems: string[] = [];
  onNotice((n) => void (n.task && problems.push(n.text)));
  slots.bind({ startAgent: async () => {} });
  bindCardEngine();
  const script = await installHook();

  const stop = join(root, 'stop');
  writeFileSync(join(root, 'prompt'), 'Fix it');
  const started = await ctl.call('start_agent', {
    task: 'c1',
    project: 'p1',
    agent: 'claude',
    cwd: wt,
    others: [],
    env: { MORVEX_TASK: 'c1', FAKE_RUN: `echo working hard; echo second line; while [ ! -e '${stop}' ]; do sleep 0.1; done; exit 1` },
    prepared: { settings: join(root, 's.json'), instructions: join(root, 'i.md'), mcp: join(root, 'm.json') },
    model: null,
    resume: null,
    promptFile: join(root, 'prompt'),
  });
  assert.equal(started, null);
  setLive('p1', 'c1', { session: true, sub: null });
  followProject('p1');

  const hook = (payload: object) => {
    const r = spawnSync('sh', [script, 'c1'], { input: JSON.stringify(payload), env: { ...env, MORVEX_EVENTS: events }, encoding: 'utf8' });
    assert.equal(r.status, 0, r.stderr);
  };
  hook({ hook_event_name: 'SessionStart', source: 'startup', session_id: 's1' });
  hook({ hook_event_name: 'PostToolUse', tool_name: 'Edit', session_id: 's1', tool_input: { file_path: 'a.ts' } });
  await until(() => saved().column === 'development', 'the card back in Development', 20000);
  assert.equal(saved().moves?.at(-1)?.by, 'agent');
  assert.equal(liveOf('p1', 'c1').sub, 'working');
  assert.equal(saved().claudeSessionId, 's1');

  appendFileSync(
    join(events, 'c1.jsonl'),
    JSON.stringify({ at: 1_767_000_000, morvex: { type: 'complete', summary: 'Fixed the login', howToTest: 'Log in twice' } }) + '\n',
  );
  await until(() => saved().column === 'review', 'the card in Review', 20000);
  assert.deepEqual(saved().handoffs, [{ at: new Date(1_767_000_000_000).toISOString(), summary: 'Fixed the login', howToTest: 'Log in twice' }]);
  assert.equal(saved().reachedReviewBy, 'agent');

  writeFileSync(stop, '');
  await until(() => typeof saved().agentDied === 'string', 'the death recorded', 20000);
  const died = String(saved().agentDied);
  assert.match(died, /^The agent exited 1\.\n/);
  assert.match(died, /working hard\nsecond line/);
  await until(() => problems.includes(died), 'the death shown on the card');
  await until(() => liveOf('p1', 'c1').session === false, 'the session gone after the re-sync', 20000);
});
