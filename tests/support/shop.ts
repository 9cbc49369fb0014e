// The assistant's GUI checks start alike: a project "shop" (id p1) with one repo holding a first commit, its board
// with the dock open, and the real app driven through WebKitWebDriver with the fake agents first on PATH. Each file
// passes its own private desktop and the keys of project.json, board.json and active.json it needs.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';

import { sandbox, type Sandbox, type SessionBus, type Xvfb } from './desktop';
import { git, newRepo } from './git';
import { jsonLines } from './lines';
import { driveApp, until } from './webdriver';

type Json = Record<string, unknown>;
const source = process.env.MORVEX_SOURCE ?? process.cwd();

/**
 * Project "shop" (id p1) over one repo with an empty first commit, the open project in active.json; board.json only
 * when `board` is given. Answers the repo and the project's folder and board file.
 */
export function shopProject(box: Sandbox, project: Json = {}, board?: Json): { repo: string; folder: string; boardPath: string } {
  const repo = join(box.dir, 'code', 'shop');
  mkdirSync(repo, { recursive: true });
  git(repo, 'init', '-q', '-b', 'main');
  git(repo, 'commit', '-q', '--allow-empty', '-m', 'first');
  const folder = join(box.state, 'projects', 'p1');
  mkdirSync(folder, { recursive: true });
  writeFileSync(
    join(folder, 'project.json'),
    JSON.stringify({ name: 'shop', repos: [{ name: 'shop', path: repo, defaultBranch: 'main' }], ...project }),
  );
  const boardPath = join(folder, 'board.json');
  if (board) writeFileSync(boardPath, JSON.stringify({ version: 2, ...board }));
  writeFileSync(join(box.state, 'active.json'), JSON.stringify({ activeProjectId: 'p1', openProjectIds: ['p1'] }));
  return { repo, folder, boardPath };
}

export async function openShop(desktop: { x: Xvfb; bus: SessionBus }, keys: { project?: Json; board?: Json; active?: Json } = {}) {
  const box = sandbox();
  const repo = newRepo(join(box.dir, 'code', 'shop'), { 'README.md': '# shop\n' });
  git(repo, 'config', 'user.email', 't@t');
  git(repo, 'config', 'user.name', 't');
  const folder = join(box.state, 'projects', 'p1');
  mkdirSync(folder, { recursive: true });
  writeFileSync(
    join(folder, 'project.json'),
    JSON.stringify({ name: 'shop', repos: [{ name: 'shop', path: repo, defaultBranch: 'main' }], ...keys.project }),
  );
  writeFileSync(
    join(folder, 'board.json'),
    JSON.stringify({ version: 2, tasks: [], dockOpen: true, assistant: { tabs: [{ id: '1' }] }, ...keys.board }),
  );
  writeFileSync(join(box.state, 'active.json'), JSON.stringify({ activeProjectId: 'p1', openProjectIds: ['p1'], ...keys.active }));
  const out = join(box.dir, 'out');
  const path = `${resolve(source, 'tests/support/fake-agents')}:${process.env.PATH}`;
  const { x, bus } = desktop;
  const run = await driveApp({ ...box.env, PATH: path, FAKE_OUT: out, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address });
  try {
    await until(async () => (await run.driver.count('.assistant-dock.open .assistant-chat')) === 1, 'the chat in the open dock', 30000);
  } catch (e) {
    await run.stop();
    box.cleanup();
    throw e;
  }
  return {
    box,
    folder,
    driver: run.driver,
    stop: run.stop,
    /** board.json as stored now. */
    saved: () =>
      JSON.parse(readFileSync(join(folder, 'board.json'), 'utf8')) as {
        tasks: Json[];
        assistant: { tabs: Json[]; auto?: boolean };
        dockOpen?: boolean;
      },
    /** The messages the fake assistant was given. */
    messages: () => jsonLines(join(out, 'assistant.jsonl')).filter((e) => e.event === 'message'),
  };
}
