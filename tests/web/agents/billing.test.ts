// The board's billing notice and whether sessions bill per token.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { billingNotice, isBilled } from '../../../web/agents/billing';

test('the billing notice and the billed flag', () => {
  const cases: [string[], boolean, string | null, string | null, boolean][] = [
    [[], false, null, null, false],
    [[], true, 'No billing variables are set. New sessions use your subscription.', 'Use subscription', false],
    [
      ['ANTHROPIC_API_KEY'],
      true,
      'ANTHROPIC_API_KEY is passed to new sessions. Each session bills per token. Morvex runs several cards at once, so you pay for each card.',
      'Use subscription',
      true,
    ],
    [
      ['A', 'B'],
      true,
      'A, B are passed to new sessions. Each session bills per token. Morvex runs several cards at once, so you pay for each card.',
      'Use subscription',
      true,
    ],
    [['A'], false, 'A is set. New sessions use your subscription.', 'Use API billing', false],
    [['A', 'B'], false, 'A, B are set. New sessions use your subscription.', 'Use API billing', false],
  ];
  for (const [vars, on, text, button, billed] of cases) {
    const n = billingNotice(vars, on);
    assert.equal(n?.text ?? null, text);
    assert.equal(n?.button ?? null, button);
    assert.equal(isBilled(vars, on), billed);
  }
});
