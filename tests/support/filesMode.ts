// Files mode's GUI checks start alike: a repo "web" whose author is Ann Lee, the project "shop" (id p1) over it opened
// in Files mode with the comments folder of "web", and they measure rows and look words up the same way.
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';

import type { Sandbox } from './desktop';
import { git } from './git';
import type { Driver } from './webdriver';

const CONTROL = '\uE009';

/** The repo "web" on branch main under the sandbox, its files (path to text) in a first commit; answers its folder. */
export function webRepo(box: Sandbox, files: Record<string, string>): string {
  const repo = join(box.dir, 'code', 'web');
  mkdirSync(repo, { recursive: true });
  git(repo, 'init', '-q', '-b', 'main');
  git(repo, 'config', 'user.email', 't@t');
  git(repo, 'config', 'user.name', 'Ann Lee');
  for (const [path, text] of Object.entries(files)) {
    mkdirSync(dirname(join(repo, path)), { recursive: true });
    writeFileSync(join(repo, path), text);
  }
  git(repo, 'add', '.');
  git(repo, 'commit', '-q', '-m', 'first');
  return repo;
}

/**
 * Project "shop" (id p1) over `repo` as "web", the open project, its board in Files mode holding `tasks`, and the
 * comments folder of "web" made; answers the project's folder.
 */
export function filesProject(box: Sandbox, repo: string, tasks: unknown[] = []): string {
  const folder = join(box.state, 'projects', 'p1');
  mkdirSync(join(folder, 'events'), { recursive: true });
  mkdirSync(join(folder, 'comments', 'web'), { recursive: true });
  writeFileSync(join(folder, 'project.json'), JSON.stringify({ name: 'shop', repos: [{ name: 'web', path: repo, defaultBranch: 'main' }] }));
  writeFileSync(join(folder, 'board.json'), JSON.stringify({ version: 2, tasks, mode: 'files', assistant: { tabs: [{ id: '1' }] } }));
  writeFileSync(join(box.state, 'active.json'), JSON.stringify({ activeProjectId: 'p1', openProjectIds: ['p1'] }));
  return folder;
}

/** Row n's top and bottom on screen, or null when it is not drawn. */
export const rowBox = (driver: Driver, n: number) =>
  driver.run<{ top: number; bottom: number } | null>(
    'const r = document.querySelector(`.src-row[data-line="${arguments[0]}"]`)?.getBoundingClientRect(); return r ? { top: r.top, bottom: r.bottom } : null;',
    n,
  );

/** The code area's top, bottom and height on screen. */
export const areaBox = (driver: Driver) =>
  driver.run<{ top: number; bottom: number; height: number }>(
    'const r = document.querySelector(".files-code").getBoundingClientRect(); return { top: r.top, bottom: r.bottom, height: r.height };',
  );

/** How far row n's middle sits from the middle of the code area, or null when it is not drawn. */
export async function offMiddle(driver: Driver, n: number): Promise<number | null> {
  const [r, a] = [await rowBox(driver, n), await areaBox(driver)];
  return r ? Math.abs((r.top + r.bottom) / 2 - (a.top + a.height / 2)) : null;
}

/** Ctrl-clicks the first occurrence of a word on a line of the open file. */
export async function ctrlClickWord(driver: Driver, line: number, word: string): Promise<void> {
  const [px, py] = await driver.run<number[]>(
    `const cell = document.querySelector('.src-row[data-line="' + arguments[0] + '"] .src-code');
     const walk = document.createTreeWalker(cell, NodeFilter.SHOW_TEXT);
     for (let n = walk.nextNode(); n; n = walk.nextNode()) {
       const at = n.data.indexOf(arguments[1]);
       if (at < 0) continue;
       const r = document.createRange(); r.setStart(n, at + 1); r.setEnd(n, at + 2);
       const b = r.getBoundingClientRect(); return [Math.round(b.left + b.width / 2), Math.round(b.top + b.height / 2)];
     }
     return null;`,
    line,
    word,
  );
  await driver.send('POST', '/actions', {
    actions: [
      {
        type: 'key',
        id: 'kb',
        actions: [{ type: 'keyDown', value: CONTROL }, { type: 'pause' }, { type: 'pause' }, { type: 'pause' }, { type: 'keyUp', value: CONTROL }],
      },
      {
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [
          { type: 'pointerMove', duration: 0, x: px, y: py },
          { type: 'pause' },
          { type: 'pointerDown', button: 0 },
          { type: 'pointerUp', button: 0 },
          { type: 'pause' },
        ],
      },
    ],
  });
  await driver.send('DELETE', '/actions');
}
