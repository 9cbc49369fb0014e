// The benchmark's board: 1,000 cards, about 1.5 MB written.
import type { Card } from '../../web/board/board';

export function cards(): Card[] {
  const body = 'Make the importer accept files with a byte-order mark and report the line of the first bad row. '.repeat(12);
  return Array.from({ length: 1000 }, (_, i) => {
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
