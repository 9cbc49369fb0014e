import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import * as settings from '../../../web/base/settings';
import { listProjects } from '../../../web/base/paths';
import { readBoard } from '../../../web/board/board';
import { useTempHome } from '../../support/host';

const activeOf = (root: string) => JSON.parse(readFileSync(join(root, 'active.json'), 'utf8')) as Record<string, unknown>;

test('defaults with no active.json', async () => {
  const { root } = await useTempHome();
  assert.deepEqual(await settings.readSettings(), {});
  assert.equal(await settings.getActiveProjectId(), null);
  assert.deepEqual(await settings.getOpenProjectIds(), []);
  assert.equal(await settings.getZoom(), 1);
  assert.equal(await settings.getNotify(), true);
  assert.equal(await settings.getPassLevers(), false);
  assert.equal(await settings.getPanelSize(), null);
  assert.deepEqual(await settings.getFileAnywhere(), { combination: 'CommandOrControl+Alt+Shift+N', on: true });
  assert.deepEqual(await settings.getRelays(), [settings.BUILT_IN_RELAY]);
  // Reading writes nothing.
  assert.equal(existsSync(join(root, 'active.json')), false);
});

test('setters change one key and keep the others, unknown ones included, in place', async () => {
  const { root } = await useTempHome();
  writeFileSync(join(root, 'active.json'), JSON.stringify({ later: { x: 1 }, zoom: 1.5, activeProjectId: 'p1' }));
  await settings.setZoom(1.25);
  await settings.setOpenProjectIds(['p1', 'p2']);
  await settings.setPanelSize({ width: 480, height: 320 });
  const text = readFileSync(join(root, 'active.json'), 'utf8');
  assert.equal(
    text,
    JSON.stringify(
      { later: { x: 1 }, zoom: 1.25, activeProjectId: 'p1', openProjectIds: ['p1', 'p2'], panelSize: { width: 480, height: 320 } },
      null,
      2,
    ) + '\n',
  );
  assert.equal(await settings.getZoom(), 1.25);
  assert.deepEqual(await settings.getPanelSize(), { width: 480, height: 320 });
  await settings.setActiveProjectId(null);
  assert.equal(await settings.getActiveProjectId(), null);
  await settings.setNotify(false);
  await settings.setPassLevers(true);
  assert.equal(await settings.getNotify(), false);
  assert.equal(await settings.getPassLevers(), true);
});

test('the file-a-task shortcut', async () => {
  const { root } = await useTempHome();
  const cases: [Record<string, unknown>, { combination: string; on: boolean }][] = [
    [{ fileAnywhere: '' }, { combination: 'CommandOrControl+Alt+Shift+N', on: false }],
    [{ fileAnywhere: 'Ctrl+K' }, { combination: 'Ctrl+K', on: true }],
    [
      { fileAnywhere: 'Ctrl+K', fileAnywhereOff: true },
      { combination: 'Ctrl+K', on: false },
    ],
    [{ fileAnywhereOff: false }, { combination: 'CommandOrControl+Alt+Shift+N', on: true }],
  ];
  for (const [stored, want] of cases) {
    writeFileSync(join(root, 'active.json'), JSON.stringify(stored));
    assert.deepEqual(await settings.getFileAnywhere(), want, JSON.stringify(stored));
  }

  writeFileSync(join(root, 'active.json'), JSON.stringify({ fileAnywhere: 'Ctrl+K' }));
  await settings.setFileAnywhereOn(false);
  assert.deepEqual(activeOf(root), { fileAnywhere: 'Ctrl+K', fileAnywhereOff: true });
  await settings.setFileAnywhereOn(true);
  assert.deepEqual(activeOf(root), { fileAnywhere: 'Ctrl+K' });
  // An empty combination would keep it off after switching on; the default takes its place.
  writeFileSync(join(root, 'active.json'), JSON.stringify({ fileAnywhere: '' }));
  await settings.setFileAnywhereOn(true);
  assert.deepEqual(await settings.getFileAnywhere(), { combination: 'CommandOrControl+Alt+Shift+N', on: true });
});

