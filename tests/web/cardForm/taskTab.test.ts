// The Task tab's rules: links, declared fields, history and cost, and the dock's next steps.
process.env.TZ = 'UTC';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { relativeTime } from '../../../web/cardForm/cardForm';
import * as tab from '../../../web/cardForm/taskTab';
import * as links from '../../../web/board/links';
import { libraryItems, openItem, setItemOpener } from '../../../web/library/items';
import type { ProjectRecord } from '../../../web/project/project';
import { useTempHome } from '../../support/host';

const proj: ProjectRecord = {
  id: 'p1',
  name: 'P',
  repos: [{ name: 'api', path: '/a', displayName: 'API' }],
  columns: [{ id: 'spec', name: 'Spec', after: 'backlog' }],
};
const usage = (input: number, output: number, cacheRead: number, cacheWrite: number, model?: string) => ({
  input,
  output,
  cacheRead,
  cacheWrite,
  ...(model ? { model } : {}),
});

test('prices: dated model names read as their family; cost and its text', () => {
  assert.deepEqual(tab.priceOf('claude-sonnet-4-6-20250101'), tab.PRICES['claude-sonnet-4-6']);
  assert.equal(tab.priceOf('claude-sonnet-4-6-2025010'), null, 'seven digits are not a date');
  assert.equal(tab.priceOf('gpt-5'), null);
  const cases: [ReturnType<typeof usage>, string | null][] = [
    [usage(1_000_000, 0, 0, 0, 'claude-sonnet-4-6-20250101'), '$3.00'],
    [usage(1000, 1000, 1000, 1000, 'claude-opus-4-6'), '$0.04'],
    [usage(100, 10, 0, 0, 'claude-haiku-4-5'), '<$0.01'],
    [usage(0, 0, 0, 0, 'claude-haiku-4-5'), '$0.00'],
    [usage(0, 0, 1_000_000, 0, 'claude-fable-5-1'), '$0.25'],
    [usage(1, 1, 1, 1, 'mystery'), null],
  ];
  for (const [u, want] of cases) {
    const cost = tab.costOf(u, u.model);
    assert.equal(cost === null ? null : tab.costText(cost), want, JSON.stringify(u));
  }
});

test('the cost note: subscription, no model, no price, or the estimate', () => {
  const u = usage(2_000_000, 0, 0, 0, 'claude-sonnet-4-6-20250101');
  assert.equal(tab.costNote(u, false), 'These sessions run on your subscription. Nothing is billed per token.');
  assert.equal(tab.costNote(usage(1, 1, 1, 1), true), 'The transcript did not name a model, so there is no estimate.');
  assert.equal(tab.costNote(usage(1, 1, 1, 1, 'o3'), true), 'No published price for o3, so there is no estimate.');
  assert.equal(tab.costNote(u, true), "Estimated $6.00 at claude-sonnet-4-6-20250101 list prices. The bill is your provider's.");
  assert.equal(tab.usageLine(usage(1200, 300, 5000, 500)), '2,000 new · 7,000 total · 1,200 in · 300 out · 500 cache write · 5,000 cache read');
});

test('history: moves with their stays and merges, sorted; the summary', () => {
  const now = Date.parse('2026-03-05T12:00:00Z');
  const card = {
    id: 'c',
    title: 'T',
    column: 'spec',
    moves: [
      { column: 'backlog', at: '2026-03-01T09:00:00Z', by: 'you' },
      { column: 'development', at: '2026-03-01T09:00:30Z', by: 'gate' },
      { column: 'review', at: '2026-03-01T11:05:30Z', by: 'agent' },
      { column: 'spec', at: '2026-03-05T10:00:00Z', by: 'you' },
    ],
    mergedAtByRepo: { api: '2026-03-04T08:00:00Z' },
    usage: usage(400_000, 50_000, 1_000_000, 100_000, 'claude-haiku-4-5'),
  };
  assert.deepEqual(
    tab.historySteps(proj, card, now).map((s) => `${s.when} ${s.what}`),
    [
      '1 Mar 09:00 Backlog · you · <1m',
      '1 Mar 09:00 Development · gate · 2h 05m',
      '1 Mar 11:05 Review · agent · 3d 22h',
      '4 Mar 08:00 Merged API',
      '5 Mar 10:00 Spec · you · 2h 00m',
    ],
  );
  assert.equal(tab.historySummary(proj, card, false, now), '550k tokens · Spec since 10:00');
  assert.equal(tab.historySummary(proj, card, true, now), '550k tokens · ~$0.95 · Spec since 10:00');
  assert.equal(tab.historySummary(proj, card, true, Date.parse('2026-03-07T12:00:00Z')), '550k tokens · ~$0.95 · Spec since 5 Mar');
  assert.equal(tab.hasHistory(proj, { id: 'n', title: '', column: 'backlog' }, now), false);
  const stays: [number, string][] = [
    [59_000, '<1m'],
    [60_000, '1m'],
    [3_599_000, '59m'],
    [3_600_000 + 5 * 60_000, '1h 05m'],
    [86_400_000 * 2 + 3_600_000 * 3, '2d 3h'],
  ];
  for (const [ms, want] of stays) assert.equal(tab.stayText(ms), want);
});

