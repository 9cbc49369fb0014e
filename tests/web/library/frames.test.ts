// The frame documents and the checks on frame messages: where the policy goes, what the host accepts from a page
// or tile frame, and where pins are drawn.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { checkPageMessage, checkPickedAnchor, checkTileMessage } from '../../../web/library/frames/checks';
import { FRAME_POLICY, exportDocument, pageDocument, tileDocument, withFramePolicy } from '../../../web/library/frames/policy';
import { placePins } from '../../../web/library/frames/geometry';

const META = `<meta http-equiv="Content-Security-Policy" content="${FRAME_POLICY}">`;

test('withFramePolicy puts the policy right after a leading doctype, else at the very start', () => {
  const cases: { name: string; html: string; before: string }[] = [
    { name: 'doctype first', html: '<!DOCTYPE html><title>a</title>', before: '<!DOCTYPE html>' },
    {
      name: 'BOM, blank lines, a comment, doctype',
      html: '\uFEFF\n\n  <!-- made by hand -->\n<!DOCTYPE html>\n<html><title>a</title>',
      before: '\uFEFF\n\n  <!-- made by hand -->\n<!DOCTYPE html>',
    },
    {
      name: 'two comments, lower case, attributes',
      html: '<!--a--><!--b-->\t<!doctype html SYSTEM "about:legacy-compat"><p>',
      before: '<!--a--><!--b-->\t<!doctype html SYSTEM "about:legacy-compat">',
    },
    { name: 'no doctype', html: '<html><title>a</title></html>', before: '' },
    { name: 'empty', html: '', before: '' },
    { name: 'doctype after content', html: '<p>x</p><!doctype html>', before: '' },
    { name: 'not a whole word', html: '<!doctypehtml><p>', before: '' },
    // The parser would take these for content before the doctype: the policy must come first.
    { name: 'text before the doctype', html: 'hi<!doctype html>', before: '' },
    { name: 'no-break space is not whitespace', html: '\u00A0<!doctype html>', before: '' },
    { name: '"<!-->" is a whole comment', html: '<!--><img src="http://x/"><!-- --><!doctype html>', before: '' },
    { name: '"<!--->" is a whole comment', html: '<!---><img src="http://x/">--><!doctype html>', before: '' },
    { name: 'a comment ends at its first -->', html: '<!-- a --><img src="http://x/">--><!doctype html>', before: '' },
    { name: 'a comment ends at --!>', html: '<!-- a --!><img src="http://x/">--><!doctype html>', before: '' },
    { name: 'unclosed comment', html: '<!-- a <!doctype html>', before: '' },
    { name: 'a BOM after whitespace', html: ' \uFEFF<!doctype html>', before: '' },
  ];
  for (const c of cases) {
    const out = withFramePolicy(c.html, '<x-extra>');
    assert.equal(out, c.before + META + '<x-extra>' + c.html.slice(c.before.length), c.name);
  }
});

