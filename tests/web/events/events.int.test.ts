// The event-log tail and appender against the real native side through morvex-ctl: the native file watch wakes the
// tail (the fake clock never polls), and appended lines go through the native append.
import assert from 'node:assert/strict';
import { appendFileSync, mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { appendEvent, readLines } from '../../../web/events/log';
import { tail } from '../../../web/events/tail';
import { FakeClock, pause, until } from '../../support/clock';
import { useCtlHome } from '../../support/ctl-host';

test('the native watch wakes the tail; append_event appends whole lines', async (t) => {
  const clock = new FakeClock(1_800_000_000_000);
  const { root } = await useCtlHome(t, { clock });
  mkdirSync(join(root, 'projects', 'p'), { recursive: true });
  const file = join(root, 'projects', 'p', 'events', 'c1.jsonl');
  const offers: number[][] = [];
  const problems: string[] = [];
  const stop = tail(
    'c1',
    'p',
    (lines) => void offers.push(lines.map((l) => l.n)),
    (p) => problems.push(p),
  );
  t.after(stop);
  await until(() => {
    try {
      return readFileSync(file, 'utf8') === '';
    } catch {
      return false;
    }
  }, 'the tail to make the log');
  // The watch is set up just after the first pass: a line every second until one wakes the tail (the watch reports a
  // burst once the file has been quiet for 50 ms).
  await until(
    async () => {
      await appendEvent('c1', { type: 'sent' }, 'p');
      await pause(1000);
      return offers.length > 0;
    },
    'the watch to report the append',
    30000,
  );
  assert.deepEqual(problems, []);
  appendFileSync(file, '{"at":1,"morvex":{"type":"interrupted"}}\n');
  const before = offers.flat().length;
  await until(() => offers.flat().length > before, 'the next change');
  assert.equal(clock.now(), 1_800_000_000_000, 'no time passed: the watch woke the tail, not the poll');
  const lines = readFileSync(file, 'utf8').split('\n').filter(Boolean);
  assert.deepEqual(JSON.parse(lines[0]!), { at: 1_800_000_000, morvex: { type: 'sent' } });
  assert.deepEqual(
    offers.flat(),
    lines.map((_, i) => i),
  );
});

test('append_event after a writer killed mid-line: its line and every whole one read back', async (t) => {
  const { root } = await useCtlHome(t, { clock: new FakeClock(1_800_000_000_000) });
  mkdirSync(join(root, 'projects', 'p'), { recursive: true });
  const file = join(root, 'projects', 'p', 'events', 'c1.jsonl');
  await appendEvent('c1', { type: 'sent' }, 'p');
  appendFileSync(file, `{"at":1,"morvex":{"type":"said","text":"${'x'.repeat(1 << 20)}`);
  await appendEvent('c1', { type: 'interrupted' }, 'p');
  assert.deepEqual(
    (await readLines('c1', 'p')).map((l) => l.morvex?.type),
    ['sent', 'interrupted'],
  );
});
