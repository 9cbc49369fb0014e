import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import type { Timers } from '../../../web/frame/timers';
import { UpdateFlow, type Progress, type UpdateParts } from '../../../web/frame/update';
import { useTempHome } from '../../support/host';

/** A clock the test moves: timers fire as time passes. */
class FakeClock implements Timers {
  now = 1_000_000;
  private jobs: { at: number; every: number; fn: () => void; on: boolean }[] = [];
  every(ms: number, fn: () => void) {
    const job = { at: this.now + ms, every: ms, fn, on: true };
    this.jobs.push(job);
    return () => void (job.on = false);
  }
  after(ms: number, fn: () => void) {
    const job = { at: this.now + ms, every: 0, fn, on: true };
    this.jobs.push(job);
    return () => void (job.on = false);
  }
  async advance(ms: number) {
    const end = this.now + ms;
    for (;;) {
      const due = this.jobs.filter((j) => j.on && j.at <= end).sort((a, b) => a.at - b.at)[0];
      if (!due) break;
      this.now = due.at;
      if (due.every) due.at += due.every;
      else due.on = false;
      due.fn();
      await new Promise((r) => setImmediate(r));
    }
    this.now = end;
  }
}

const HOUR = 3_600_000;

async function setup(options: { offers?: () => unknown; kind?: string | null; install?: (send: (m: Progress) => void) => Promise<void> } = {}) {
  const clock = new FakeClock();
  const shown: string[] = [];
  const toasts: string[] = [];
  const restarts: string[] = [];
  const answered: string[] = [];
  let checks = 0;
  const { host } = await useTempHome({
    now: () => clock.now,
    commands: {
      'plugin:app|version': () => '0.31.0',
      bundle_kind: () => options.kind ?? null,
      'plugin:updater|check': () => {
        checks++;
        return (options.offers ?? (() => ({ version: '0.32.0', currentVersion: '0.31.0' })))();
      },
      install_update: async (args) => {
        const channel = args.onEvent as { send: (m: Progress) => void };
        await (options.install ?? (async () => {}))(channel.send);
        return null;
      },
    },
  });
  const parts: UpdateParts = {
    channel: (onMessage) => ({ send: onMessage }),
    notice: (t) => shown.push(t),
    toast: (title, t) => toasts.push(`${title}: ${t}`),
    answerQueued: async (t) => void answered.push(t),
    restart: async () => void restarts.push(`restart after ${answered.length} answer`),
    timers: clock,
  };
  const flow = new UpdateFlow(parts);
  return { flow, clock, shown, toasts, restarts, answered, host, checks: () => checks };
}

describe('update flow', () => {
  test('progress of 300, 300 and 400 of 1000 bytes, then answers the queue and restarts', async () => {
    const statuses: string[] = [];
    const s = await setup({
      install: async (send) => {
        send({ event: 'Started', data: { contentLength: 1000 } });
        for (const n of [300, 300, 400]) send({ event: 'Progress', data: { chunkLength: n } });
        send({ event: 'Finished' });
      },
    });
    await s.flow.boot();
    s.flow.subscribe((st) => statuses.push(st.status));
    await s.flow.install();
    assert.deepEqual(statuses, ['Downloading…', 'Downloading…', 'Downloading 30%', 'Downloading 60%', 'Downloading 100%', 'Installing…']);
    assert.deepEqual(s.answered, ['Morvex restarted for an update before this was answered.']);
    assert.deepEqual(s.restarts, ['restart after 1 answer']);
  });

  test('without a Content-Length the status stays "Downloading…" until "Installing…"', async () => {
    const statuses: string[] = [];
    const s = await setup({
      install: async (send) => {
        send({ event: 'Started', data: { contentLength: null } });
        send({ event: 'Progress', data: { chunkLength: 10 } });
        send({ event: 'Finished' });
      },
    });
    await s.flow.boot();
    s.flow.subscribe((st) => statuses.push(st.status));
    await s.flow.install();
    assert.deepEqual([...new Set(statuses)], ['Downloading…', 'Installing…']);
  });

  test('a failed install clears the status, shows why and keeps the offer', async () => {
    const s = await setup({
      install: async () => {
        throw '127.0.0.1 no longer offers an update';
      },
    });
    await s.flow.boot();
    await s.flow.install();
    assert.equal(s.flow.state.status, '');
    assert.equal(s.flow.state.known?.version, '0.32.0');
    assert.deepEqual(s.shown, ['Could not install 0.32.0: 127.0.0.1 no longer offers an update']);
    assert.deepEqual(s.restarts, []);
    assert.deepEqual(s.answered, []);
    // An install that cannot begin.
    const t = await setup();
    await t.flow.boot();
    const broken = new UpdateFlow({
      ...{ notice: (x: string) => t.shown.push(x) },
      channel: () => {
        throw 'no channel';
      },
    } as unknown as UpdateParts);
    broken.state = { ...t.flow.state };
    await broken.install();
    assert.deepEqual(t.shown, ['Could not start the update: no channel']);
  });

  test('no scheduled check within 24 hours of a successful one', async () => {
    const s = await setup();
    await s.flow.boot();
    assert.equal(s.checks(), 1);
    await s.clock.advance(23 * HOUR);
    assert.equal(s.checks(), 1);
    await s.clock.advance(HOUR);
    assert.equal(s.checks(), 2);
    // A failed check records no time: the next hourly tick tries again.
    s.host.commands['plugin:updater|check'] = () => {
      throw 'offline';
    };
    await s.clock.advance(24 * HOUR);
    const failed = s.flow.state.lastCheck;
    await s.clock.advance(HOUR);
    assert.equal(s.flow.state.lastCheck, failed);
    // No check while an install runs.
    let calls = 0;
    s.host.commands['plugin:updater|check'] = () => void calls++;
    s.flow.state.status = 'Downloading…';
    await s.clock.advance(2 * HOUR);
    assert.equal(calls, 0);
  });

  test('menu check: "Up to date" for 4 seconds; failure shows why', async () => {
    const s = await setup({ offers: () => null });
    await s.flow.boot();
    const labels: string[] = [];
    s.flow.subscribe(() => labels.push(s.flow.menuLabel()));
    await s.flow.menuCheck();
    assert.deepEqual(labels.slice(-2), ['Checking…', 'Up to date']);
    await s.clock.advance(3999);
    assert.equal(s.flow.menuLabel(), 'Up to date');
    await s.clock.advance(1);
    assert.equal(s.flow.menuLabel(), 'Check for updates…');
    s.host.commands['plugin:updater|check'] = () => {
      throw 'no update service is set for this build';
    };
    await s.flow.menuCheck();
    assert.equal(s.flow.menuLabel(), 'Check for updates…');
    assert.deepEqual(s.shown, ['Could not check for an update: no update service is set for this build']);
  });

  test('tray check toasts the answer', async () => {
    let offer: unknown = { version: '0.33.0' };
    const s = await setup({ offers: () => offer });
    await s.flow.trayCheck();
    offer = null;
    await s.flow.trayCheck();
    assert.deepEqual(s.toasts, ['Update: Morvex 0.33.0 is out.', 'Update: Morvex is up to date.']);
    assert.equal(s.flow.state.known, null);
  });

  test('the start-up check stays silent when it fails', async () => {
    const s = await setup({
      offers: () => {
        throw 'no update service is set for this build';
      },
    });
    await s.flow.boot();
    assert.deepEqual(s.shown, []);
    assert.equal(s.flow.state.running, '0.31.0');
  });
});