test('the first read of maxConcurrent carries the largest board limit into the settings', async (t) => {
  const board = (root: string, id: string, value: unknown, project = true) => {
    mkdirSync(join(root, 'projects', id), { recursive: true });
    if (project) writeFileSync(join(root, 'projects', id, 'project.json'), '{}');
    writeFileSync(join(root, 'projects', id, 'board.json'), JSON.stringify({ version: 2, maxConcurrent: value, tasks: [] }));
  };
  await t.test('largest of the project boards, written once', async () => {
    const { root } = await useTempHome();
    board(root, 'a', 2);
    board(root, 'b', 5);
    board(root, 'c', 9, false); // not a project
    board(root, 'd', 'many');
    // Folders whose names the id rule refuses hold no project.
    for (const id of ['.old', '-x', 'a..b', 'sp ace']) board(root, id, 8);
    mkdirSync(join(root, 'projects', 'e'));
    writeFileSync(join(root, 'projects', 'e', 'project.json'), '{}');
    writeFileSync(join(root, 'projects', 'e', 'board.json'), '{not json');
    assert.equal(await settings.getMaxConcurrent(), 5);
    assert.equal(activeOf(root).maxConcurrent, 5);
    board(root, 'f', 7);
    assert.equal(await settings.getMaxConcurrent(), 5, 'the scan ran once');
  });
  await t.test('3 when no board has one', async () => {
    const { root } = await useTempHome();
    board(root, 'a', 0);
    assert.equal(await settings.getMaxConcurrent(), 3);
    assert.equal(activeOf(root).maxConcurrent, 3);
  });
  await t.test('callers asking while the move runs share it: one write; a failed move is tried again by the next ask', async () => {
    const { host, root } = await useTempHome();
    board(root, 'a', 4);
    writeFileSync(join(root, 'active.json'), JSON.stringify({ zoom: 2 }));
    const written: string[] = [];
    const write = host.writeText.bind(host);
    host.writeText = (path, text, options) => {
      written.push(path);
      return write(path, text, options);
    };
    assert.deepEqual(await Promise.all([settings.getMaxConcurrent(), settings.getMaxConcurrent()]), [4, 4]);
    assert.deepEqual(written, [join(root, 'active.json')]);
    assert.deepEqual(activeOf(root), { zoom: 2, maxConcurrent: 4 });

    writeFileSync(join(root, 'active.json'), JSON.stringify({ zoom: 2 }));
    host.writeText = async () => {
      throw 'disk full';
    };
    await assert.rejects(Promise.all([settings.getMaxConcurrent(), settings.getMaxConcurrent()]), (e) => e === 'disk full');
    host.writeText = write;
    assert.equal(await settings.getMaxConcurrent(), 4);
    assert.deepEqual(activeOf(root), { zoom: 2, maxConcurrent: 4 });
  });
  await t.test('a stored 0 counts as missing; a stored limit wins', async () => {
    const { root } = await useTempHome();
    board(root, 'a', 4);
    writeFileSync(join(root, 'active.json'), JSON.stringify({ maxConcurrent: 0, zoom: 2 }));
    assert.equal(await settings.getMaxConcurrent(), 4);
    assert.deepEqual(activeOf(root), { maxConcurrent: 4, zoom: 2 });
    await settings.setMaxConcurrent(6);
    assert.equal(await settings.getMaxConcurrent(), 6);
  });
});

test('a file that is there but cannot be read fails as its read does; a missing one reads as nothing', async (t) => {
  // A folder where a file belongs, or a file where a folder does: the read fails while the path exists.
  const cases: [string, (root: string) => void, () => Promise<unknown>, unknown][] = [
    ['the settings', (root) => mkdirSync(join(root, 'active.json')), () => settings.readSettings(), {}],
    ['a board', (root) => mkdirSync(join(root, 'projects', 'p1', 'board.json')), () => readBoard('p1'), { version: 2, tasks: [] }],
    [
      'the project list',
      (root) => (rmSync(join(root, 'projects'), { recursive: true }), writeFileSync(join(root, 'projects'), '')),
      () => listProjects(),
      [],
    ],
  ];
  for (const [name, block, read, missing] of cases) {
    await t.test(name, async () => {
      const { root } = await useTempHome();
      mkdirSync(join(root, 'projects', 'p1'), { recursive: true });
      assert.deepEqual(await read(), missing);
      block(root);
      await assert.rejects(read(), (e) => /directory/i.test(String(e)));
    });
  }
  await t.test('the limit scan passes over such a board', async () => {
    const { root } = await useTempHome();
    for (const [id, limit] of [
      ['a', 2],
      ['b', 5],
    ] as const) {
      mkdirSync(join(root, 'projects', id), { recursive: true });
      writeFileSync(join(root, 'projects', id, 'project.json'), '{}');
      if (id === 'b') mkdirSync(join(root, 'projects', id, 'board.json'));
      else writeFileSync(join(root, 'projects', id, 'board.json'), JSON.stringify({ maxConcurrent: limit }));
    }
    assert.equal(await settings.getMaxConcurrent(), 2);
  });
});

