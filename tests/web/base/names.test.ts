import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import {
  actionSlug,
  cardBranch,
  checkBranch,
  nameHash,
  normalizeCardBranch,
  shortSlug,
  shownName,
  slugify,
  wordSlug,
  ticketBranchName,
  ticketBranchMissing,
  ticketBranchNeeds,
  ticketLink,
} from '../../../web/base/names';

test('wordSlug', () => {
  const cases: [string, string][] = [
    ['Fix the Login Page', 'fix-the-login-page'],
    ['  --Hello,   World!--  ', 'hello-world'],
    ['Crème brûlée v2', 'cr-me-br-l-e-v2'],
    ['!!!', ''],
    ['', ''],
    ['a_b.c/d', 'a-b-c-d'],
  ];
  for (const [text, want] of cases) assert.equal(wordSlug(text), want, text);
});

test('slugify names new content: accents dropped, untitled when empty, the first free suffix', () => {
  const cases: [string, string[], string][] = [
    ['Café Plan', [], 'cafe-plan'],
    ['Café Plan', ['cafe-plan'], 'cafe-plan-2'],
    ['Café Plan', ['cafe-plan', 'cafe-plan-2', 'cafe-plan-4'], 'cafe-plan-3'],
    ['Crème brûlée v2', [], 'creme-brulee-v2'],
    ['ﬁle №1', [], 'file-no1'],
    ['!!!', [], 'untitled'],
    ['', ['untitled'], 'untitled-2'],
    ['API', ['api'], 'api-2'],
    ['constructor', [], 'constructor'],
  ];
  for (const [text, taken, want] of cases) assert.equal(slugify(text, taken), want, text);
});

test('shortSlug cuts long slugs at a word boundary beyond position 12', () => {
  const cases: [string, string][] = [
    ['Short title', 'short-title'],
    // exactly 32 stays whole
    ['a'.repeat(32), 'a'.repeat(32)],
    ['Run the full integration test suite against staging', 'run-the-full-integration-test'],
    // the last dash at 10 is not beyond 12: the hard cut stays
    ['abcdefghij-klmnopqrstuvwxyzabcdefghijkl', 'abcdefghij-klmnopqrstuvwxyzabcde'],
    // a dash exactly at 12 does not count either; at 13 it does
    ['abcdefghijkl-mnopqrstuvwxyzabcdefghijkl', 'abcdefghijkl-mnopqrstuvwxyzabcde'],
    ['abcdefghijklm-nopqrstuvwxyzabcdefghijkl', 'abcdefghijklm'],
    // a cut that lands on a dash drops it
    ['a'.repeat(31) + ' bbbb', 'a'.repeat(31)],
    ['', ''],
  ];
  for (const [text, want] of cases) {
    const got = shortSlug(text);
    assert.equal(got, want, text);
    assert.ok(got.length <= 32);
  }
});

test('nameHash is FNV-1a over UTF-16 code units in seven base-36 digits', () => {
  const cases: [string, string][] = [
    ['', '0ztntfp'],
    ['a', '1r9wi7g'],
    ['Deploy', '0kkzan2'],
    ['!!!', '0ckr8de'],
    ['é', '0tz86ys'],
    ['😀', '1kdnhdk'],
  ];
  for (const [text, want] of cases) assert.equal(nameHash(text), want, text);
});

test('actionSlug appends the hash only when the slug was cut or replaced', () => {
  const cases: [string, string][] = [
    ['Deploy', 'deploy'],
    ['Run tests', 'run-tests'],
    ['!!!', 'action-0ckr8de'],
    ['', 'action-0ztntfp'],
    ['Run the full integration test suite against staging', 'run-the-full-integration-test-1xevb3u'],
  ];
  for (const [name, want] of cases) assert.equal(actionSlug(name), want, name);
  assert.match(actionSlug('???'), /^action-[0-9a-z]{7}$/);
});

