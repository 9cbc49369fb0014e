// Uploaded files through a real `morvex --mcp`: text, images, binaries and PDFs made with qpdf at
// test time (tests/pdf/make_pdf.cc), read by the PDF library the server loads on its first PDF.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { inflateSync } from 'node:zlib';
import { type ContentItem, mcpServer } from '../support/mcp';
import { budget } from '../support/budget';

const build = process.env.MORVEX_BUILD!;

function project() {
  const dir = mkdtempSync(join(tmpdir(), 'morvex-files-'));
  mkdirSync(join(dir, 'events'));
  mkdirSync(join(dir, 'files'));
  writeFileSync(join(dir, 'project.json'), JSON.stringify({ name: 'Shop', repos: [] }));
  writeFileSync(join(dir, 'board.json'), JSON.stringify({ tasks: [] }));
  return dir;
}

function makePdf(dir: string, name: string, ...args: string[]) {
  execFileSync(join(build, 'tests', 'morvex-make-pdf'), [join(dir, 'files', name), ...args], { stdio: 'pipe' });
}

// The pixel morvex-make-pdf puts at (x, y), channel c, of page p.
const pixel = (p: number, x: number, y: number, c: number) => (x * 7 + y * 13 + c * 29 + p * 31) & 0xff;

// A PNG's size, channels and unfiltered pixels.
function decodePng(png: Buffer) {
  assert.deepEqual([...png.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  let at = 8;
  let width = 0;
  let height = 0;
  let channels = 0;
  const idat: Buffer[] = [];
  while (at < png.length) {
    const len = png.readUInt32BE(at);
    const type = png.toString('latin1', at + 4, at + 8);
    const data = png.subarray(at + 8, at + 8 + len);
    if (type === 'IHDR') {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      channels = data[9] === 2 ? 3 : 1;
    }
    if (type === 'IDAT') idat.push(data);
    at += 12 + len;
  }
  const raw = inflateSync(Buffer.concat(idat));
  const row = width * channels;
  const pixels = Buffer.alloc(row * height);
  for (let y = 0; y < height; y++) raw.copy(pixels, y * row, y * (row + 1) + 1, (y + 1) * (row + 1));
  return { width, height, channels, pixels };
}

const texts = (items: ContentItem[]) => items.flatMap((i) => (i.type === 'text' ? [i.text] : [])).join('\n');
const peakKb = (pid: number) => Number(/VmHWM:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))![1]);

test('get_file: text, images, binaries and the names it refuses', async () => {
  const dir = project();
  writeFileSync(join(dir, 'files', 'notes.txt'), 'line one\n');
  writeFileSync(join(dir, 'files', 'a.JPG'), Buffer.from([0xff, 0xd8, 0xff, 0xe0]));
  writeFileSync(join(dir, 'files', 'data.bin'), Buffer.from('ab\0cd'));
  writeFileSync(join(dir, 'files', 'a\\b.txt'), 'hidden behind a backslash');
  writeFileSync(join(dir, 'project.json'), JSON.stringify({ name: 'Shop', repos: [{ name: 'web', path: '/src/web' }] }));
  const mcp = mcpServer(dir);
  try {
    const listed = JSON.parse((await mcp.call('list_files')).text);
    assert.deepEqual(
      listed.files.map((f: { name: string }) => f.name),
      ['a.JPG', 'a\\b.txt', 'data.bin', 'notes.txt'],
    );
    const image = await mcp.content('get_file', { name: 'a.JPG' });
    assert.equal(image.isError, false);
    assert.deepEqual(JSON.parse((image.items[0] as { text: string }).text), { name: 'a.JPG', size: 4, kind: 'image', mimeType: 'image/jpeg' });
    assert.deepEqual(image.items[1], { type: 'image', data: Buffer.from([0xff, 0xd8, 0xff, 0xe0]).toString('base64'), mimeType: 'image/jpeg' });
    assert.deepEqual(JSON.parse((await mcp.call('get_file', { name: 'data.bin' })).text), {
      name: 'data.bin',
      size: 5,
      kind: 'binary',
      note: 'Not text and not an image you can be shown. The human can open it from the Library.',
    });
    assert.deepEqual(JSON.parse((await mcp.call('get_file', { name: 'notes.txt' })).text), {
      name: 'notes.txt',
      size: 9,
      kind: 'text',
      text: 'line one\n',
    });
    assert.deepEqual(await mcp.call('get_file', { name: 'notes.txt', pages: '1' }), {
      isError: true,
      text: 'pages is for a PDF, and notes.txt is not one. Leave it out.',
    });
    const missing = 'This project has no file called a\\b.txt. It has: a.JPG, a\\b.txt, data.bin, notes.txt.';
    assert.deepEqual(await mcp.call('get_file', { name: 'a\\b.txt' }), { isError: true, text: missing });
    assert.deepEqual(await mcp.call('create_task', { title: 'T', body: 'B', links: [{ kind: 'file', name: 'a\\b.txt' }] }), {
      isError: true,
      text: missing,
    });
  } finally {
    await mcp.close();
  }
});