test('the three documents: the bridge in a page, the stylesheet and script in a tile, nothing in an export', () => {
  const html = '<!doctype html><title>t</title><p>body</p>';
  const page = pageDocument(html);
  assert.ok(page.startsWith('<!doctype html>' + META + '<script>(function () {'));
  assert.ok(page.endsWith('</script><title>t</title><p>body</p>'));
  const tile = tileDocument(html);
  assert.ok(tile.startsWith('<!doctype html>' + META + '<style>:root {'));
  assert.match(tile, /<\/style><script>\(function \(\) \{[\s\S]*window\.morvex = morvex;[\s\S]*<\/script><title>t<\/title>/);
  assert.equal(exportDocument(html), '<!doctype html>' + META + '<title>t</title><p>body</p>');
  // The script texts must not end their own script element early.
  for (const doc of [page, tile]) assert.equal(doc.match(/<\/script>/g)?.length, 1);
});

test('checkPickedAnchor keeps what follows the limits and drops the rest', () => {
  const long = (n: number) => 'a'.repeat(n);
  const cases: { name: string; value: unknown; want: unknown }[] = [
    { name: 'id', value: { id: 'hero' }, want: { id: 'hero' } },
    { name: 'id wins over a path', value: { id: 'hero', path: 'p:1', tag: 'p' }, want: { id: 'hero' } },
    { name: 'id of 200', value: { id: long(200) }, want: { id: long(200) } },
    { name: 'id of 201', value: { id: long(201) }, want: undefined },
    { name: 'id not a slug', value: { id: 'Hero' }, want: undefined },
    { name: 'id not text', value: { id: 3 }, want: undefined },
    { name: 'body', value: { path: '', tag: 'body' }, want: { path: '', tag: 'body' } },
    { name: 'second li of the first ul', value: { path: 'ul:1>li:2', tag: 'li' }, want: { path: 'ul:1>li:2', tag: 'li' } },
    { name: 'under', value: { under: 'plans', path: 'div:1', tag: 'div', x: 1 }, want: { under: 'plans', path: 'div:1', tag: 'div' } },
    { name: 'custom element', value: { path: 'my-card:3>h2:1', tag: 'h2' }, want: { path: 'my-card:3>h2:1', tag: 'h2' } },
    { name: 'leading zero', value: { path: 'li:02', tag: 'li' }, want: undefined },
    { name: 'zero', value: { path: 'li:0', tag: 'li' }, want: undefined },
    { name: 'upper case step', value: { path: 'LI:1', tag: 'li' }, want: undefined },
    { name: 'empty step', value: { path: 'ul:1>>li:1', tag: 'li' }, want: undefined },
    { name: 'trailing >', value: { path: 'ul:1>', tag: 'ul' }, want: undefined },
    { name: 'path of 2000', value: { path: 'p:1>'.repeat(500).slice(0, -1) + '1', tag: 'p' }, want: 'kept' },
    { name: 'path of 2001', value: { path: 'p:1>'.repeat(499) + 'p:111', tag: 'p' }, want: undefined },
    { name: 'tag upper case', value: { path: '', tag: 'BODY' }, want: undefined },
    { name: 'tag of 201', value: { path: '', tag: long(201) }, want: undefined },
    { name: 'tag missing', value: { path: '' }, want: undefined },
    { name: 'under empty', value: { under: '', path: '', tag: 'div' }, want: undefined },
    { name: 'under undefined', value: { under: undefined, path: '', tag: 'div' }, want: undefined },
    { name: 'not an object', value: 'p:1', want: undefined },
    { name: 'null', value: null, want: undefined },
    { name: 'a list', value: [{ id: 'x' }], want: undefined },
  ];
  for (const c of cases) {
    const got = checkPickedAnchor(c.value);
    if (c.want === 'kept') {
      assert.ok(got, c.name);
      assert.equal((got as { path: string }).path.length, 2000, c.name);
    } else assert.deepEqual(got, c.want, c.name);
  }
});

test('checkPageMessage: a checked pick, or every box checked, or nothing', () => {
  const box = { x: -5, y: -20.5, w: 10, h: 0 };
  const many = (n: number) => Array.from({ length: n }, (_, i) => ({ key: `k${i}`, box: null }));
  const cases: { name: string; data: unknown; want: unknown }[] = [
    { name: 'pick', data: { picked: { path: 'ul:1>li:2', tag: 'li' } }, want: { picked: { path: 'ul:1>li:2', tag: 'li' } } },
    { name: 'bad pick', data: { picked: { path: 'ul:1', tag: 'UL' } }, want: undefined },
    { name: 'pick wins over boxes', data: { picked: { id: 'a' }, boxes: [] }, want: { picked: { id: 'a' } } },
    {
      name: 'boxes',
      data: {
        boxes: [
          { key: 'a', box, extra: 1 },
          { key: 'b', box: null },
        ],
      },
      want: {
        boxes: [
          { key: 'a', box },
          { key: 'b', box: null },
        ],
      },
    },
    { name: 'no boxes', data: { boxes: [] }, want: { boxes: [] } },
    { name: '1000 boxes', data: { boxes: many(1000) }, want: { boxes: many(1000) } },
    { name: '1001 boxes', data: { boxes: many(1001) }, want: undefined },
    { name: 'negative width', data: { boxes: [{ key: 'a', box: { x: 0, y: 0, w: -1, h: 5 } }] }, want: undefined },
    { name: 'negative height', data: { boxes: [{ key: 'a', box: { x: 0, y: 0, w: 1, h: -5 } }] }, want: undefined },
    { name: 'infinite x', data: { boxes: [{ key: 'a', box: { x: Infinity, y: 0, w: 1, h: 1 } }] }, want: undefined },
    { name: 'NaN y', data: { boxes: [{ key: 'a', box: { x: 0, y: NaN, w: 1, h: 1 } }] }, want: undefined },
    { name: 'text number', data: { boxes: [{ key: 'a', box: { x: '0', y: 0, w: 1, h: 1 } }] }, want: undefined },
    { name: 'missing box', data: { boxes: [{ key: 'a' }] }, want: undefined },
    { name: 'key not text', data: { boxes: [{ key: 1, box: null }] }, want: undefined },
    { name: 'one bad entry fails all', data: { boxes: [{ key: 'a', box: null }, 'b'] }, want: undefined },
    { name: 'boxes not a list', data: { boxes: { a: null } }, want: undefined },
    { name: 'neither', data: { mode: 'use' }, want: undefined },
    { name: 'a list', data: [{ boxes: [] }], want: undefined },
    { name: 'a date', data: new Date(0), want: undefined },
    { name: 'text', data: 'boxes', want: undefined },
  ];
  for (const c of cases) assert.deepEqual(checkPageMessage(c.data), c.want, c.name);
  // Only the checked fields travel on.
  const got = checkPageMessage({ boxes: [{ key: 'a', box: { x: 1, y: 2, w: 3, h: 4, el: {} } }] });
  assert.deepEqual(got, { boxes: [{ key: 'a', box: { x: 1, y: 2, w: 3, h: 4 } }] });
});

test('checkTileMessage: one key, each request within its limits', () => {
  const actions = ['deploy', 'test'];
  const params = (n: number) => Object.fromEntries(Array.from({ length: n }, (_, i) => [`p${i}`, 'v']));
  const cases: { name: string; data: unknown; want: unknown }[] = [
    { name: 'open https', data: { open: 'https://example.com/a' }, want: { open: 'https://example.com/a' } },
    { name: 'open normalised', data: { open: 'https://Example.com/a b' }, want: { open: 'https://example.com/a%20b' } },
    { name: 'open http', data: { open: 'http://localhost:8080' }, want: { open: 'http://localhost:8080/' } },
    { name: 'open file', data: { open: 'file:///etc/passwd' }, want: undefined },
    { name: 'open script', data: { open: 'javascript:alert(1)' }, want: undefined },
    { name: 'open relative', data: { open: '/a' }, want: undefined },
    { name: 'open of 2048', data: { open: 'https://e.com/' + 'a'.repeat(2048 - 14) }, want: { open: 'https://e.com/' + 'a'.repeat(2048 - 14) } },
    { name: 'open of 2049', data: { open: 'https://e.com/' + 'a'.repeat(2049 - 14) }, want: undefined },
    { name: 'open not text', data: { open: 1 }, want: undefined },
    { name: 'card', data: { card: 'c_1-A' }, want: { card: 'c_1-A' } },
    { name: 'card of 64', data: { card: 'a'.repeat(64) }, want: { card: 'a'.repeat(64) } },
    { name: 'card of 65', data: { card: 'a'.repeat(65) }, want: undefined },
    { name: 'card empty', data: { card: '' }, want: undefined },
    { name: 'card with a dot', data: { card: 'a.b' }, want: undefined },
    { name: 'two keys', data: { card: 'abc', extra: 1 }, want: undefined },
    { name: 'no keys', data: {}, want: undefined },
    { name: 'other key', data: { close: true }, want: undefined },
    { name: 'a list', data: [{ card: 'abc' }], want: undefined },
    {
      name: 'action',
      data: { action: { name: 'deploy', params: { repo: 'api', _x: '' } } },
      want: { action: { name: 'deploy', params: { repo: 'api', _x: '' } } },
    },
    { name: 'action not listed', data: { action: { name: 'rm', params: {} } }, want: undefined },
    { name: 'action extra key', data: { action: { name: 'deploy', params: {}, x: 1 } }, want: undefined },
    { name: 'action params missing', data: { action: { name: 'deploy' } }, want: undefined },
    { name: 'action params a list', data: { action: { name: 'deploy', params: [] } }, want: undefined },
    { name: 'action params null', data: { action: { name: 'deploy', params: null } }, want: undefined },
    { name: '32 params', data: { action: { name: 'test', params: params(32) } }, want: { action: { name: 'test', params: params(32) } } },
    { name: '33 params', data: { action: { name: 'test', params: params(33) } }, want: undefined },
    {
      name: 'value of 512',
      data: { action: { name: 'test', params: { a: 'v'.repeat(512) } } },
      want: { action: { name: 'test', params: { a: 'v'.repeat(512) } } },
    },
    { name: 'value of 513', data: { action: { name: 'test', params: { a: 'v'.repeat(513) } } }, want: undefined },
    { name: 'value not text', data: { action: { name: 'test', params: { a: 1 } } }, want: undefined },
    {
      name: 'key of 64',
      data: { action: { name: 'test', params: { ['k'.repeat(64)]: 'v' } } },
      want: { action: { name: 'test', params: { ['k'.repeat(64)]: 'v' } } },
    },
    { name: 'key of 65', data: { action: { name: 'test', params: { ['k'.repeat(65)]: 'v' } } }, want: undefined },
    { name: 'key starts with a digit', data: { action: { name: 'test', params: { '1a': 'v' } } }, want: undefined },
    { name: 'key starts with a dash', data: { action: { name: 'test', params: { '-a': 'v' } } }, want: undefined },
    { name: 'comment', data: { comment: { card: 'c1', body: ' look ' } }, want: { comment: { card: 'c1', body: ' look ' } } },
    {
      name: 'comment on a line',
      data: { comment: { body: 'b', line: 9, file: 'src/a.ts', repo: 'api', card: 'c1' } },
      want: { comment: { card: 'c1', repo: 'api', file: 'src/a.ts', line: 9, body: 'b' } },
    },
    { name: 'line without file', data: { comment: { card: 'c1', body: 'b', line: 3 } }, want: undefined },
    { name: 'line 0', data: { comment: { card: 'c1', body: 'b', file: 'f', line: 0 } }, want: undefined },
    { name: 'line 1.5', data: { comment: { card: 'c1', body: 'b', file: 'f', line: 1.5 } }, want: undefined },
    { name: 'line text', data: { comment: { card: 'c1', body: 'b', file: 'f', line: '3' } }, want: undefined },
    { name: 'line at the top', data: { comment: { card: 'c1', body: 'b', file: 'f', line: 9007199254740991 } }, want: 'kept' },
    { name: 'line past the top', data: { comment: { card: 'c1', body: 'b', file: 'f', line: 9007199254740992 } }, want: undefined },
    { name: 'body of spaces', data: { comment: { card: 'c1', body: '   ' } }, want: undefined },
    { name: 'body missing', data: { comment: { card: 'c1' } }, want: undefined },
    { name: 'body of 8000', data: { comment: { card: 'c1', body: 'b'.repeat(8000) } }, want: 'kept' },
    { name: 'body of 8001', data: { comment: { card: 'c1', body: 'b'.repeat(8001) } }, want: undefined },
    { name: 'repo empty', data: { comment: { card: 'c1', body: 'b', repo: '' } }, want: undefined },
    { name: 'file with a line feed', data: { comment: { card: 'c1', body: 'b', file: 'a\nb' } }, want: undefined },
    { name: 'file of 513', data: { comment: { card: 'c1', body: 'b', file: 'f'.repeat(513) } }, want: undefined },
    { name: 'comment extra key', data: { comment: { card: 'c1', body: 'b', at: 1 } }, want: undefined },
    { name: 'comment bad card', data: { comment: { card: 'c 1', body: 'b' } }, want: undefined },
  ];
  for (const c of cases) {
    const got = checkTileMessage(c.data, actions);
    if (c.want === 'kept') assert.ok(got, c.name);
    else assert.deepEqual(got, c.want, c.name);
  }
  // Lengths count UTF-16 units: 4000 astral characters are an 8000-unit body.
  assert.ok(checkTileMessage({ comment: { card: 'c1', body: '😀'.repeat(4000) } }, actions));
  assert.equal(checkTileMessage({ comment: { card: 'c1', body: '😀'.repeat(4000) + 'x' } }, actions), undefined);
  // A parameter named like a prototype stays a parameter.
  const proto = JSON.parse('{"action":{"name":"test","params":{"__proto__":"v"}}}') as unknown;
  const got = checkTileMessage(proto, actions) as { action: { params: Record<string, string> } };
  assert.deepEqual(Object.keys(got.action.params), ['__proto__']);
  assert.equal(Object.getPrototypeOf(got.action.params), Object.prototype);
});

test('placePins: measured, visible pins only; pins on one element fan out 20 px to the left', () => {
  const anchor = { path: 'ul:1>li:2', tag: 'li' };
  const pins = [
    { key: 'a', anchor },
    { key: 'b', anchor: { id: 'hero' } },
    { key: 'c', anchor: { ...anchor } },
    { key: 'd', anchor: { id: 'gone' } },
    { key: 'e', anchor: { id: 'empty' } },
    { key: 'f', anchor: { id: 'above' } },
    { key: 'g', anchor: { id: 'edge' } },
    { key: 'h', anchor },
  ];
  const li = { x: 10, y: 4, w: 100, h: 20 };
  const boxes = new Map([
    ['a', li],
    ['b', { x: 0, y: 50, w: 30, h: 10 }],
    ['c', li],
    ['d', null],
    ['e', { x: 5, y: 5, w: 0, h: 0 }],
    ['f', { x: 5, y: -30, w: 10, h: 29 }],
    ['g', { x: 5, y: -30, w: 10, h: 30 }],
  ]);
  const drawn = ['a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'x'].map((key, i) => ({ key, n: i + 1, on: key === 'b' }));
  assert.deepEqual(placePins(drawn, pins, boxes), [
    { key: 'a', n: 1, on: false, left: 110, shift: 0, top: 10 },
    { key: 'b', n: 2, on: true, left: 30, shift: 0, top: 50 },
    { key: 'c', n: 3, on: false, left: 110, shift: 20, top: 10 },
    { key: 'g', n: 7, on: false, left: 15, shift: 0, top: 10 },
  ]);
});