test('relays, the room secret and the first-run question', async () => {
  const { root, host } = await useTempHome();
  writeFileSync(join(root, 'active.json'), JSON.stringify({ relays: [] }));
  assert.deepEqual(await settings.getRelays(), [settings.BUILT_IN_RELAY]);
  writeFileSync(join(root, 'active.json'), JSON.stringify({ relays: ['wss://a.example', 'wss://b.example'] }));
  assert.deepEqual(await settings.getRelays(), ['wss://a.example', 'wss://b.example']);

  let made = 0;
  const maker = () => `secret-${++made}`;
  assert.equal(await settings.getRoomSecret(maker), 'secret-1');
  assert.equal(await settings.getRoomSecret(maker), 'secret-1');
  assert.equal(made, 1);
  assert.equal(activeOf(root).roomSecret, 'secret-1');
  assert.deepEqual(activeOf(root).relays, ['wss://a.example', 'wss://b.example']);

  assert.equal(await settings.askIntroduced(), true);
  assert.equal(await settings.askIntroduced(), false);

  const other = await useTempHome();
  await other.host.makeFolder(join(other.root, 'projects', 'p1'), true);
  await other.host.writeText(join(other.root, 'projects', 'p1', 'project.json'), '{}');
  assert.equal(await settings.askIntroduced(), false, 'a project exists already');
  assert.equal(activeOf(other.root).introduced, true);
  void host;
});

test('a corrupt active.json throws the parser error to every getter and setter', async () => {
  const { root } = await useTempHome();
  writeFileSync(join(root, 'active.json'), '{"zoom": ');
  await assert.rejects(settings.getZoom(), SyntaxError);
  await assert.rejects(settings.setZoom(2), SyntaxError);
  assert.equal(readFileSync(join(root, 'active.json'), 'utf8'), '{"zoom": ', 'left as it was');
});

test('active.json and its temporary file are only readable by their owner', async () => {
  const { root, host } = await useTempHome();
  writeFileSync(join(root, 'active.json'), '{}');
  chmodSync(join(root, 'active.json'), 0o644);
  // Watch the temporary file as it is written: its mode must be 0600 before any text is in it.
  const seen: { mode: number; size: number }[] = [];
  const write = host.writeText;
  host.writeText = async (path, text, options) => {
    await write(path, '', options);
    const st = statSync(path);
    seen.push({ mode: st.mode & 0o777, size: st.size });
    await write(path, text, options);
  };
  await settings.getRoomSecret(() => 'hush');
  host.writeText = write;
  assert.deepEqual(seen, [{ mode: 0o600, size: 0 }]);
  assert.equal(statSync(join(root, 'active.json')).mode & 0o777, 0o600);
  assert.deepEqual(readdirSync(root), ['active.json']);
});

test('while shared, the getters share one read kept in step with this window writes; writes still read the file', async (t) => {
  const { host, root } = await useTempHome();
  t.after(() => settings.shareSettings(false));
  const reads: string[] = [];
  const readText = host.readText.bind(host);
  host.readText = (path: string) => (reads.push(path), readText(path));
  const active = join(root, 'active.json');
  writeFileSync(active, JSON.stringify({ zoom: 1.5, activeProjectId: 'p1', openProjectIds: ['p1'], maxConcurrent: 2 }));

  settings.shareSettings(true);
  const got = await Promise.all([
    settings.getZoom(),
    settings.getActiveProjectId(),
    settings.getOpenProjectIds(),
    settings.getMaxConcurrent(),
    settings.getNotify(),
  ]);
  assert.deepEqual(got, [1.5, 'p1', ['p1'], 2, true]);
  assert.equal(reads.filter((p) => p === active).length, 1, 'one read for every getter');
  // A caller that changes its copy changes nobody else's.
  (await settings.readSettings()).zoom = 3;
  assert.equal(await settings.getZoom(), 1.5);

  // Another writer's key is kept by this window's write, and the shared copy follows that write.
  writeFileSync(
    active,
    JSON.stringify({ zoom: 1.5, activeProjectId: 'p1', openProjectIds: ['p1'], maxConcurrent: 2, panelSize: { width: 4, height: 3 } }),
  );
  await settings.setZoom(1.25);
  assert.deepEqual(activeOf(root).panelSize, { width: 4, height: 3 });
  reads.length = 0;
  assert.equal(await settings.getZoom(), 1.25);
  assert.deepEqual(await settings.getPanelSize(), { width: 4, height: 3 });
  assert.equal(reads.length, 0);

  // Sharing off: every read goes to the file again.
  settings.shareSettings(false);
  writeFileSync(active, JSON.stringify({ zoom: 2 }));
  assert.equal(await settings.getZoom(), 2);
  assert.equal(reads.length, 1);
});

test('a corrupt active.json read while shared fails every getter, and the next read after sharing tries the file again', async (t) => {
  const { root } = await useTempHome();
  t.after(() => settings.shareSettings(false));
  writeFileSync(join(root, 'active.json'), '{"zoom": ');
  settings.shareSettings(true);
  await assert.rejects(settings.getZoom(), SyntaxError);
  await assert.rejects(settings.getActiveProjectId(), SyntaxError);
  settings.shareSettings(false);
  writeFileSync(join(root, 'active.json'), '{"zoom": 2}');
  assert.equal(await settings.getZoom(), 2);
});
