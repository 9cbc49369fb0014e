// The benchmark's board: 1,000 cards (about 1.5 MB written) unless told otherwise.
import type { Card } from '../../web/board/board';

export function cards(n = 1000): Card[] {
  const body = 'Make the importer accept files with a byte-order mark and report the line of the first bad row. '.repeat(12);
  return Array.from({ length: n }, (_, i) => {
    const id = i.toString(16).padStart(8, '0');
    return {
      id,
      title: `Card number ${i} of the benchmark board`,
      body,
      column: ['backlog', 'ready', 'development', 'review', 'approved', 'done'][i % 6]!,
      createdAt: '2025-01-31T09:05:00.000Z',
      repos: ['api', 'web'],
      baseByRepo: { api: 'main', web: 'main' },
      branch: `morvex/${id}-card-number-${i}`,
      moves: [{ column: 'ready', at: '2025-01-31T09:05:00.000Z', by: 'you' }],
    };
  });
}

/**
 * A board for the view: n cards over every column (two project columns among them), with features, tickets, two
 * repos, and every seventh card starting after the card before it.
 */
export function viewCards(n: number): Card[] {
  const columns = ['backlog', 'spec', 'ready', 'development', 'review', 'qa', 'approved', 'done'];
  return Array.from({ length: n }, (_, i) => {
    const id = `v${i.toString(16).padStart(7, '0')}`;
    const card: Card = {
      id,
      title: `Card number ${i} of the view benchmark`,
      body: 'Make the importer accept files with a byte-order mark.',
      column: columns[i % columns.length]!,
      createdAt: '2025-01-31T09:05:00.000Z',
      lastActedAt: '2025-01-31T09:05:00.000Z',
      lastActor: 'you',
      repos: i % 3 ? ['api'] : ['api', 'web'],
      feature: `feature-${i % 5}`,
      ticket: `T-${i % 40}`,
    };
    if (i % 7 === 6) card.startsAfter = [`v${(i - 1).toString(16).padStart(7, '0')}`];
    return card;
  });
}
