// Libraries no start-up view needs live in chunks of their own: the built page leaves them out, and a view whose
// chunk is missing still shows its content with the reason.
import { render } from '../../support/dom';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { createElement } from 'react';
import { setHost } from '../../../web/base/host';
import { libFailedText, libNow, loadLib } from '../../../web/base/libs';
import { MarkdownView } from '../../../web/ui/MarkdownView';
import { nodeHost } from '../../support/host';

setHost(nodeHost({ home: '/home/me' }));

test("the main page's script leaves each library to its chunk", () => {
  const dist = join(process.env.MORVEX_BUILD!, 'web', 'dist');
  const entries = JSON.parse(readFileSync(join(dist, '..', 'entries.json'), 'utf8')) as { main: { js: string }; chunks: Record<string, string> };
  const main = readFileSync(join(dist, entries.main.js), 'utf8');
  // A string each library carries in its own code.
  const table: [string, string][] = [
    ['terminal', 'xterm-helper-textarea'],
    ['diffview', 'refractor'],
    ['markdown', 'ALLOWED_URI_REGEXP'],
    ['markdown', 'linkify'],
    // The diff parser stays in the page; the package's views do not.
    ['diffview', 'diff-code-edit'],
  ];
  for (const [chunk, marker] of table) {
    assert.ok(entries.chunks[chunk], `${chunk} has a chunk`);
    assert.ok(readFileSync(join(dist, entries.chunks[chunk]!), 'utf8').includes(marker), `${marker} in ${chunk}`);
    assert.ok(!main.includes(marker), `${marker} not in the main script`);
  }
});

test('every built script is ASCII text, so WebKit parses it as 8-bit text', () => {
  const dist = join(process.env.MORVEX_BUILD!, 'web', 'dist');
  const entries = JSON.parse(readFileSync(join(dist, '..', 'entries.json'), 'utf8')) as { main: { js: string }; chunks: Record<string, string> };
  for (const file of [entries.main.js, ...Object.values(entries.chunks)]) {
    const text = readFileSync(join(dist, file), 'utf8');
    const at = text.search(/[^\x00-\x7f]/);
    assert.equal(at, -1, `${file} has ${JSON.stringify(text.slice(at - 20, at + 20))}`);
  }
});

test('a missing chunk fails its load with the reason, and Markdown shows as text until its renderer is in', async () => {
  assert.equal(libNow('markdown'), null);
  await assert.rejects(loadLib('markdown'), { message: libFailedText('markdown', 'this page has no such chunk') });
  const { container, unmount } = await render(createElement(MarkdownView, { children: '**green**' }));
  try {
    await new Promise((r) => setTimeout(r, 10));
    assert.equal(container.querySelector('strong'), null);
    assert.match(container.textContent ?? '', /\*\*green\*\*[\s\S]*Could not load the markdown view: this page has no such chunk/);
  } finally {
    await unmount();
  }
  await import('../../../web/chunks/markdown');
  const again = await render(createElement(MarkdownView, { children: '**green**' }));
  try {
    assert.equal(again.container.querySelector('strong')?.textContent, 'green');
  } finally {
    await again.unmount();
  }
});
