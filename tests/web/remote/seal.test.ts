// Sealing against node:crypto, the viewers' shapes, the diff cut and the relay addresses.
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { fromBase64url, NOT_SEALED, open, randomText, roomIdOf, seal, toBase64url } from '../../../web/remote/seal';
import {
  cardsDelta,
  cut,
  diffText,
  hostAddress,
  relayAllowed,
  sentOf,
  viewerCard,
  viewerLink,
  type BoardState,
  type CardFacts,
} from '../../../web/remote/viewers';
import { openFrom, sealFor } from '../../support/viewer';

test('sealing opens with node:crypto both ways, under the right additional data only', async () => {
  const key = randomText(32);
  assert.equal(key.length, 43);
  assert.equal(randomText(18).length, 24);
  const m = { t: 'snapshot', entries: [{ text: 'héllo ✓' }] };
  assert.deepEqual(openFrom(key, await seal(key, m)), m);
  assert.deepEqual(await open(key, sealFor(key, m)), m);
  // A host message sent back as a viewer's is not read: the additional data differs.
  await assert.rejects(open(key, await seal(key, m)));
  await assert.rejects(open(randomText(32), sealFor(key, m)));
  for (const bad of [null, 'x', { iv: 1, data: 'a' }, { iv: 'a' }]) await assert.rejects(open(key, bad), { message: NOT_SEALED });
  const secret = randomText(32);
  assert.equal(await roomIdOf(secret), createHash('sha256').update(secret).digest('hex'));
  // Base64url by table: every tail length, and the two characters that differ from Base64.
  for (const bytes of [[], [0xfb], [0xfb, 0xff], [0xfb, 0xff, 0xbf], [0, 1, 2, 3], [0xff, 0xfe, 0xfd, 0xfc, 0xfb], [...randomBytes(243)]]) {
    const u8 = Uint8Array.from(bytes);
    assert.equal(toBase64url(u8), Buffer.from(u8).toString('base64url'), bytes.join(','));
    assert.deepEqual(fromBase64url(toBase64url(u8)), u8);
  }
  // A burst of seals takes a fresh IV for each.
  const ivs = await Promise.all(Array.from({ length: 600 }, () => seal(key, m).then((x) => x.iv)));
  assert.equal(new Set(ivs).size, 600);
});

test('a file is cut at the last line break before 64,000 characters, else at the limit; files past 512,000 are counted', () => {
  const lines = (n: number, w: number) => Array.from({ length: n }, () => 'x'.repeat(w - 1) + '\n').join('');
  const cases: [string, string, number, boolean][] = [
    ['short', 'a\nb\n', 4, false],
    ['line breaks', lines(250, 300), 63900, true],
    ['no line break', 'y'.repeat(70000), 64000, true],
  ];
  for (const [name, text, length, wasCut] of cases) {
    const r = cut(text);
    assert.equal(r.text.length, length, name);
    assert.equal(r.cut === true, wasCut, name);
  }
  const file = (path: string, n: number) => ({
    repo: 'app',
    path,
    hunks: [
      { content: '@@ -0,0 +1 @@', changes: Array.from({ length: n }, (_, i) => ({ type: i % 7 ? 'insert' : 'normal', content: 'z'.repeat(99) })) },
    ],
  });
  const d = diffText([file('a', 700), ...Array.from({ length: 9 }, (_, i) => file(`f${i}`, 600)), file('last', 1)]);
  assert.equal(d.files[0]!.cut, true);
  assert.ok(d.files[0]!.text.endsWith('\n') && d.files[0]!.text.length < 64000);
  assert.equal(d.files[0]!.added, 600);
  assert.match(d.files[0]!.text, /^@@ -0,0 \+1 @@\n z{99}\n\+z{99}\n/);
  assert.ok(d.files.reduce((n, f) => n + f.text.length, 0) <= 512000);
  // The file that would not fit and every one after it are counted, none skipped over.
  assert.equal(d.files.length + d.left, 11);
  assert.ok(d.left >= 2);
});

test('relays: the page uses exactly the relays the shell lets it reach; addresses and links', () => {
  const table = JSON.parse(readFileSync(join(process.cwd(), 'tests', 'fixtures', 'relays.json'), 'utf8')) as {
    cases: { relay: string; source: string | null }[];
  };
  for (const c of table.cases) assert.equal(relayAllowed(c.relay), c.source !== null, c.relay);
  assert.equal(hostAddress('http://localhost:4103/relay/'), 'ws://localhost:4103/relay/host');
  assert.equal(hostAddress('https://r.example//'), 'wss://r.example/host');
  assert.equal(viewerLink('wss://r.example/', 'R', 'K', 'E'), 'https://r.example/#r=R&k=K&e=E');
});

const facts = (id: string, extra: Partial<CardFacts> = {}): CardFacts => ({
  id,
  title: `T ${id}`,
  body: 'secret body',
  column: 'backlog',
  order: 0,
  repos: [],
  ticket: null,
  branch: null,
  lastActedAt: null,
  status: null,
  edge: null,
  mergeBlocked: null,
  buttons: { step: null, actions: [], recover: [] },
  comments: [],
  ...extra,
});

test('board deltas: changed and new cards, gone ids, columns only when they changed; cards carry only their keys', () => {
  const cols = [{ id: 'backlog', name: 'Backlog' }];
  const b = (cards: CardFacts[], columns = cols): BoardState => ({ project: 'p', name: 'P', columns, cards, proposals: [], pressable: true });
  const sent = sentOf(b([facts('a'), facts('b')]));
  assert.equal(cardsDelta(sent, b([facts('a'), facts('b')])), null);
  const d = cardsDelta(sent, b([facts('a', { title: 'new' }), facts('c')]));
  assert.deepEqual(
    d?.cards.map((c) => c.id),
    ['a', 'c'],
  );
  assert.deepEqual(d?.gone, ['b']);
  assert.equal('columns' in d!, false);
  assert.deepEqual(cardsDelta(sent, b([facts('a'), facts('b')], [...cols, { id: 'qa', name: 'QA' }]))?.columns?.length, 2);
  assert.deepEqual(Object.keys(viewerCard(facts('a'))).sort(), ['column', 'edge', 'id', 'lastActedAt', 'order', 'repos', 'step', 'ticket', 'title']);
});