test('get_file on PDFs: pages in portions, scans as images, hostile and locked files', async () => {
  const dir = project();
  makePdf(dir, 'long.pdf', 'text', '57');
  makePdf(dir, 'scans.pdf', 'scans', 'dct,rgb,gray,rgb,gray,dct,rgb', '40', '30');
  makePdf(dir, 'bomb.pdf', 'bomb');
  makePdf(dir, 'wrap.pdf', 'wrap');
  makePdf(dir, 'x.pdf', 'user');
  makePdf(dir, 'y.pdf', 'owner');
  makePdf(dir, 'cut.pdf', 'truncated');
  const mcp = mcpServer(dir);
  try {
    const long = await mcp.call('get_file', { name: 'long.pdf' });
    assert.equal(long.isError, false, long.text);
    const size = readFileSync(join(dir, 'files', 'long.pdf')).length;
    assert.ok(long.text.startsWith(JSON.stringify({ name: 'long.pdf', size, kind: 'pdf', pages: 57, read: '1-20' }, null, 2)));
    assert.ok(
      long.text.endsWith(
        'This PDF has 57 pages, and this is pages 1-20. Ask again with pages, such as "21-40", for the rest. One call reads at most 20.',
      ),
    );
    const some = await mcp.call('get_file', { name: 'long.pdf', pages: ' 2 - 4 ' });
    assert.match(some.text, /"read": "2-4"/);
    assert.match(some.text, /--- page 4 \/ 57 ---\nPage 4 /);
    assert.doesNotMatch(some.text, /--- page 5 /);
    assert.deepEqual(await mcp.call('get_file', { name: 'long.pdf', pages: '1-21' }), {
      isError: true,
      text: 'One call reads at most 20 pages, and "1-21" is 21. Ask for 1-20 first.',
    });

    const scans = await mcp.content('get_file', { name: 'scans.pdf' });
    const images = scans.items.filter((i) => i.type === 'image') as { data: string; mimeType: string }[];
    assert.equal(images.length, 5);
    assert.equal(images[0]!.mimeType, 'image/jpeg');
    assert.deepEqual(Buffer.from(images[0]!.data, 'base64'), readFileSync(join(dir, 'files', 'scans.pdf.p1.jpg')));
    for (const page of [2, 3, 4, 5]) {
      const png = decodePng(Buffer.from(images[page - 1]!.data, 'base64'));
      const channels = page % 2 === 1 ? 1 : 3;
      assert.deepEqual([png.width, png.height, png.channels], [40, 30, channels]);
      const want = Buffer.alloc(40 * 30 * channels);
      for (let y = 0, i = 0; y < 30; y++) for (let x = 0; x < 40; x++) for (let c = 0; c < channels; c++) want[i++] = pixel(page, x, y, c);
      assert.ok(png.pixels.equals(want), `page ${page}'s pixels`);
    }
    assert.match(texts(scans.items), /Pages 6, 7 are scans too\. One call returns at most 5 images\./);

    for (const name of ['bomb.pdf', 'wrap.pdf']) {
      const got = await mcp.content('get_file', { name });
      assert.equal(got.isError, false);
      assert.equal(got.items.length, 1, `${name} has no image`);
      assert.match(texts(got.items), /\[No text on this page, and no image that can be shown\.\]/);
    }
    assert.ok(peakKb(mcp.pid) < 150 * 1024, `peak memory ${peakKb(mcp.pid)} kB`);

    for (const name of ['x.pdf', 'y.pdf'])
      assert.deepEqual(await mcp.call('get_file', { name }), {
        isError: true,
        text: `${name} is encrypted with a password, so it cannot be read here. The human can open it from the Library.`,
      });
    const cut = await mcp.call('get_file', { name: 'cut.pdf' });
    assert.equal(cut.isError, true);
    assert.match(cut.text, /^cut\.pdf could not be read as a PDF: .+\.$/);
    // The server lives on.
    assert.equal((await mcp.call('list_files')).isError, false);
  } finally {
    await mcp.close();
  }
});

