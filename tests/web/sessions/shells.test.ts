// The number a new shell tab takes: past the open tabs and past every number used this run.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { nextTab } from '../../../web/sessions/shells';

test('a new shell tab never reuses a number used this run', () => {
  const open = (...tabs: number[]) => tabs.map((tab) => ({ tab, folder: '/x' })) as Parameters<typeof nextTab>[0];
  const cases: [Parameters<typeof nextTab>[0], number, number][] = [
    [open(), 0, 1],
    [open(1, 2), 0, 3],
    [open(1), 3, 4],
    [open(5), 2, 6],
  ];
  for (const [tabs, used, want] of cases) assert.equal(nextTab(tabs, used), want);
});