test('card branches', () => {
  assert.equal(cardBranch('ab12cd34', 'Fix the login page'), 'morvex/ab12cd34-fix-the-login-page');
  assert.equal(cardBranch('ab12cd34', '???'), 'morvex/ab12cd34-task');
  assert.equal(cardBranch('ab12cd34', 'Run the full integration test suite against staging'), 'morvex/ab12cd34-run-the-full-integration-test');
  const given: [string, string][] = [
    ['morvex/ab12cd34-my-branch', 'morvex/ab12cd34-my-branch'],
    ['morvex/other-thing', 'morvex/ab12cd34-other-thing'],
    ['Feature/Big Change', 'morvex/ab12cd34-feature-big-change'],
    ['morvex/ab12cd34-', 'morvex/ab12cd34-task'],
    ['morvex/', 'morvex/ab12cd34-task'],
    ['', 'morvex/ab12cd34-task'],
  ];
  for (const [branch, want] of given) assert.equal(normalizeCardBranch('ab12cd34', branch), want, branch);
});

test('ticket branch names', () => {
  const cases: [string, Parameters<typeof ticketBranchName>[0], Parameters<typeof ticketBranchName>[1], string | null][] = [
    ['template with ticket', { ticketBranch: ' feature/{ticket} ' }, { ticket: ' ABC-12 ' }, 'feature/ABC-12'],
    ['key is the same hole', { ticketBranch: '{key}-{key}' }, { ticket: 'X-1' }, 'X-1-X-1'],
    ['feature hole', { ticketBranch: 'f/{feature}' }, { feature: 'Big New Thing' }, 'f/big-new-thing'],
    ['both holes', { ticketBranch: '{ticket}/{feature}' }, { ticket: 'T-9', feature: 'Auth' }, 'T-9/auth'],
    ['mapped entry wins', { ticketBranch: 'x/{ticket}', ticketBranches: { 'T-9': ' release/9 ' } }, { ticket: 'T-9' }, 'release/9'],
    ['blank mapped entry falls back', { ticketBranch: 'x/{ticket}', ticketBranches: { 'T-9': '  ' } }, { ticket: 'T-9' }, 'x/T-9'],
    ['inherited keys are no entries', { ticketBranch: 'x/{ticket}', ticketBranches: {} }, { ticket: 'constructor' }, 'x/constructor'],
    ['empty template', { ticketBranch: '  ' }, { ticket: 'T-9' }, null],
    ['no template', {}, { ticket: 'T-9' }, null],
    ['ticket hole, no ticket', { ticketBranch: 'x/{ticket}' }, { ticket: '  ', feature: 'a' }, null],
    ['no hole, no ticket', { ticketBranch: 'release' }, {}, null],
    ['no hole, a ticket', { ticketBranch: 'release' }, { ticket: 'T-1' }, 'release'],
    ['feature hole, feature slug empty', { ticketBranch: '{ticket}-{feature}' }, { ticket: 'T-1', feature: '!!!' }, null],
    ['feature only, no ticket needed', { ticketBranch: 'f/{feature}' }, { ticket: '', feature: 'x' }, 'f/x'],
  ];
  for (const [what, settings, card, want] of cases) assert.equal(ticketBranchName(settings, card), want, what);
  // A ticket is a key as the tracker writes it; the branch it becomes is checked where it is formed.
  const refused: [Parameters<typeof ticketBranchName>[0], string][] = [
    [{ ticketBranch: '{ticket}' }, 'The ticket branch `PROJ 123` cannot name a git branch: it holds a blank.'],
    [
      { ticketBranch: 'x/{ticket}', ticketBranches: { 'PROJ 123': '--mirror' } },
      'The ticket branch `--mirror` cannot name a git branch: it starts with "-".',
    ],
  ];
  for (const [settings, message] of refused) {
    assert.throws(() => ticketBranchName(settings, { ticket: ' PROJ 123 ' }), { message });
  }
  assert.equal(ticketBranchName({ ticketBranch: 'x/{ticket}', ticketBranches: { 'PROJ 123': 'proj/123' } }, { ticket: 'PROJ 123' }), 'proj/123');
});

