import assert from 'node:assert/strict';
import { test } from 'node:test';
import { resetAgents, agentService } from '../../../web/agents/registry';
import type { Issue } from '../../../web/base/prereq';
import { notices } from '../../../web/ui/notices';
import { FOCUS_QUIET_MS, onFocus, prereqState, resetPrereqNotice, runCheck } from '../../../web/frame/prereq';
import { FakeClock } from '../../support/clock';
import { useTempHome } from '../../support/host';

const GIT: Issue = { tool: 'git', lead: 'git', sentence: 'was not found. Morvex searched: /bin' };

test('checks: one at a time, the focus rule, and a failure that keeps the issues shown', async () => {
  const clock = new FakeClock();
  await useTempHome({ clock });
  resetAgents();
  resetPrereqNotice();
  notices.set([]);
  const asked: unknown[] = [];
  let answer: () => Promise<Issue[]> = async () => [GIT];
  let release: () => void = () => {};
  agentService.bind({ checkPrerequisites: (agent, options) => (asked.push([agent, options]), answer()) });

  // With nothing shown, focus checks nothing.
  onFocus();
  assert.equal(asked.length, 0);

  await runCheck(false);
  assert.deepEqual(prereqState.get(), { issues: [GIT], checking: false });
  assert.deepEqual(asked, [[null, { readopt: false }]]);

  // Within the quiet time a focus runs none; after it, one.
  await clock.advance(FOCUS_QUIET_MS - 1);
  onFocus();
  assert.equal(asked.length, 1);
  await clock.advance(1);
  answer = () => new Promise((resolve) => (release = () => resolve([])));
  onFocus();
  assert.equal(asked.length, 2);
  assert.equal(prereqState.get().checking, true);
  // While it runs, neither focus nor the button starts another.
  await clock.advance(FOCUS_QUIET_MS * 4);
  onFocus();
  await runCheck(true);
  assert.equal(asked.length, 2);
  release();
  await new Promise((r) => setTimeout(r, 10));
  assert.deepEqual(prereqState.get(), { issues: [], checking: false });

  // "Check again" asks the login shell again; a failure keeps what was shown and says why.
  answer = async () => [GIT];
  await runCheck(true);
  // A command refuses with its plain sentence.
  answer = () => Promise.reject('versions is not a command');
  await runCheck(true);
  assert.deepEqual(asked.slice(-2), [
    [null, { readopt: true }],
    [null, { readopt: true }],
  ]);
  assert.deepEqual(prereqState.get(), { issues: [GIT], checking: false });
  assert.deepEqual(
    notices.get().map((n) => n.text),
    ['Could not check what Morvex needs: versions is not a command'],
  );
});
