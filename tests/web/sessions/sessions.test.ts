// Session names read back as cards.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { cardOfSession } from '../../../web/sessions/sessions';

test('a session name gives its card only when the name holds an id the id rule takes', () => {
  const table = JSON.parse(readFileSync(join(process.cwd(), 'tests', 'fixtures', 'ids.json'), 'utf8')) as {
    cases: { id: string; ok: boolean }[];
  };
  for (const { id, ok } of table.cases) assert.equal(cardOfSession(`morvex-${id}`), ok ? id : null, id);
  const shared: [string, string | null][] = [
    ['morvex-actions', null],
    ['morvex-shell', null],
    ['other-c1', null],
    ['c1', null],
    ['morvex-c1', 'c1'],
  ];
  for (const [name, card] of shared) assert.equal(cardOfSession(name), card, name);
});
