// The interface's turn wrapper over morvex-ctl: lines and the end arrive, then nothing; refusals leave no listener.
import assert from 'node:assert/strict';
import { resolve } from 'node:path';
import { after, before, test } from 'node:test';

import { setHost } from '../../../web/base/host';
import { startActionTurn, turnsRunning, onTurns, type Ended } from '../../../web/agents/turns';
import { Ctl } from '../../support/ctl';
import { ctlHost } from '../../support/ctl-host';
import { sandbox } from '../../support/sandbox';

const box = sandbox({ prefix: 'mvx-', env: { PATH: `${resolve('tests/support/fake-agents')}:${process.env.PATH}` } });
const root = box.home;
let ctl: Ctl;

before(() => {
  ctl = new Ctl(box.env);
  setHost(ctlHost(ctl));
});

after(async () => {
  await ctl.close();
  box.cleanup();
});

test('start_action_turn delivers every line and the end, and nothing after', async () => {
  const got: string[] = [];
  let changes = 0;
  const stop = await onTurns(() => changes++);
  const done = new Promise<Ended>((resolveEnd) => {
    void startActionTurn(
      {
        agent: 'codex',
        cwd: root,
        env: { FAKE_RUN: "printf 'one\\ntwo\\n'; printf 'warn\\n' >&2" },
        prompt: 'p',
        turn: { card: 'c1', action: 'A' },
        home: root,
      },
      { line: (l) => got.push(l), stderr: (l) => got.push(`err:${l}`), ended: (e) => resolveEnd(e) },
    );
  });
  assert.deepEqual(await done, { code: 0, error: null });
  assert.deepEqual(
    got.filter((l) => !l.startsWith('err:')),
    ['one', 'two'],
  );
  assert.deepEqual(
    got.filter((l) => l.startsWith('err:')),
    ['err:warn'],
  );
  assert.equal(changes, 2);
  assert.deepEqual(await turnsRunning(), []);
  stop();
  const seen = got.length;
  // A later turn's events under the same name do not reach the ended subscription.
  await new Promise((r) => setTimeout(r, 200));
  assert.equal(got.length, seen);
});

test('a refused start rejects with the sentence and keeps no subscription', async () => {
  const got: string[] = [];
  await assert.rejects(
    startActionTurn(
      { agent: 'grok', cwd: root, env: {}, prompt: 'p', model: '-x', turn: { card: '', action: 'A' } },
      { line: (l) => got.push(l), stderr: () => {}, ended: () => got.push('ended') },
    ),
    { message: 'not a model: -x' },
  );
  assert.deepEqual(got, []);
});
