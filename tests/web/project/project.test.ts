import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { beforeEach, test } from 'node:test';
import { actionSlug } from '../../../web/base/names';
import * as project from '../../../web/project/project';
import { approvedDrainProblem, readyGateProblem, startedBeforeReady } from '../../../web/project/rules';
import { useTempHome } from '../../support/host';

const fixtures = join(process.env.MORVEX_SOURCE!, 'tests', 'fixtures');

beforeEach(() => project.resetProjects());

function put(root: string, id: string, text: string): string {
  const folder = join(root, 'projects', id);
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'project.json'), text);
  return join(folder, 'project.json');
}

const repo = { name: 'app', path: '/src/app', defaultBranch: 'main' };

test('projects are listed by name with the folder as id; unreadable ones are skipped with their reason', async () => {
  const { root } = await useTempHome();
  put(root, 'b2', JSON.stringify({ id: 'stale', name: 'beta', repos: [repo] }));
  put(root, 'a1', JSON.stringify({ name: 'Alpha', repos: [repo] }));
  const bad = put(root, 'c3', '{"name": ');
  mkdirSync(join(root, 'projects', 'empty'), { recursive: true });
  const { projects, skipped } = await project.listProjectRecords();
  assert.deepEqual(
    projects.map((p) => [p.id, p.name]),
    [
      ['a1', 'Alpha'],
      ['b2', 'beta'],
    ],
  );
  assert.equal(skipped.length, 1);
  assert.ok(skipped[0]!.startsWith(`c3: ${bad}: `), skipped[0]);
});

test('entries of a project file no view can draw are left out and named; the file is not touched', async () => {
  const { root } = await useTempHome();
  const col = (id: unknown, after = 'review') => ({ id, name: 'Spec', after });
  const cases: [string, Record<string, unknown>, (r: project.ProjectRecord) => unknown, unknown, string[]][] = [
    ['no repos', { name: 'P' }, (r) => r.repos, [], ['its "repos" is not a list of repos']],
    ['repos an object', { name: 'P', repos: { app: repo } }, (r) => r.repos, [], ['its "repos" is not a list of repos']],
    ['a repo without a path', { name: 'P', repos: [{ name: 'x' }, repo] }, (r) => r.repos, [repo], ['repo 1 is not a repo']],
    ['a null column', { name: 'P', repos: [repo], columns: [null, col('qa')] }, (r) => r.columns, [col('qa')], ['column 1 is not a column']],
    ['a column id __proto__', { name: 'P', repos: [repo], columns: [col('__proto__')] }, (r) => r.columns, [], ['column 1 is not a column']],
    [
      'a fixed column id',
      { name: 'P', repos: [repo], columns: [col('done', 'backlog'), col('project')] },
      (r) => r.columns,
      [],
      ["column 1 has the id done, which is the board's own", "column 2 has the id project, which is the board's own"],
    ],
    [
      'a repeated column id',
      { name: 'P', repos: [repo], columns: [col('qa'), col('qa')] },
      (r) => r.columns,
      [col('qa')],
      ['column 2 repeats the id qa'],
    ],
    ['a null field', { name: 'P', repos: [repo], fields: [null, { name: 'Env' }] }, (r) => r.fields, [{ name: 'Env' }], ['field 1 is not a field']],
    ['columns an object', { name: 'P', repos: [repo], columns: {} }, (r) => r.columns, undefined, ['its "columns" is not a list']],
  ];
  for (const [name, file, pick, kept, why] of cases) {
    const text = JSON.stringify(file);
    const path = put(root, 'p1', text);
    const read = await project.readProject('p1');
    assert.deepEqual(pick(read), kept, name);
    assert.deepEqual(
      project.projectFileNotes('p1'),
      why.map((w) => `${path}: ${w}, so it is not shown; the file is kept as it is.`),
      name,
    );
    assert.equal(readFileSync(path, 'utf8'), text, name);
  }
});

test('the writer drops id and empty keys and keeps the order of the keys it read', async () => {
  const { root } = await useTempHome();
  const path = put(root, 'p1', JSON.stringify({ repos: [repo], name: 'P', ticketUrl: 'https://t/{ticket}', env: { A: '1' } }));
  const read = await project.readProject('p1');
  assert.equal(read.id, 'p1');
  await project.writeProject({
    ...read,
    ticketUrl: '',
    env: {},
    fields: [],
    actions: [],
    columns: [],
    assistantAllow: [],
    trustScripts: false,
    reviewRuns: undefined,
    taskInstructions: 'Be brief.',
  });
  assert.equal(readFileSync(path, 'utf8'), JSON.stringify({ repos: [repo], name: 'P', taskInstructions: 'Be brief.' }, null, 2) + '\n');
  assert.deepEqual(readdirSync(join(root, 'projects', 'p1')), ['project.json']);
});