test('declared fields: rows, what leaving an input does, who set a value', () => {
  const p = { ...proj, fields: [{ name: 'Spec', kind: 'url' }, { name: 'Preview', kind: 'url', perRepo: true }, { name: 'Notes' }] };
  const card = {
    id: 'c',
    title: 'T',
    column: 'review',
    repos: ['api'],
    fields: { Spec: 'https://x.test/s', Preview: { api: 'http://p' } },
    fieldsSetBy: { Spec: { by: 'you', at: '2026-01-01T00:00:00Z' }, Preview: { api: { by: 'gate', action: 'Deploy', at: '2026-01-01T00:00:00Z' } } },
  };
  const rows = tab.fieldRows(p, card);
  assert.deepEqual(
    rows.map((r) => [r.field, r.repo ?? '', r.value]),
    [
      ['Spec', '', 'https://x.test/s'],
      ['Preview', 'api', 'http://p'],
      ['Notes', '', ''],
    ],
  );
  const leave: [string | undefined, string, string, unknown][] = [
    ['url', '', 'ftp://files.test/a', { problem: 'Takes an address that starts with http:// or https://.' }],
    ['url', '', 'HTTPS://X.TEST', { write: 'HTTPS://X.TEST' }],
    ['url', '', 'http://', { problem: tab.NOT_AN_ADDRESS }],
    ['url', 'https://a', '  https://a  ', null],
    ['url', 'https://a', '', { write: '' }],
    [undefined, '', 'ftp://fine here', { write: 'ftp://fine here' }],
  ];
  for (const [kind, was, typed, want] of leave) assert.deepEqual(tab.fieldLeave(kind, was, typed), want, typed);
  const at = Date.parse('2026-01-01T00:00:00Z');
  const who: [string, string | undefined, string][] = [
    ['you', undefined, 'Set by You · 5s ago'],
    ['assistant', undefined, 'Set by Assistant · 5s ago'],
    ['gate', undefined, 'Set by A gate · 5s ago'],
    ['agent', undefined, 'Set by Agent · 5s ago'],
    ['action', 'Deploy', 'Set by Deploy · 5s ago'],
    ['action', undefined, 'Set by an action · 5s ago'],
  ];
  for (const [by, action, want] of who)
    assert.equal(tab.setByText({ by, at: '2026-01-01T00:00:00Z', ...(action ? { action } : {}) }, at + 5000, relativeTime), want);
});

test('links: rows, gone items, what the add row offers; the Library listing and opening', async () => {
  const items = [
    { kind: 'document', name: 'plan-a', title: 'Plan A' },
    { kind: 'document', name: 'notes' },
    { kind: 'file', name: 'x.pdf' },
  ];
  assert.deepEqual(links.linkRow({ kind: 'plan', name: 'plan-a' }, items), {
    title: 'Plan A',
    open: 'Open plan-a',
    badge: 'plan',
    gone: false,
    remove: 'Remove the link to Plan A',
  });
  assert.deepEqual(links.linkRow({ kind: 'page', name: 'gone-page' }, items), {
    title: 'gone-page',
    open: 'Open gone-page',
    badge: 'deleted',
    gone: true,
    remove: 'Remove the link to gone-page',
  });
  assert.equal(links.linkRow({ kind: 'page', name: 'p' }, null).gone, false, 'nothing is gone before the listing is read');
  assert.deepEqual(
    links.linkChoices(items, [{ kind: 'plan', name: 'plan-a' }], 'document').map((i) => i.name),
    ['notes'],
  );
  assert.deepEqual(links.linkChoices(items, [], 'sketch'), []);
  assert.deepEqual(['document', 'page', 'sketch', 'file'].map(links.noneToLink), [
    'No documents to link',
    'No pages to link',
    'No sketches to link',
    'No files to link',
  ]);

  const { root } = await useTempHome();
  const folder = join(root, 'projects', 'p1');
  for (const [dir, name] of [
    ['docs', 'b-doc.md'],
    ['docs', 'a-doc.md'],
    ['docs', 'skip.txt'],
    ['pages', 'home.html'],
    ['files', 'report.pdf'],
    ['files', '.hidden'],
  ]) {
    mkdirSync(join(folder, dir!), { recursive: true });
    writeFileSync(join(folder, dir!, name!), 'x');
  }
  assert.deepEqual(await libraryItems('p1'), [
    { kind: 'document', name: 'a-doc' },
    { kind: 'document', name: 'b-doc' },
    { kind: 'page', name: 'home' },
    { kind: 'file', name: 'report.pdf' },
  ]);
  await assert.rejects(openItem('p1', 'Fix login', 'plan', 'gone'), {
    message: 'Fix login links to the document gone. The project no longer has it.',
  });
  await assert.rejects(openItem('p1', 'Fix login', 'file', 'old.pdf'), {
    message: 'Fix login links to the file old.pdf. The project no longer has it.',
  });
  const opened: string[] = [];
  setItemOpener(async (p, kind, name) => void opened.push(`${p} ${kind} ${name}`));
  await openItem('p1', 'Fix login', 'page', 'home');
  await openItem('p1', 'Fix login', 'plan', 'a-doc');
  assert.deepEqual(opened, ['p1 page home', 'p1 document a-doc']);
  setItemOpener(null);
  await assert.rejects(openItem('p1', 'Fix login', 'file', '../p1/docs/a-doc.md'), {
    message: 'Fix login links to the file ../p1/docs/a-doc.md. The project no longer has it.',
  });
  await assert.rejects(openItem('p1', 'Fix login', 'file', '.hidden'), {
    message: 'Fix login links to the file .hidden. The project no longer has it.',
  });

  // Reading never creates the Library's folders, in a project that has none or one that has some.
  assert.deepEqual(await libraryItems('p2'), []);
  await assert.rejects(openItem('p2', 'Fix login', 'plan', 'a'), { message: 'Fix login links to the document a. The project no longer has it.' });
  assert.equal(existsSync(join(root, 'projects', 'p2')), false);
  assert.deepEqual(
    ['docs', 'pages', 'sketches', 'files'].filter((d) => existsSync(join(folder, d))),
    ['docs', 'pages', 'files'],
  );
});
