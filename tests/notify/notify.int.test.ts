// notify_card through morvex-ctl on a private session bus, against a stand-in notification service that records
// each notification and sends the clicks and closes the test asks for.
import assert from 'node:assert/strict';
import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { after, test, type TestContext } from 'node:test';
import { until } from '../support/clock';
import { Ctl } from '../support/ctl';
import { SessionBus } from '../support/desktop';

const build = process.env.MORVEX_BUILD!;

class FakeService {
  proc: ChildProcessWithoutNullStreams;
  lines: string[] = [];
  constructor(env: NodeJS.ProcessEnv, markup: boolean) {
    this.proc = spawn(join(build, 'tests', 'fake-notifications'), markup ? ['--markup'] : [], { env });
    createInterface({ input: this.proc.stdout }).on('line', (l) => this.lines.push(l));
  }
  posted = () => this.lines.filter((l) => l.startsWith('{')).map((l) => JSON.parse(l) as Record<string, unknown>);
  async say(command: string): Promise<void> {
    const n = this.lines.length;
    this.proc.stdin.write(command + '\n');
    await until(() => this.lines.slice(n).some((l) => l.startsWith('done')), command);
  }
  stop(): void {
    this.proc.kill('SIGTERM');
  }
}

const bus = new SessionBus();
after(() => bus.stop());

/** The fake service and a morvex-ctl on the private bus; both end with the test, whatever its outcome. */
async function setup(t: TestContext, markup: boolean) {
  if (!bus.address) await bus.start();
  const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.address };
  const service = new FakeService(env, markup);
  const exited = new Promise((r) => service.proc.on('exit', r));
  t.after(async () => {
    service.stop();
    await exited;
  });
  await until(() => service.lines.includes('ready'), 'the fake service');
  const ctl = new Ctl(env);
  t.after(async () => assert.equal(await ctl.close(), 0));
  return { service, ctl };
}

const clicks = (ctl: Ctl) =>
  ctl.lines.filter((l) => 'event' in l && l.event === 'morvex://notification-clicked').map((l) => (l as { payload: unknown }).payload);

test('of two notifications only the clicked one emits its ids; the post is what the desktop expects', async (t) => {
  const { service, ctl } = await setup(t, false);
  assert.equal(await ctl.call('notify_card', { title: 'First card', body: 'Waiting · Alpha', project: 'p1', card: 'c1' }), null);
  assert.equal(await ctl.call('notify_card', { title: 'Second', body: 'Idle · Alpha <b>', project: 'p1', card: 'c2' }), null);
  // The service's lines come on a pipe of their own: they may be read after the call's answer.
  await until(() => service.posted().length === 2, 'the two posts');
  const [first, second] = service.posted();
  assert.deepEqual(first, {
    id: 1,
    app: 'morvex',
    replaces: 0,
    icon: '',
    summary: 'First card',
    body: 'Waiting · Alpha',
    expire: -1,
    actions: ['default', 'Open'],
    hints: { 'desktop-entry': 'morvex' },
  });
  assert.equal(second!.body, 'Idle · Alpha <b>', 'no markup: the body is sent as written');
  // The first is dismissed with another key, then closed; the second is clicked.
  await service.say('invoke 1 dismiss');
  await service.say('close 1');
  await service.say('invoke 2 default');
  await until(() => clicks(ctl).length > 0, 'the click event');
  // A click on a closed or unknown notification is nobody's: a later post's click, heard in order, comes next.
  await service.say('invoke 1 default');
  await service.say('invoke 99 default');
  assert.equal(await ctl.call('notify_card', { title: 'Third', body: 'Idle · Alpha', project: 'p1', card: 'c3' }), null);
  await until(() => service.posted().length === 3, 'the third post');
  await service.say(`invoke ${service.posted()[2]!.id} default`);
  await until(() => clicks(ctl).length > 1, 'the third click');
  assert.deepEqual(clicks(ctl), [
    { project: 'p1', card: 'c2' },
    { project: 'p1', card: 'c3' },
  ]);
});

test('the body is escaped only for a service that reads markup; bad ids post nothing', async (t) => {
  const { service, ctl } = await setup(t, true);
  await ctl.call('notify_card', { title: 'T <i>', body: 'Blocked · rate & <b>limit</b>', project: 'p1', card: 'c1' });
  await until(() => service.posted().length > 0, 'the post');
  assert.deepEqual(
    service.posted().map((p) => [p.summary, p.body]),
    [['T <i>', 'Blocked · rate &amp; &lt;b&gt;limit&lt;/b&gt;']],
  );
  await assert.rejects(ctl.call('notify_card', { title: 't', body: 'b', project: 'p1', card: 'a..b' }), /^Error: not a card id: a\.\.b$/);
  await assert.rejects(ctl.call('notify_card', { title: 't', body: 'b', project: '-p', card: 'c1' }), /^Error: not a project id: -p$/);
  assert.equal(service.posted().length, 1);
});

test('without a notification service the call answers the service error', async (t) => {
  if (!bus.address) await bus.start();
  const ctl = new Ctl({ ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.address });
  t.after(async () => assert.equal(await ctl.close(), 0));
  await assert.rejects(ctl.call('notify_card', { title: 't', body: 'b', project: 'p1', card: 'c1' }), /org\.freedesktop\.Notifications/);
});
