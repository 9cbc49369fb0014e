// A real `morvex --mcp` (the assistant) beside the app's log follower on the morvex-ctl host: a comment it leaves on a
// repo file lands in the comments file of its repo and branch, a card filed from it marks it, and a forged line
// naming a repo the project lacks writes nothing.
import assert from 'node:assert/strict';
import { appendFileSync, existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { setHost } from '../../../web/base/host';
import { resolveHome } from '../../../web/base/paths';
import { noSuchRepo, repoCommentsNoted, writeRepoComment } from '../../../web/library/repoComments';
import { followAssistantLogs, registerLibraryWriter, stopAssistantLogs } from '../../../web/proposals/assistantLog';
import type { ProjectRecord } from '../../../web/project/project';
import { until } from '../../support/clock';
import { Ctl } from '../../support/ctl';
import { ctlHost } from '../../support/ctl-host';
import { git } from '../../support/git';
import { mcpServer } from '../../support/mcp';
import { sandbox } from '../../support/sandbox';
import { onNotice } from '../../support/notices';
import { signedText } from '../../support/logKey';

const box = sandbox({ prefix: 'mvx-repo-comments-' });
const root = box.dir;
const ctl = new Ctl(box.env);
after(async () => {
  stopAssistantLogs();
  await ctl.close();
  box.cleanup();
});

test("the assistant's repo comment reaches its file, a card filed from it marks it, a forged repo writes nothing", async () => {
  setHost(ctlHost(ctl, { kill_session: () => null, list_windows: () => [], kill_window: () => null, asks_queued: () => null }));
  const state = await resolveHome();
  const repo = join(root, 'web');
  mkdirSync(join(repo, 'src'), { recursive: true });
  git(repo, 'init', '-q', '-b', 'main');
  git(repo, 'config', 'user.email', 't@t');
  git(repo, 'config', 'user.name', 't');
  writeFileSync(join(repo, 'src', 'review.ts'), 'export function save(x) {\n  return x;\n}\n');
  git(repo, 'add', '.');
  git(repo, 'commit', '-q', '-m', 'first');
  git(repo, 'branch', 'feature/x');
  const folder = join(state, 'projects', 'p1');
  mkdirSync(join(folder, 'events'), { recursive: true });
  writeFileSync(join(folder, 'project.json'), JSON.stringify({ name: 'Alpha', repos: [{ name: 'web', path: repo, defaultBranch: 'main' }] }));
  writeFileSync(join(folder, 'board.json'), JSON.stringify({ version: 2, tasks: [], assistant: { tabs: [{ id: '1' }] } }));
  const notices: string[] = [];
  onNotice((n) => void notices.push(n.text));
  registerLibraryWriter('repoComment', writeRepoComment);
  await followAssistantLogs(['p1']);

  const file = join(folder, 'comments', 'web', 'feature%2Fx.json');
  const mcp = mcpServer(folder, { MORVEX_ROLE: 'assistant', HOME: box.home, MORVEX_HOME: box.state });
  try {
    const added = await mcp.call('add_repo_comment', {
      repo: 'web',
      branch: 'feature/x',
      path: './src/review.ts',
      context: '  return x;',
      body: 'Check x first.',
    });
    assert.equal(added.isError, false, added.text);
    const id = (JSON.parse(added.text) as { comment: string }).comment;
    await until(() => existsSync(file));
    const at = (JSON.parse(readFileSync(join(folder, 'events', 'assistant.jsonl'), 'utf8').split('\n')[0]!) as { at: number }).at;
    assert.deepEqual(JSON.parse(readFileSync(file, 'utf8')), {
      comments: [
        {
          id,
          at,
          from: 'assistant',
          anchor: { repo: 'web', branch: 'feature/x', path: 'src/review.ts', line: 2, context: '  return x;' },
          body: 'Check x first.',
          replies: [],
        },
      ],
    });
    await until(() => repoCommentsNoted.get().get('p1') === 1);

    // A card filed from the comment marks it with the card and resolves it.
    const filed = await mcp.call('create_task', { title: 'Check x', body: 'b', repos: ['web'], repoComment: ` ${id} ` });
    assert.equal(filed.isError, false, filed.text);
    await until(() => (JSON.parse(readFileSync(file, 'utf8')) as { comments: { card?: string }[] }).comments[0]!.card !== undefined);
    const marked = (JSON.parse(readFileSync(file, 'utf8')) as { comments: { card: string; resolved: boolean }[] }).comments[0]!;
    const board = JSON.parse(readFileSync(join(folder, 'board.json'), 'utf8')) as { tasks: { id: string }[] };
    assert.deepEqual([marked.card, marked.resolved], [board.tasks[0]!.id, true]);
    assert.deepEqual(notices, []);

    // A forged line naming a repo out of the project: its notice, nothing written.
    const before = readdirSync(join(folder, 'comments'));
    const project = { id: 'p1', name: 'Alpha', repos: [{ name: 'web', path: repo, defaultBranch: 'main' }] } as unknown as ProjectRecord;
    appendFileSync(
      join(folder, 'events', 'assistant.jsonl'),
      signedText({
        at: 5,
        morvex: { type: 'repoComment', id: 'abcdef01', anchor: { repo: '../x', branch: 'main', path: 'a', line: 1, context: 'a' }, body: 'x' },
      }) + '\n',
    );
    await until(() => notices.length > 0);
    assert.deepEqual(notices, [`Could not save the comment the assistant left on a file: ${noSuchRepo('../x', project)}`]);
    assert.deepEqual(readdirSync(join(folder, 'comments')), before);
    assert.equal(existsSync(join(folder, 'x')), false);
  } finally {
    await mcp.close();
  }
});
