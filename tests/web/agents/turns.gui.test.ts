// A headless turn started from the page dies with the app: exit status 0, the agent and its child gone.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { test } from 'node:test';

import { App, privateDesktop, readJson, sandbox, waitFor } from '../../support/desktop';

const source = process.env.MORVEX_SOURCE ?? process.cwd();
const { x, bus } = privateDesktop();

function alive(pid: number): boolean {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

function selftestScript(dir: string, args: unknown[]): string {
  const r = spawnSync(
    join(source, 'node_modules', '.bin', 'esbuild'),
    [join(source, 'tests', 'web', 'agents', 'turn-page.ts'), '--bundle', '--format=iife', '--global-name=selftest', '--target=safari16'],
    { encoding: 'utf8' },
  );
  assert.equal(r.status, 0, r.stderr);
  const file = join(dir, 'turn-page.js');
  writeFileSync(file, `${r.stdout}\nreturn await selftest.run(...${JSON.stringify(args)});\n`);
  return file;
}

test('exiting the app ends a running turn and the children it left', async () => {
  const box = sandbox();
  const pids = join(box.dir, 'pids');
  const wt = join(box.dir, 'wt');
  mkdirSync(wt);
  const env = { FAKE_OUT: join(box.dir, 'out'), FAKE_RUN: `sleep 1000 & echo "$$ $!" > '${pids}'; echo up; wait` };
  const script = selftestScript(box.dir, [env, wt, join(box.state, 'codex-action')]);
  const path = `${resolve(source, 'tests/support/fake-agents')}:${process.env.PATH}`;
  const app = new App({ ...box.env, PATH: path, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address, MORVEX_SELFTEST: script });
  try {
    type Result = { value?: { lines: string[]; running: unknown[] }; error?: string };
    const result = await waitFor(() => readJson(join(box.state, 'selftest', 'main.json')) as Result | undefined, 60000, 'self-test result');
    assert.equal(result.error, undefined, `${result.error}\n${app.stderr}`);
    assert.deepEqual(result.value, { lines: ['up'], running: [{ card: 'c1', action: 'Stay' }] });
    const [fake, sleeper] = readFileSync(pids, 'utf8').trim().split(' ').map(Number);
    assert.ok(alive(fake!) && alive(sleeper!));
    await app.stop();
    assert.equal(await app.exited, 0, `signal ${app.proc.signalCode}\n${app.stderr}`);
    await waitFor(() => !alive(fake!) && !alive(sleeper!), 10000, 'the turn and its child to end');
    assert.ok(existsSync(join(box.dir, 'out', 'argv')));
  } finally {
    await app.stop();
    box.cleanup();
  }
});
