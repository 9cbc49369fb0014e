import { click, render } from '../../support/dom';
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { createElement } from 'react';
import { MarkdownView, markdownRenderer, type MarkdownViewProps } from '../../../web/ui/MarkdownView';
import { badgeTitle, linkify, renderMarkdown, type CardRef, type LinkMaps } from '../../../web/base/markdown';
import { setHost } from '../../../web/base/host';
import { nodeHost } from '../../support/host';

// The renderer's module, loaded as the page loads it.
await markdownRenderer.load();

const cards = new Map<string, CardRef>([
  ['ab12cd34', { title: 'Fix login', column: 'Review' }],
  ['ee00ff11', { title: 'Fix login', column: 'Done' }],
  ['12345678', { title: 'Numbers first', column: 'Ready' }],
]);
const maps: LinkMaps = { cards, sketches: { flow: 'Checkout flow' }, docs: { plan: 'The plan' } };

test('linkify finds known cards, quoted titles, sketches and documents', () => {
  const L = (text: string, href: string) => ({ text, href });
  const T = (text: string) => ({ text });
  const cases: [string, string, ReturnType<typeof linkify>][] = [
    ['id between spaces', 'see ab12cd34 now', [T('see '), L('ab12cd34', 'morvex:card:ab12cd34'), T(' now')]],
    ['id before a full stop', 'Done in ab12cd34.', [T('Done in '), L('ab12cd34', 'morvex:card:ab12cd34'), T('.')]],
    ['id followed by a digit', 'ab12cd345', null],
    ['id after a dash', 'morvex-ab12cd34', null],
    ['id after a slash or before an underscore', 'x/ab12cd34 ab12cd34_x', null],
    ['unknown id', 'see ffffffff', null],
    ['id that looks like a number', '12345678', [L('12345678', 'morvex:card:12345678')]],
    ['curly-quoted title, first card in map order', 'fix “Fix login” first', [T('fix '), L('“Fix login”', 'morvex:card:ab12cd34'), T(' first')]],
    ['straight-quoted title', '"Numbers first"', [L('"Numbers first"', 'morvex:card:12345678')]],
    // The unknown quote stays; its closing quote opens the next quoted text.
    ['unknown quote, later title still found', 'say "hi" and "Fix login"', [T('say "hi" and '), L('"Fix login"', 'morvex:card:ab12cd34')]],
    // The first quoted text is " b ", no title; its closing quote then opens the title.
    ['stray quote before a title', 'a " b "Fix login"', [T('a " b '), L('"Fix login"', 'morvex:card:ab12cd34')]],
    ['document', 'read doc:plan.', [T('read '), L('doc:plan', 'morvex:doc:plan'), T('.')]],
    ['sketch', '(sketch:flow)', [T('('), L('sketch:flow', 'morvex:sketch:flow'), T(')')]],
    ['upper-case name not matched', 'doc:Plan', null],
    ['unknown document', 'doc:other', null],
    ['name glued to a word', 'mydoc:plan', null],
    ['inherited keys are not items', 'doc:constructor', null],
    ['a quote opened and never closed, then a title', '“open “Fix login”', [T('“open '), L('“Fix login”', 'morvex:card:ab12cd34')]],
    [
      'a quoted text longer than any title',
      `“${'x'.repeat(50)}” and "Fix login"`,
      [T(`“${'x'.repeat(50)}” and `), L('"Fix login"', 'morvex:card:ab12cd34')],
    ],
    ['a title with no closing quote', '"Fix login', null],
  ];
  for (const [what, text, want] of cases) assert.deepEqual(linkify(text, maps), want, what);
  assert.equal(linkify('see ab12cd34', {}), null, 'no maps, no links');
  // Many unclosed curly quotes: each looks for its closing quote once, so the title after them is still found.
  const many = `${'“'.repeat(80_000)} "Fix login"`;
  assert.deepEqual(linkify(many, maps), [T(`${'“'.repeat(80_000)} `), L('"Fix login"', 'morvex:card:ab12cd34')]);
});

test('badge titles are cut to 40 characters', () => {
  assert.equal(badgeTitle('a'.repeat(40)), 'a'.repeat(40));
  assert.equal(badgeTitle('a'.repeat(60)), 'a'.repeat(39) + '…');
  assert.equal(badgeTitle('a'.repeat(38) + '  tail of it'), 'a'.repeat(38) + '…');
});