test('branch names follow git, the same table as the native side', () => {
  const table = JSON.parse(readFileSync(join(process.cwd(), 'tests', 'fixtures', 'refnames.json'), 'utf8')) as {
    cases: { value: string; reason: string | null }[];
  };
  assert.ok(table.cases.length > 20);
  for (const { value, reason } of table.cases) {
    if (reason === null) assert.equal(checkBranch('base', value), value);
    else assert.throws(() => checkBranch('base', value), { message: `base \`${value}\` cannot name a git branch: it ${reason}.` });
  }
});

test('the card field a template still needs', () => {
  const cases: [string, Parameters<typeof ticketBranchNeeds>[1], 'ticket' | 'feature' | null][] = [
    ['{ticket}/{feature}', { ticket: ' ', feature: '' }, 'ticket'],
    ['{key}/{feature}', { ticket: 'T', feature: ' ' }, 'feature'],
    ['{ticket}/{feature}', { ticket: 'T', feature: 'f' }, null],
    ['plain', {}, null],
  ];
  for (const [template, card, want] of cases) assert.equal(ticketBranchNeeds(template, card), want, template);
});

test('a template warns only for the part it needs beside the one the person typed', () => {
  const cases: [string, Parameters<typeof ticketBranchMissing>[1], 'ticket' | 'feature' | null][] = [
    // The default pattern: a feature alone is a label, nothing is missing.
    ['{ticket}', { feature: 'auth' }, null],
    ['{ticket}', {}, null],
    ['{ticket}/{feature}', { feature: 'auth' }, 'ticket'],
    ['{ticket}/{feature}', { ticket: 'T-1' }, 'feature'],
    ['{ticket}/{feature}', {}, null],
    ['feature/{feature}', { ticket: 'T-1' }, null],
    ['{key}/{feature}', { ticket: 'T-1', feature: 'f' }, null],
  ];
  for (const [template, card, want] of cases) assert.equal(ticketBranchMissing(template, card), want, `${template} ${JSON.stringify(card)}`);
});

test('ticket links encode the ticket', () => {
  const cases: [string | null, string | null, string | null][] = [
    ['https://jira.example.com/browse/{ticket}', ' ABC-1 ', 'https://jira.example.com/browse/ABC-1'],
    ['https://t.example.com/?q={key}&again={ticket}', 'a b/c', 'https://t.example.com/?q=a%20b%2Fc&again=a%20b%2Fc'],
    ['https://t.example.com/{ticket}', '  ', null],
    ['', 'ABC-1', null],
    [null, 'ABC-1', null],
  ];
  for (const [url, ticket, want] of cases) assert.equal(ticketLink(url, ticket), want, `${url} ${ticket}`);
});

test('a name is shown with its control and direction-changing characters escaped', () => {
  const cases: [string, string][] = [
    ['invoice.pdf', 'invoice.pdf'],
    ['invoice\u202Efdp.sh', 'invoice\\u{202e}fdp.sh'],
    ['a\u202Ab\u202Bc\u202Cd\u202De', 'a\\u{202a}b\\u{202b}c\\u{202c}d\\u{202d}e'],
    ['\u2066x\u2067y\u2068z\u2069', '\\u{2066}x\\u{2067}y\\u{2068}z\\u{2069}'],
    ['line\nbreak\ttab\u0000', 'line\\u{a}break\\u{9}tab\\u{0}'],
    ['del\u007f c1\u0085', 'del\\u{7f} c1\\u{85}'],
    // Around the ranges: shown as they are.
    ['\u2029\u202F\u2065\u206A\u00A0é😀', '\u2029\u202F\u2065\u206A\u00A0é😀'],
  ];
  for (const [name, shown] of cases) assert.equal(shownName(name), shown, JSON.stringify(name));
});