test('declared fields that cannot reach a command are refused and nothing is written', async () => {
  const { root } = await useTempHome();
  const path = put(root, 'p1', '{"name":"P","repos":[]}');
  const cases: [project.FieldRecord[], string | null][] = [
    [
      [
        { name: 'Due date!', kind: 'text' },
        { name: 'Link', kind: 'url' },
      ],
      null,
    ],
    [[{ name: '  ', kind: 'text' }], 'A field is missing its name.'],
    [[{ name: '***', kind: 'text' }], '*** has no letter or digit, so a command cannot read it.'],
    [
      [
        { name: 'Due date', kind: 'text' },
        { name: 'due-date', kind: 'text' },
      ],
      'Two fields make MORVEX_FIELD_DUE_DATE. Rename one.',
    ],
  ];
  for (const [fields, refusal] of cases) {
    assert.equal(project.fieldsProblem(fields), refusal);
    if (refusal) {
      await assert.rejects(project.writeProject({ id: 'p1', name: 'Q', repos: [], fields }), { message: refusal });
      assert.equal(readFileSync(path, 'utf8'), '{"name":"P","repos":[]}');
    }
  }
  assert.equal(project.fieldKey('Due date!'), 'DUE_DATE');
});

test('column ids from names follow the shared cases', () => {
  const { cases } = JSON.parse(readFileSync(join(fixtures, 'column_ids.json'), 'utf8')) as { cases: { name: string; taken: string[]; id: string }[] };
  for (const c of cases) assert.equal(project.columnId(c.name, c.taken), c.id, JSON.stringify(c));
});

test('save keeps the old record until the write succeeds, then drops the notes of removed actions', async () => {
  const { root } = await useTempHome();
  const saved: string[] = [];
  project.onProjectSaved((p) => void saved.push(p.name));
  put(root, 'p1', JSON.stringify({ name: 'Old', repos: [repo], actions: [{ name: 'Lint it' }, { name: 'Test' }] }));
  await project.loadProjects();
  const notes = join(root, 'projects', 'p1', 'actions');
  mkdirSync(notes, { recursive: true });
  for (const name of ['Lint it', 'Test']) writeFileSync(join(notes, `${actionSlug(name)}.notes.md`), 'n');

  // A folder where the file should be makes the rename fail.
  mkdirSync(join(root, 'projects', 'p2', 'project.json', 'x'), { recursive: true });
  await assert.rejects(project.saveProject({ id: 'p2', name: 'Nope', repos: [repo] }));
  assert.equal(project.projectById('p2'), null);

  await project.saveProject({ ...project.projectById('p1')!, name: 'New', actions: [{ name: 'Test' }] });
  assert.equal(project.projectById('p1')!.name, 'New');
  assert.deepEqual(readdirSync(notes), ['test.notes.md']);
  assert.deepEqual(saved, ['New']);

  const made = await project.newProject(repo);
  assert.match(made.id, /^[0-9a-f]{8}$/);
  assert.deepEqual(JSON.parse(readFileSync(join(root, 'projects', made.id, 'project.json'), 'utf8')), {
    name: 'app',
    repos: [repo],
    ticketBranch: '{ticket}',
  });
  assert.equal(existsSync(join(root, 'projects', made.id, 'project.json')), true);
});

test('the board-side project rules', () => {
  const cols = (...c: [string, string, string?][]) =>
    c.map(([id, after, gate]) => ({ id, name: id.toUpperCase(), after, ...(gate ? { gate } : {}) }));
  assert.equal(readyGateProblem('none', []), "Ready's gate can only be none once the project has a column before Ready.");
  assert.equal(readyGateProblem('action', cols(['t', 'backlog'])), null);
  assert.equal(readyGateProblem('user', []), null);
  const cards = [{ id: 'c', title: 'Fix it', column: 'qa', started: true }];
  assert.equal(
    startedBeforeReady(cols(['qa', 'review']), cols(['qa', 'backlog']), cards),
    'QA holds Fix it, which has started. A card that started cannot sit before Ready.',
  );
  assert.equal(startedBeforeReady(cols(['qa', 'backlog']), cols(['qa', 'backlog']), cards), null);
  const drain =
    'The Approved queue would drain into SHIP, and a user gate there has nobody in front of it to be the user. Gate SHIP on an action, or on nothing, first.';
  assert.equal(approvedDrainProblem(cols(['ship', 'approved']), cols(['ship', 'approved', 'user'])), drain);
  assert.equal(approvedDrainProblem(cols(['ship', 'approved', 'user']), cols(['ship', 'approved', 'user'])), null);
  assert.equal(approvedDrainProblem([], cols(['ship', 'approved'], ['late', 'approved', 'user'])), null);
});