test('raw HTML, script and javascript: links in agent text render inert', () => {
  const evil = [
    '<script>alert(1)</script>',
    '<img src=x onerror="alert(1)">',
    '[click](javascript:alert(1))',
    '[click](JaVaScRiPt:alert(1))',
    '<javascript:alert(1)>',
    '[x](&#106;avascript:alert(1))',
    '[data](data:text/html;base64,PHNjcmlwdD4=)',
    '![img](javascript:alert(1))',
    '[rel](docs/plan.md)',
    '[file](file:///etc/passwd)',
  ].join('\n\n');
  const html = renderMarkdown(evil);
  assert.doesNotMatch(html, /<script|<img[^>]*onerror|href="(?:javascript|data|file|docs)/i);
  assert.match(html, /&lt;script&gt;/);
  assert.doesNotMatch(html, /<a /, 'none of these is a link');
});

test('remote images draw as their link text and are never fetched; images the app makes stay images', () => {
  const cases: [string, string][] = [
    ['![chart](http://127.0.0.1:9/?leak=1)', '<p><a href="http://127.0.0.1:9/?leak=1">chart</a></p>\n'],
    ['![](https://host/x.png)', '<p><a href="https://host/x.png">https://host/x.png</a></p>\n'],
    ['![a *b*](//host/x.png)', '<p>a b</p>\n'],
    // markdown-it itself leaves an image of a refused scheme as its source text.
    ['![x](file:///etc/passwd)', '<p>![x](file:///etc/passwd)</p>\n'],
    ['![dot](data:image/png;base64,AAAA)', '<p><img src="data:image/png;base64,AAAA" alt="dot"></p>\n'],
  ];
  for (const [text, html] of cases) assert.equal(renderMarkdown(text), html, text);
});

test('links: web links stay, in-app links become badges only for known items', () => {
  const html = renderMarkdown(
    '[site](https://example.com) [mail](MAILTO:me@example.com) [card](morvex:card:ab12cd34) [gone](morvex:card:ffffffff) [doc](morvex:doc:plan) [sk](morvex:sketch:flow) [ftp](ftp://x)',
    maps,
  );
  assert.match(html, /<a href="https:\/\/example.com">site<\/a>/);
  assert.match(html, /<a href="MAILTO:me@example.com">mail<\/a>/);
  assert.match(
    html,
    /<button type="button" class="card-badge" title="Fix login" data-badge-kind="card" data-badge-id="ab12cd34">Fix login<span class="card-badge-column"> · Review<\/span><\/button>/,
  );
  assert.match(html, / gone /, 'an unknown card is plain text');
  assert.match(html, />The plan<span class="card-badge-column"> · document</);
  assert.match(html, />Checkout flow<span class="card-badge-column"> · sketch</);
  assert.match(html, / ftp<\/p>/, 'another scheme is plain text');
  // Without maps a written in-app link is plain text.
  assert.doesNotMatch(renderMarkdown('[card](morvex:card:ab12cd34)'), /card-badge|<a /);
});

test('mentions are linked only outside links and code', () => {
  const html = renderMarkdown('ab12cd34 `ab12cd34` [ab12cd34](https://x.example) and doc:plan', maps);
  assert.equal(html.match(/data-badge-id="ab12cd34"/g)?.length, 1);
  assert.match(html, /<code>ab12cd34<\/code>/);
  assert.match(html, /<a href="https:\/\/x.example">ab12cd34<\/a>/);
  assert.match(html, /data-badge-id="plan"/);
  assert.doesNotMatch(renderMarkdown('ab12cd34'), /card-badge/, 'no maps, no mentions');
});

test('GitHub-flavoured blocks carry their source lines when asked', () => {
  const text = [
    '# Title', // 1
    '', // 2
    'Para one', // 3
    'still one', // 4
    '', // 5
    '- item', // 6
    '- ~~two~~', // 7
    '', // 8
    '```ts', // 9
    'const x = 1;', // 10
    '```', // 11
    '', // 12
    '| a | b |', // 13
    '|---|---|', // 14
    '| 1 | 2 |', // 15
    '', // 16
    '---', // 17
    '', // 18
    '    indented code', // 19
    '', // 20
    'https://example.com and README.md', // 21
  ].join('\n');
  const html = renderMarkdown(text, { lines: true });
  const marks: [string, string, string][] = [
    ['h1', '1', '1'],
    ['p', '3', '4'],
    ['li', '6', '6'],
    ['li', '7', '7'],
    ['pre', '9', '11'],
    ['tr', '13', '13'],
    ['tr', '15', '15'],
    ['hr', '17', '17'],
    ['pre', '19', '19'],
  ];
  for (const [tag, line, end] of marks) {
    assert.match(html, new RegExp(`<${tag} data-line="${line}" data-end="${end}"`), `${tag} ${line}`);
  }
  assert.match(html, /<s>two<\/s>/);
  assert.match(html, /<code class="language-ts">/);
  assert.match(html, /<a href="https:\/\/example.com">https:\/\/example.com<\/a> and README.md/);
  assert.doesNotMatch(renderMarkdown(text), /data-line/);
});

async function view(props: Partial<MarkdownViewProps> & { children: string }) {
  return render(createElement(MarkdownView, props as MarkdownViewProps));
}

test('MarkdownView renders sanitised Markdown in a "md" block', async () => {
  setHost(nodeHost());
  const plain = await view({ children: '**hi** <b onclick="x()">raw</b>' });
  const block = plain.container.firstElementChild!;
  assert.equal(block.className, 'md');
  assert.equal(block.querySelector('strong')?.textContent, 'hi');
  assert.equal(block.querySelector('b'), null);
  assert.match(block.textContent ?? '', /<b onclick="x\(\)">raw<\/b>/);
  await plain.unmount();

  const extra = await view({ children: 'x', className: 'card-body' });
  assert.equal(extra.container.firstElementChild!.className, 'md card-body');
  await extra.unmount();
});

test('MarkdownView keeps every block as the browser shows it, source lines included', async () => {
  setHost(nodeHost());
  const v = await view({ children: '# Title\n\nPara\n\n- one\n- two\n\n| a |\n|---|\n| 1 |', lines: true });
  const block = v.container.firstElementChild!;
  assert.deepEqual(
    [...block.children].map((el) => [el.tagName, el.getAttribute('data-line')]),
    [
      ['H1', '1'],
      ['P', '3'],
      ['UL', null],
      ['TABLE', null],
    ],
  );
  assert.deepEqual(
    [...block.querySelectorAll('li')].map((li) => [li.textContent, li.getAttribute('data-line')]),
    [
      ['one', '5'],
      ['two', '6'],
    ],
  );
  assert.equal(block.querySelector('td')?.textContent, '1');
  await v.unmount();
});

test('MarkdownView: badges open their item, web links go to the desktop, nothing navigates', async () => {
  const h = nodeHost();
  setHost(h);
  const opened: string[] = [];
  const long = 'A title that is rather longer than forty characters in all';
  const v = await view({
    children: 'Card ab12cd34, “' + long + '”, doc:plan, sketch:flow, [web](https://example.com/a) and [bad](morvex:card:ffffffff).',
    cards: new Map([...cards, ['99999999', { title: long, column: 'Backlog' }]]),
    sketches: maps.sketches!,
    docs: maps.docs!,
    onOpen: (id) => opened.push(`card ${id}`),
    onOpenSketch: (name) => opened.push(`sketch ${name}`),
    onOpenDoc: (name) => opened.push(`doc ${name}`),
  });
  const badges = [...v.container.querySelectorAll('button.card-badge')];
  assert.deepEqual(
    badges.map((b) => [b.getAttribute('title'), b.textContent]),
    [
      ['Fix login', 'Fix login · Review'],
      [long, long.slice(0, 39).trimEnd() + '… · Backlog'],
      ['The plan', 'The plan · document'],
      ['Checkout flow', 'Checkout flow · sketch'],
    ],
  );
  for (const b of badges) await click(b.querySelector('.card-badge-column') ?? b);
  assert.deepEqual(opened, ['card ab12cd34', 'card 99999999', 'doc plan', 'sketch flow']);

  const link = v.container.querySelector('a')!;
  assert.equal(await click(link), false, 'the click is cancelled in the page');
  assert.deepEqual(h.opened, ['https://example.com/a']);
  assert.equal(v.container.querySelectorAll('a').length, 1, 'the unknown card is no link');
  assert.match(v.container.textContent ?? '', / and bad\.\s*$/);
  await v.unmount();
});
