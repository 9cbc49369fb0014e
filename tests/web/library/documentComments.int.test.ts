// A real `morvex --mcp` (the assistant) commenting on a document beside the app's log follower on the morvex-ctl host:
// the comment and its reply land in the document's comments file; a forged line touches nothing.
import assert from 'node:assert/strict';
import { appendFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { setHost } from '../../../web/base/host';
import { resolveHome } from '../../../web/base/paths';
import { commentsNoted, notADocument, writeDocumentComment, writeDocumentReply } from '../../../web/library/documentComments';
import { followAssistantLogs, registerLibraryWriter, stopAssistantLogs } from '../../../web/proposals/assistantLog';
import { until } from '../../support/clock';
import { Ctl } from '../../support/ctl';
import { ctlHost } from '../../support/ctl-host';
import { mcpServer } from '../../support/mcp';
import { sandbox } from '../../support/sandbox';
import { onNotice } from '../../support/notices';
import { signedText } from '../../support/logKey';

const box = sandbox({ prefix: 'mvx-doc-comments-' });
const root = box.dir;
const ctl = new Ctl(box.env);
after(async () => {
  stopAssistantLogs();
  await ctl.close();
  box.cleanup();
});

test("the assistant's comment and reply on a document reach its comments file; a forged document name is refused", async () => {
  setHost(ctlHost(ctl, { kill_session: () => null, list_windows: () => [], kill_window: () => null, asks_queued: () => null }));
  const state = await resolveHome();
  const folder = join(state, 'projects', 'p1');
  mkdirSync(join(folder, 'events'), { recursive: true });
  mkdirSync(join(folder, 'docs'), { recursive: true });
  writeFileSync(join(folder, 'project.json'), JSON.stringify({ name: 'Alpha', repos: [{ name: 'web', path: join(root, 'web') }] }));
  const boardText = JSON.stringify({ version: 2, tasks: [], assistant: { tabs: [{ id: '1' }] } });
  writeFileSync(join(folder, 'board.json'), boardText);
  writeFileSync(join(folder, 'docs', 'plan.md'), '# Plan\n\nShip the login page.\nThen the search.\n');
  const notices: string[] = [];
  onNotice((n) => void notices.push(n.text));
  registerLibraryWriter('documentComment', writeDocumentComment);
  registerLibraryWriter('documentReply', writeDocumentReply);
  await followAssistantLogs(['p1']);

  const comments = join(folder, 'docs', 'comments', 'plan.json');
  const mcp = mcpServer(folder, { MORVEX_ROLE: 'assistant', HOME: box.home, MORVEX_HOME: box.state });
  try {
    const added = await mcp.call('add_document_comment', { document: 'plan', context: 'Then the search.', body: 'Which search?' });
    assert.equal(added.isError, false, added.text);
    const id = (JSON.parse(added.text) as { comment: string }).comment;
    await until(() => existsSync(comments));
    const replied = await mcp.call('reply_to_document_comment', { comment: id, body: 'The card search.' });
    assert.equal(replied.isError, false, replied.text);
    await until(() => readFileSync(comments, 'utf8').includes('The card search.'));
    const log = readFileSync(join(folder, 'events', 'assistant.jsonl'), 'utf8')
      .trim()
      .split('\n')
      .map((l) => JSON.parse(l) as { at: number; morvex: { id: string } });
    const golden =
      '{\n  "comments": [\n    {\n' +
      `      "id": "${id}",\n      "at": ${log[0]!.at},\n      "from": "assistant",\n` +
      '      "anchor": {\n        "kind": "line",\n        "context": "Then the search.",\n        "line": 4\n      },\n' +
      '      "body": "Which search?",\n      "replies": [\n        {\n' +
      `          "at": ${log[1]!.at},\n          "from": "assistant",\n          "body": "The card search.",\n          "id": "${log[1]!.morvex.id}"\n` +
      '        }\n      ]\n    }\n  ]\n}\n';
    assert.equal(readFileSync(comments, 'utf8'), golden);
    await until(() => commentsNoted.get().get('p1') === 2);
    assert.deepEqual(notices, []);

    // A line forged into the log, naming a path out of the documents: only the log's count moves on the board.
    await until(() => readFileSync(join(folder, 'board.json'), 'utf8').includes('"consumedEvents": 2'));
    const before = readFileSync(join(folder, 'board.json'), 'utf8');
    appendFileSync(
      join(folder, 'events', 'assistant.jsonl'),
      signedText({ at: 5, morvex: { type: 'documentComment', id: 'abcdef01', document: '../board', anchor: { kind: 'document' }, body: 'x' } }) +
        '\n',
    );
    await until(() => notices.length > 0);
    assert.deepEqual(notices, [`Could not save the comment the assistant left on a document: ${notADocument('../board')}`]);
    await until(() => readFileSync(join(folder, 'board.json'), 'utf8').includes('"consumedEvents": 3'));
    assert.equal(readFileSync(join(folder, 'board.json'), 'utf8'), before.replace('"consumedEvents": 2', '"consumedEvents": 3'));
    assert.equal(existsSync(join(folder, 'docs', 'board.json')), false);
  } finally {
    await mcp.close();
  }
});
