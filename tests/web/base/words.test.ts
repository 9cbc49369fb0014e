import assert from 'node:assert/strict';
import { test } from 'node:test';
import { errorMessage } from '../../../web/base/errors';
import { plural } from '../../../web/base/plural';

test('errorMessage', () => {
  class Refused extends Error {
    override name = 'Refused';
  }
  const cases: [unknown, string][] = [
    [new Error('disk full'), 'disk full'],
    [new Refused('not yours'), 'not yours'],
    [new Error(''), ''],
    ['plain sentence', 'plain sentence'],
    [{ message: 'looks like one' }, '[object Object]'],
    [42, '42'],
    [null, 'null'],
    [undefined, 'undefined'],
  ];
  for (const [thrown, want] of cases) assert.equal(errorMessage(thrown), want, String(want));
});

test('plural', () => {
  const cases: [number, string, string | undefined, string][] = [
    [0, 'card', undefined, '0 cards'],
    [1, 'card', undefined, '1 card'],
    [2, 'card', undefined, '2 cards'],
    [1, 'box', 'boxes', '1 box'],
    [3, 'box', 'boxes', '3 boxes'],
    [0, 'sketch', 'sketches', '0 sketches'],
    [2, 'branch', undefined, '2 branchs'],
  ];
  for (const [n, one, many, want] of cases) assert.equal(plural(n, one, many), want, want);
});
