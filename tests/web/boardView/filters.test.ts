// The ticket chip's collator: made on the first comparison, as making one loads ICU's collation data on the page's
// start, and a board without two tickets to sort never compares.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import type { Card } from '../../../web/board/board';

const card = (id: string, column: string, ticket?: string): Card => ({ id, title: id, column, ...(ticket ? { ticket } : {}) });

test('ticket choices sort numbers as numbers, and the collator is made only when two tickets are compared', async () => {
  const Real = Intl.Collator;
  let made = 0;
  Intl.Collator = function (...args: ConstructorParameters<typeof Intl.Collator>) {
    made++;
    return new Real(...args);
  } as unknown as typeof Intl.Collator;
  try {
    // Imported here, after the count is in place, so the module's own scope is counted too.
    const { ticketChoices } = await import('../../../web/boardView/filters');
    assert.equal(made, 0, 'none made at import');

    // In turn; `made` counts the collators made so far.
    const cases: { name: string; cards: Card[]; picked?: string[]; labels: string[]; made: number }[] = [
      { name: 'no tickets', cards: [card('a', 'backlog'), card('b', 'ready')], labels: ['No ticket'], made: 0 },
      { name: 'one ticket on two cards', cards: [card('a', 'backlog', 'T-2'), card('b', 'ready', 'T-2')], labels: ['T-2'], made: 0 },
      { name: 'a ticket only in Done', cards: [card('a', 'done', 'T-1'), card('b', 'ready', 'T-3')], labels: ['T-3'], made: 0 },
      {
        name: 'numbers as numbers',
        cards: [card('a', 'backlog', 'T-10'), card('b', 'ready', 'T-9'), card('c', 'ready', 'T-100')],
        labels: ['T-9', 'T-10', 'T-100'],
        made: 1,
      },
      { name: 'a picked ticket joins the sort', cards: [card('a', 'backlog', 'T-10')], picked: ['T-2'], labels: ['T-2', 'T-10'], made: 1 },
    ];
    for (const c of cases) {
      assert.deepEqual(
        ticketChoices(c.cards, c.picked ?? []).map((x) => x.label),
        c.labels,
        c.name,
      );
      assert.equal(made, c.made, `${c.name}: collators made`);
    }
  } finally {
    Intl.Collator = Real;
  }
});