test('get_file on PDFs made to break the reader: one sentence within seconds, and the server goes on', async () => {
  const dir = project();
  makePdf(dir, 'deep.pdf', 'deep', '30000');
  makePdf(dir, 'blanks.pdf', 'blanks', '512', '8');
  makePdf(dir, 'noise.pdf', 'noise', '3000', '2000', '6');
  makePdf(dir, 'damaged.pdf', 'damaged');
  const mcp = mcpServer(dir);
  try {
    const cases: { name: string; error: RegExp | null }[] = [
      { name: 'deep.pdf', error: /^deep\.pdf could not be read as a PDF: its page tree is more than 64 levels deep\.$/ },
      { name: 'blanks.pdf', error: /^blanks\.pdf: this PDF could not be read: reading it took longer than 10 seconds$/ },
      { name: 'damaged.pdf', error: null },
      { name: 'noise.pdf', error: null },
    ];
    for (const c of cases) {
      const began = Date.now();
      const got = await mcp.content('get_file', { name: c.name });
      // The reader's limit is its own processor time: a busy machine stretches it.
      assert.ok(Date.now() - began < budget(15000), `${c.name} answered in ${Date.now() - began} ms`);
      if (c.error) {
        assert.equal(got.isError, true, c.name);
        assert.match(texts(got.items), c.error);
      } else if (c.name === 'damaged.pdf') {
        // Its text layer has no catalog: the page says so instead of the reader following a null.
        assert.equal(got.isError, false, texts(got.items));
        assert.match(texts(got.items), /\[The text on this page could not be read: the text layer could not be opened\.\]/);
      } else {
        assert.equal(got.isError, false, texts(got.items));
        // One noise image on six pages: five images, each scaled down so the answer stays bounded.
        const images = got.items.filter((i) => i.type === 'image') as { data: string }[];
        assert.equal(images.length, 5);
        for (const image of images) {
          const png = decodePng(Buffer.from(image.data, 'base64'));
          assert.ok(png.width < 3000 && png.height < 2000 && png.width > 100, `${png.width}x${png.height}`);
        }
        assert.match(texts(got.items), /\[A scanned page\. Its image follows, scaled down from 3000x2000 to \d+x\d+ pixels to fit this answer\.\]/);
        assert.ok(JSON.stringify(got.items).length < 16 * 1024 * 1024);
      }
      assert.equal((await mcp.call('list_files')).isError, false, `the server lives on after ${c.name}`);
    }
    // The reading happens in a child: the server itself never held the decoded image.
    assert.ok(peakKb(mcp.pid) < 150 * 1024, `peak memory ${peakKb(mcp.pid)} kB`);
  } finally {
    await mcp.close();
  }
});
