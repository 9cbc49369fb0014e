// The shared agent notes: agents' lines appended under the budget, the human's edits saved over them, one queue for both.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { appendAgentNote, noteLineRefusal, sharedNotes, type NoteOutcome } from '../../../web/library/notes';
import { useTempHome } from '../../support/host';

const note = (text: string, card = 'c1') => `- ${text} (card ${card}, 2025-01-02)`;
const HEAD = '# Agent notes\n\n';

/** A state root with project p1; answers the path of its notes file. */
async function project(): Promise<string> {
  const { root } = await useTempHome();
  const folder = join(root, 'projects', 'p1');
  mkdirSync(folder, { recursive: true });
  return join(folder, 'notes.md');
}

/** Notes of exactly n code points, ending in a newline; "é" is two bytes, so bytes would count more. */
const notesOf = (n: number) => HEAD + 'é'.repeat(n - HEAD.length - 1) + '\n';

test('an agent note is appended unless it is there already or the notes would pass 4000 characters', async () => {
  const path = await project();
  const line = note('Run make gen first.');
  const cases: { name: string; before: string | Buffer | null; outcome: NoteOutcome; after: string | Buffer }[] = [
    { name: 'missing file', before: null, outcome: 'added', after: `${HEAD}${line}\n` },
    { name: 'no final newline', before: `${HEAD}- a`, outcome: 'added', after: `${HEAD}- a\n${line}\n` },
    { name: 'empty file', before: '', outcome: 'added', after: `\n${line}\n` },
    { name: 'the same line', before: `${HEAD}${line}\n- b\n`, outcome: 'there', after: `${HEAD}${line}\n- b\n` },
    // The same text in another card's line is another line.
    {
      name: 'another card said it',
      before: `${HEAD}${note('Run make gen first.', 'c2')}\n`,
      outcome: 'added',
      after: `${HEAD}${note('Run make gen first.', 'c2')}\n${line}\n`,
    },
    {
      name: 'exactly 4000 code points with it',
      before: notesOf(4000 - [...line].length - 1),
      outcome: 'added',
      after: notesOf(4000 - [...line].length - 1) + line + '\n',
    },
    { name: '4001 code points with it', before: notesOf(4001 - [...line].length - 1), outcome: 'full', after: notesOf(4001 - [...line].length - 1) },
    // Counted in code points, not UTF-16 units: each rocket is one character.
    {
      name: 'astral characters count once',
      before: HEAD + '🚀'.repeat(4000 - HEAD.length - [...line].length - 2) + '\n',
      outcome: 'added',
      after: HEAD + '🚀'.repeat(4000 - HEAD.length - [...line].length - 2) + '\n' + line + '\n',
    },
  ];
  for (const c of cases) {
    if (c.before === null) rmSync(path, { force: true });
    else writeFileSync(path, c.before);
    const inode = c.before === null ? null : statSync(path).ino;
    assert.equal(await appendAgentNote('p1', line), c.outcome, c.name);
    assert.deepEqual(readFileSync(path), Buffer.from(c.after), c.name);
    // Nothing is written unless the note was added.
    if (c.outcome !== 'added') assert.equal(statSync(path).ino, inode, c.name);
  }
  assert.equal([...notesOf(4000)].length, 4000);
});

test('notes that cannot be read strictly fail the note, naming the file, and keep their bytes', async () => {
  const path = await project();
  const latin1 = Buffer.from('# Agent notes\n\n- caf\xe9\n', 'latin1');
  writeFileSync(path, latin1);
  await assert.rejects(appendAgentNote('p1', note('x')), { message: `${path}: stream did not contain valid UTF-8` });
  await assert.rejects(sharedNotes('p1').load(), { message: `${path}: stream did not contain valid UTF-8` });
  await assert.rejects(sharedNotes('p1').save('', 'mine'), { message: `${path}: stream did not contain valid UTF-8` });
  assert.deepEqual(readFileSync(path), latin1);

  // A folder where the notes should be: the failure is reported and nothing is written beside it.
  const folder = join(path, '..');
  rmSync(path);
  mkdirSync(path);
  await assert.rejects(appendAgentNote('p1', note('x')));
  assert.deepEqual(readdirSync(path), []);
  assert.deepEqual(readdirSync(folder).sort(), ['notes.md']);
});

