import assert from 'node:assert/strict';
import { test } from 'node:test';
import { service } from '../../../web/base/service';

interface Door {
  open(card: string): string;
  count(): number;
}

test('a service: defaults until bound, the sentence naming an unbound member, reset back to the defaults', async () => {
  const door = service<Door>('door', { count: () => 0 });
  assert.equal(door.get().count(), 0);
  assert.throws(() => door.get().open('c1'), { message: 'door.open was called before start-up bound it.' });

  door.bind({ open: (card) => `opened ${card}` });
  door.bind({ count: () => 2 });
  assert.equal(door.get().open('c1'), 'opened c1', 'a later bind keeps what an earlier one bound');
  assert.equal(door.get().count(), 2);
  assert.equal(await Promise.resolve(door.get()), door.get(), 'awaiting the service answers it, not a throw');

  door.reset();
  assert.equal(door.get().count(), 0);
  assert.throws(() => door.get().open('c1'), /door\.open was called before start-up bound it/);
});
