// A real `morvex --mcp` (the assistant) proposes changes to the project; the app on the morvex-ctl host accepts them
// as the dock does and applies them: the tool's checks run again on the native side, git answers about real repos, and
// project.json and active.json change only when the change applies.
import assert from 'node:assert/strict';
import { appendFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { setHost } from '../../../web/base/host';
import { resolveHome } from '../../../web/base/paths';
import * as board from '../../../web/board/board';
import { followAssistantLogs, stopAssistantLogs } from '../../../web/proposals/assistantLog';
import { dockOf, pressProposal, conversationService } from '../../../web/proposals/proposals';
import { bindProjectProposals } from '../../../web/proposals/projectChanges';
import { frame, LIMIT_SAVE_FAILED, frameIoService, setLimit } from '../../../web/frame/frame';
import { until } from '../../support/clock';
import { Ctl } from '../../support/ctl';
import { ctlHost } from '../../support/ctl-host';
import { git } from '../../support/git';
import { mcpServer } from '../../support/mcp';
import { sandbox } from '../../support/sandbox';
import { onNotice } from '../../support/notices';
import { signedText } from '../../support/logKey';

const box = sandbox({ prefix: 'mvx-project-changes-' });
const code = box.sub('code');
const ctl = new Ctl(box.env);
after(async () => {
  stopAssistantLogs();
  await ctl.close();
  box.cleanup();
});

/** A repo with one commit on main, pushed to a bare origin beside it. */
function repo(name: string): string {
  const dir = join(code, name);
  mkdirSync(join(dir, 'src'), { recursive: true });
  git(code, 'init', '-q', '--bare', '-b', 'main', `${name}.git`);
  git(dir, 'init', '-q', '-b', 'main');
  writeFileSync(join(dir, 'src', 'app.txt'), 'app\n');
  git(dir, 'add', '.');
  git(dir, '-c', 'user.name=t', '-c', 'user.email=t@t', 'commit', '-q', '-m', 'first');
  git(dir, 'remote', 'add', 'origin', join(code, `${name}.git`));
  git(dir, 'push', '-q', '-u', 'origin', 'main');
  return dir;
}

const api = repo('api');
const web = repo('web');
const plain = join(code, 'plain');
mkdirSync(plain);
let afterLimit = 0;
const notices: string[] = [];

/** A fresh project folder with its board, followed by the app, and the assistant's server on it. */
async function project(id: string, record: Record<string, unknown>, tasks: board.Card[] = []) {
  setHost(ctlHost(ctl, { kill_session: () => null, list_windows: () => [], kill_window: () => null, asks_queued: () => null }));
  const state = await resolveHome();
  const folder = join(state, 'projects', id);
  mkdirSync(join(folder, 'events'), { recursive: true });
  writeFileSync(join(folder, 'project.json'), JSON.stringify(record, null, 2) + '\n');
  writeFileSync(join(folder, 'board.json'), JSON.stringify({ version: 2, tasks, assistant: { auto: false, tabs: [{ id: '1' }] } }));
  conversationService.bind({ live: () => true, takeTyped: () => false, working: () => false, send: async () => {} });
  onNotice((n) => void notices.push(n.text));
  frameIoService.bind({ afterLimit: async () => void afterLimit++ });
  bindProjectProposals({ limit: () => frame.get().limit, setLimit, saved: () => {} });
  await followAssistantLogs([id]);
  const mcp = mcpServer(folder, { MORVEX_ROLE: 'assistant', HOME: box.home, MORVEX_HOME: box.state });
  const file = async (tool: string, args: unknown): Promise<string> => {
    const r = await mcp.call(tool, args);
    assert.equal(r.isError, false, r.text);
    const filed = JSON.parse(r.text) as { proposal: string; status: string };
    assert.equal(filed.status, 'waiting for the human', r.text);
    return filed.proposal;
  };
  /** The dock's accept: null when it applied, else the problem shown. */
  const accept = async (proposal: string): Promise<string | null> => {
    assert.equal(await pressProposal(id, proposal, true), null);
    return dockOf(id).problems.get(proposal) ?? null;
  };
  const stored = () => JSON.parse(readFileSync(join(folder, 'project.json'), 'utf8')) as Record<string, any>;
  const bytes = () => [
    readFileSync(join(folder, 'project.json'), 'utf8'),
    existsSync(join(state, 'active.json')) ? readFileSync(join(state, 'active.json'), 'utf8') : null,
  ];
  return { folder, state, mcp, file, accept, stored, bytes };
}

const FAILED = "Could not apply the assistant's proposal: ";

test('repos: the probed top folder registered once, refusals leave the file as it was', async () => {
  const p = await project('p1', { name: 'Alpha', repos: [{ name: 'api', path: api, defaultBranch: 'main' }] });
  try {
    assert.equal(await p.accept(await p.file('add_repo', { path: join(web, 'src') })), null);
    // Recorded as the person adds it: the origin its config names then.
    assert.deepEqual(p.stored().repos.at(-1), { name: 'web', path: web, defaultBranch: 'main', origin: `${web}.git` });

    const before = p.bytes();
    assert.equal(await p.accept(await p.file('add_repo', { path: plain })), `${FAILED}Not a git repository.`);
    // A folder inside a registered repo, under a new name, is that repo again.
    assert.equal(
      await p.accept(await p.file('add_repo', { path: join(web, 'src'), name: 'site' })),
      `${FAILED}That repo is already registered on this project.`,
    );
    assert.deepEqual(p.bytes(), before);

    // Filed before a card on api started; accepted after.
    const drop = await p.file('remove_repo', { repo: 'api' });
    await board.setBoard('p1', (b) => ({ ...b, tasks: [{ id: 'c1', title: 'Login', column: 'development', repos: ['api'], started: true }] }));
    assert.equal(
      await p.accept(drop),
      `${FAILED}api has worktrees on it — Login. Dropping it from the project would strand them. Take those cards to Done first.`,
    );

    // Filed while web was there; web dropped before it was accepted.
    const setup = await p.file('update_repo', { repo: 'web', setup: 'npm ci' });
    assert.equal(await p.accept(await p.file('remove_repo', { repo: 'web' })), null);
    const gone = p.bytes();
    assert.equal(await p.accept(setup), `${FAILED}This project has no repo called web. It has: api`);
    assert.deepEqual(p.bytes(), gone);
    assert.deepEqual(p.stored().repos, [{ name: 'api', path: api, defaultBranch: 'main', origin: `${api}.git` }]);
  } finally {
    await p.mcp.close();
  }
});

test('project and column changes apply in the order accepted, each on the record the one before left', async () => {
  const p = await project('p2', { name: 'Beta', repos: [{ name: 'web', path: web, defaultBranch: 'main' }] });
  try {
    const plan = await p.file('set_column', { name: 'Plan', after: 'backlog' });
    const early = await p.file('update_project', { readyGate: 'none' });
    assert.equal(
      await p.accept(early),
      `${FAILED}Ready's gate can only be none or action once the project has a column before Ready. Otherwise Backlog would drain on its own.`,
    );
    const gate = await p.file('update_project', { readyGate: 'none' });
    assert.equal(await p.accept(plan), null);
    assert.equal(await p.accept(gate), null);
    assert.deepEqual([p.stored().columns, p.stored().readyGate], [[{ id: 'plan', name: 'Plan', after: 'backlog' }], 'none']);

    // Two accepted at once: the second starts from what the first saved.
    const name = await p.file('update_project', { name: 'Gamma' });
    const url = await p.file('update_project', { ticketUrl: 'https://t.example/{ticket}' });
    await Promise.all([p.accept(name), p.accept(url)]);
    assert.deepEqual([p.stored().name, p.stored().ticketUrl], ['Gamma', 'https://t.example/{ticket}']);

    // The limit: active.json, the shown limit, then the waiting cards.
    const limit = await p.file('update_project', { maxConcurrent: 2 });
    assert.equal(await p.accept(limit), null);
    assert.equal(JSON.parse(readFileSync(join(p.state, 'active.json'), 'utf8')).maxConcurrent, 2);
    assert.deepEqual([frame.get().limit, afterLimit, 'maxConcurrent' in p.stored()], [2, 1, false]);

    // A limit that could not be saved refuses the whole change: the name stays as it was too.
    bindProjectProposals({
      limit: () => 2,
      setLimit: async () => {
        throw new Error(LIMIT_SAVE_FAILED('No space left on device'));
      },
      saved: () => {},
    });
    const before = p.bytes();
    assert.equal(
      await p.accept(await p.file('update_project', { name: 'Epsilon', maxConcurrent: 4 })),
      `${FAILED}Could not save how many agents run at once: No space left on device`,
    );
    assert.deepEqual(p.bytes(), before);
  } finally {
    await p.mcp.close();
  }
});

test("forged proposal lines get the tool's own sentence and change no file", async () => {
  const p = await project('p3', {
    name: 'Delta',
    repos: [{ name: 'web', path: web, defaultBranch: 'main' }],
    columns: [{ id: 'qa', name: 'QA', after: 'review' }],
  });
  try {
    const forged: [Record<string, unknown>, string][] = [
      [
        { tool: 'update_repo', args: { repo: 'web', fields: { defaultBranch: '--mirror' } } },
        'The default branch `--mirror` cannot name a git branch: it starts with "-".',
      ],
      [{ tool: 'update_repo', args: { repo: '../x', fields: { setup: 'x' } } }, 'This project has no repo called ../x. It has: web'],
      [
        { tool: 'add_repo', args: { path: api, name: '../x' } },
        '"../x" cannot be a repo\'s name: it becomes a folder of each card\'s work, so it cannot be "." or "..", or hold "/".',
      ],
      // A folder relative to the app's own working folder (the tests run from the source tree).
      [{ tool: 'add_repo', args: { path: 'tests' } }, 'tests is not a full path. Name the folder from / or from ~/.'],
      [
        { tool: 'set_column', args: { column: { id: 'ready', name: 'Ready', after: 'backlog' } } },
        'This project has no column called ready. It names: qa.',
      ],
      [{ tool: 'update_project', args: { fields: { maxConcurrent: 0 } } }, 'At least one session, or nothing in Ready would ever start.'],
      [{ tool: 'update_project', args: { fields: { maxConcurrent: '5' } } }, 'invalid type: string "5", expected i64'],
      [{ tool: 'update_project', args: { fields: { readyGate: 'None' } } }, 'No gate called None. They are: user, none, action.'],
      [
        { tool: 'set_action', args: { action: { kind: 'command', name: 'T', command: 'echo $1x', params: [{ name: '1x' }] } } },
        "“1x” cannot be a shell variable. A param's name starts with a letter or an underscore and holds letters, digits and underscores.",
      ],
    ];
    const before = p.bytes();
    const at = Math.floor(Date.now() / 1000);
    forged.forEach(([line], i) => {
      appendFileSync(join(p.folder, 'events', 'assistant.jsonl'), signedText({ at, morvex: { type: 'propose', id: `f000000${i}`, ...line } }) + '\n');
    });
    await until(() => dockOf('p3').open.list().length === forged.length, 'the forged lines in the dock', 20000);
    for (const [i, [line, want]] of forged.entries()) assert.equal(await p.accept(`f000000${i}`), FAILED + want, JSON.stringify(line));
    // An unknown key is the decoder's refusal.
    appendFileSync(
      join(p.folder, 'events', 'assistant.jsonl'),
      signedText({ at, morvex: { type: 'propose', id: 'f0000010', tool: 'update_project', args: { fields: { name: 'X', colour: 'red' } } } }) + '\n',
    );
    await until(() => dockOf('p3').open.get('f0000010') !== null, 'the last forged line in the dock', 20000);
    assert.match((await p.accept('f0000010')) ?? '', /^Could not apply the assistant's proposal: unknown field `colour`/);
    assert.deepEqual(p.bytes(), before);
  } finally {
    await p.mcp.close();
  }
});