test("the human's edit is saved over the notes it started from, keeping agents' later notes at the end", async () => {
  const path = await project();
  const notes = sharedNotes('p1');
  assert.equal(await notes.load(), '');

  const cases: { name: string; file: string | null; base: string; edited: string; after?: string[]; want: string }[] = [
    { name: 'a missing file', file: null, base: '', edited: '# Ours\n', want: '# Ours\n' },
    { name: 'nothing added since', file: `${HEAD}- a\n`, base: `${HEAD}- a\n`, edited: `${HEAD}- a, reworded\n`, want: `${HEAD}- a, reworded\n` },
    {
      name: 'an agent note added since',
      file: `${HEAD}- a\n`,
      base: `${HEAD}- a\n`,
      edited: `${HEAD}- a, reworded`,
      after: [note('b')],
      want: `${HEAD}- a, reworded\n${note('b')}\n`,
    },
    {
      name: 'an edit that ends in a newline gets no second one',
      file: `${HEAD}- a\n`,
      base: `${HEAD}- a\n`,
      edited: `${HEAD}\n`,
      after: [note('b')],
      want: `${HEAD}\n${note('b')}\n`,
    },
    // Loaded from a file without a final newline: the agent note's own line break is not kept twice.
    {
      name: 'a base without a final newline',
      file: `${HEAD}- a`,
      base: `${HEAD}- a`,
      edited: '- a',
      after: [note('b')],
      want: `- a\n${note('b')}\n`,
    },
    { name: 'everything cleared', file: `${HEAD}- a\n`, base: `${HEAD}- a\n`, edited: '', after: [note('b')], want: `${note('b')}\n` },
    { name: 'an empty edit of nothing', file: `${HEAD}- a\n`, base: `${HEAD}- a\n`, edited: '', want: '' },
  ];
  for (const c of cases) {
    if (c.file === null) rmSync(path, { force: true });
    else writeFileSync(path, c.file);
    assert.equal(await notes.load(), c.file ?? '', c.name);
    for (const line of c.after ?? []) assert.equal(await appendAgentNote('p1', line), 'added', c.name);
    assert.equal(await notes.save(c.base, c.edited), c.want, c.name);
    assert.equal(readFileSync(path, 'utf8'), c.want, c.name);
  }
});

test('a save refuses notes changed underneath it, and a result over the budget, writing nothing', async () => {
  const path = await project();
  const notes = sharedNotes('p1');
  const cases: { name: string; file: string; base: string; edited: string; error: string }[] = [
    {
      name: 'changed on disk',
      file: `${HEAD}- b\n`,
      base: `${HEAD}- a\n`,
      edited: `${HEAD}- c\n`,
      error: 'The notes changed on disk since they were read. Nothing was written.',
    },
    {
      name: 'removed on disk',
      file: '',
      base: `${HEAD}- a\n`,
      edited: '',
      error: 'The notes changed on disk since they were read. Nothing was written.',
    },
    {
      name: 'one character too many',
      file: '',
      base: '',
      edited: 'é'.repeat(4001),
      error: 'The notes would be 4,001 / 4,000 characters. Trim them first.',
    },
    {
      name: 'too many with what agents added',
      file: `${HEAD}- new note\n`,
      base: HEAD,
      edited: 'x'.repeat(3989),
      error: 'The notes would be 4,001 / 4,000 characters. Trim them first.',
    },
  ];
  for (const c of cases) {
    writeFileSync(path, c.file);
    const inode = statSync(path).ino;
    await assert.rejects(notes.save(c.base, c.edited), { message: c.error }, c.name);
    assert.equal(readFileSync(path, 'utf8'), c.file, c.name);
    assert.equal(statSync(path).ino, inode, c.name);
  }
  writeFileSync(path, '');
  assert.equal(await notes.save('', 'é'.repeat(4000)), 'é'.repeat(4000));
});

test("agent notes and a save issued together all land: they share the file's queue", async () => {
  const path = await project();
  writeFileSync(path, `${HEAD}- a\n`);
  const notes = sharedNotes('p1');
  const base = await notes.load();
  const outcomes = await Promise.all([
    appendAgentNote('p1', note('one')),
    notes.save(base, `${HEAD}- a, reworded\n`),
    appendAgentNote('p1', note('two', 'c2')),
    appendAgentNote('p1', note('three', 'c3')),
  ]);
  assert.deepEqual(outcomes, ['added', `${HEAD}- a, reworded\n${note('one')}\n`, 'added', 'added']);
  assert.equal(readFileSync(path, 'utf8'), `${HEAD}- a, reworded\n${note('one')}\n${note('two', 'c2')}\n${note('three', 'c3')}\n`);
});

test("a note line from a card's log is one signed line of at most 200 characters of text", () => {
  const cases: [unknown, string | null][] = [
    [note('Run make gen first.'), null],
    [`- ${'x'.repeat(200)} (card c1, 2025-01-02)`, null],
    [`- ${'é'.repeat(200)} (card c1, 2025-01-02)`, null],
    [`- a (card c0, 2025-01-01) then (card c1, 2025-01-02)`, null],
    [42, 'The note is not text.'],
    [null, 'The note is not text.'],
    [`- a\n- b (card c1, 2025-01-02)`, 'The note holds a line break or a NUL, and a note is one line.'],
    [`- a\r (card c1, 2025-01-02)`, 'The note holds a line break or a NUL, and a note is one line.'],
    [`- a\0 (card c1, 2025-01-02)`, 'The note holds a line break or a NUL, and a note is one line.'],
    [note('a', 'c2'), 'The note does not end with " (card c1, <date>)", so it is not this card\'s.'],
    ['- a (card c1, today)', 'The note does not end with " (card c1, <date>)", so it is not this card\'s.'],
    ['- a (card c1, 2025-01-02) and more', 'The note does not end with " (card c1, <date>)", so it is not this card\'s.'],
    ['- a', 'The note does not end with " (card c1, <date>)", so it is not this card\'s.'],
    [`- ${'x'.repeat(201)} (card c1, 2025-01-02)`, "The note's text is 201 characters, and a note holds 200 at most."],
  ];
  for (const [line, want] of cases) assert.equal(noteLineRefusal(line, 'c1'), want, JSON.stringify(line));
});
