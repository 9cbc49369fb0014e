import assert from 'node:assert/strict';
import { test } from 'node:test';
import { aheadStore } from '../../../web/base/ahead';

test('work begun ahead: begun once per key, taken once, and let go only by the call that began it', () => {
  const store = aheadStore<string>();
  let made = 0;
  const make = (v: string) => () => (made++, v);

  const dropped: string[] = [];
  const first = store.begin(
    [
      ['a', make('a1')],
      ['a', make('a2')],
      ['b', make('b1')],
    ],
    (work, key) => dropped.push(`${key}=${work}`),
  );
  assert.equal(made, 2, 'a key named twice, or already begun, begins nothing more');
  const again = store.begin([['a', make('a3')]]);
  assert.equal(made, 2);
  again();
  assert.equal(store.peek('a'), 'a1', 'a release lets go only of what its own call began');

  assert.equal(store.take('a'), 'a1');
  assert.equal(store.take('a'), undefined, 'taken once');
  const later = store.begin([['a', make('a4')]]);
  first();
  assert.equal(store.peek('a'), 'a4', "an earlier release does not drop the key's new work");
  assert.equal(store.peek('b'), undefined, 'what the earlier call began and nobody took is let go');
  assert.deepEqual(dropped, ['b=b1'], 'only work let go untaken is told as dropped');
  later();
  assert.equal(store.peek('a'), undefined);
  first();
  assert.deepEqual(dropped, ['b=b1'], 'a second release tells nothing again');
});
