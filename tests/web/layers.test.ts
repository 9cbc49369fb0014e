// The layer check: imports only go down the layers, and no two folders import each other.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { appendFileSync, cpSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { pathToFileURL } from 'node:url';

const source = process.env.MORVEX_SOURCE!;
const script = join(source, 'web', 'layers.mjs');
// Loaded at run time, not bundled into the test: the script is also a command.
const { layerFaults, tableFaults, LAYERS } = (await import(pathToFileURL(script).href)) as {
  layerFaults: (web: string) => string[];
  tableFaults: (web: string, readme: string, layers?: string[][]) => string[];
  LAYERS: string[][];
};
const readme = readFileSync(join(source, 'README.md'), 'utf8');

/** A copy of the web tree with lines added to some of its files; answers the copy's web folder. */
function planted(lines: Record<string, string>): string {
  const dir = mkdtempSync(join(tmpdir(), 'morvex-layers-'));
  cpSync(join(source, 'web'), join(dir, 'web'), { recursive: true, filter: (p) => !p.includes('node_modules') });
  for (const [file, line] of Object.entries(lines)) {
    mkdirSync(join(dir, 'web', file, '..'), { recursive: true });
    appendFileSync(join(dir, 'web', file), `\n${line}\n`);
  }
  return join(dir, 'web');
}
const lineOf = (web: string, file: string, text: string) => readFileSync(join(web, file), 'utf8').split('\n').indexOf(text) + 1;

test('the tree as it stands has no layer fault', () => {
  assert.deepEqual(layerFaults(join(source, 'web')), []);
});

test('an import up the layers is named with its file, line and target, whatever form the import takes', () => {
  const cases: [string, string, string, string][] = [
    ['board/board.ts', "import { bootFrame } from '../frame/boot';", 'frame/boot.tsx', 'frame/ is above board/'],
    ['base/paths.ts', "import type { Card } from '../board/board';", 'board/board.ts', 'board/ is above base/'],
    ['engine/cardLog.ts', "export const later = () => import('../review/review');", 'review/review.ts', 'review/ is above engine/'],
    ['ui/icons.tsx', "import '../extra/thing';", 'extra/thing.ts', 'the folder extra/ has no layer'],
  ];
  for (const [file, line, target, why] of cases) {
    const web = planted({ [file]: line, 'extra/thing.ts': 'export const thing = 1;' });
    try {
      const at = lineOf(web, file, line);
      assert.ok(layerFaults(web).includes(`${file}:${at} imports ${target}: ${why}`), `${file} → ${target}: ${layerFaults(web).join('\n')}`);
    } finally {
      rmSync(join(web, '..'), { recursive: true, force: true });
    }
  }
});

test('two folders of one layer that import each other are a cycle, named with an import each way', () => {
  const there = "import { mergeQueue } from '../merge/queue';";
  const back = "import { cardDiff } from '../review/diffs';";
  const web = planted({ 'review/diffs.ts': there, 'merge/queue.ts': back });
  try {
    const faults = layerFaults(web);
    const want = `folders import each other: merge -> review -> merge (merge/queue.ts:${lineOf(web, 'merge/queue.ts', back)} imports review/diffs.ts; review/diffs.ts:${lineOf(web, 'review/diffs.ts', there)} imports merge/queue.ts)`;
    assert.deepEqual(faults, [want]);
    // The command says the same and fails.
    const run = spawnSync(process.execPath, [script, web], { encoding: 'utf8' });
    assert.equal(run.status, 1);
    assert.ok(run.stdout.includes(want), run.stdout);
  } finally {
    rmSync(join(web, '..'), { recursive: true, force: true });
  }
});

test('an entry is never imported from a folder', () => {
  const line = "import '../main';";
  const web = planted({ 'frame/boot.tsx': line });
  try {
    assert.ok(
      layerFaults(web).includes(`frame/boot.tsx:${lineOf(web, 'frame/boot.tsx', line)} imports main.tsx: an entry is imported from a folder`),
    );
  } finally {
    rmSync(join(web, '..'), { recursive: true, force: true });
  }
});

test("README's table of web folders agrees with the layers and the folders on disk", () => {
  assert.deepEqual(tableFaults(join(source, 'web'), readme), []);
  const row = (name: string) => readme.split('\n').find((l) => l.startsWith(`| \`${name}/\` |`))!;
  const cases: [string, string, string][] = [
    ['a row dropped', readme.replace(`${row('merge')}\n`, ''), 'README.md does not list merge/ (rank 11)'],
    ['a rank that differs', readme.replace(row('merge'), row('merge').replace('| 11 |', '| 12 |')), 'README.md ranks merge/ at 12, its layer is 11'],
    [
      'a folder with no layer',
      readme.replace(row('merge'), `${row('merge')}\n| \`extra/\` | 3 | more |`),
      'README.md lists extra/, which has no layer',
    ],
    ['a row twice', readme.replace(row('merge'), `${row('merge')}\n${row('merge')}`), 'README.md lists merge/ twice'],
  ];
  for (const [what, text, want] of cases) assert.deepEqual(tableFaults(join(source, 'web'), text), [want], what);
});

test('a new folder of sources needs a layer; a folder without sources, or a layer not made yet, does not', () => {
  const web = planted({ 'extra/thing.ts': 'export const thing = 1;', 'looks/extra.css': 'a {}' });
  try {
    const later = LAYERS.map((names, i) => (i === LAYERS.length - 1 ? [...names, 'later'] : names));
    const table = `${readme}\n| \`later/\` | ${LAYERS.length - 1} | moved in soon |\n`;
    assert.deepEqual(tableFaults(web, table, later), ['the folder extra/ has no layer']);
  } finally {
    rmSync(join(web, '..'), { recursive: true, force: true });
  }
});
