// A real `morvex --mcp` (the assistant) drawing beside the app's log follower on the morvex-ctl host: a new sketch is
// written once, an edit is put to the human and applied, a stale one refused, a comment saved, and a forged name
// touches nothing.
import assert from 'node:assert/strict';
import { appendFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { setHost } from '../../../web/base/host';
import { resolveHome } from '../../../web/base/paths';
import type * as board from '../../../web/board/board';
import { followAssistantLogs, openProposals, stopAssistantLogs, registerLogOpener } from '../../../web/proposals/assistantLog';
import { bindCardEngine } from '../../../web/engine/cardLog';
import { followProject, stopFollowing } from '../../../web/engine/cardLogFollowers';
import { setLive } from '../../../web/board/live';
import { answerProposal, conversationService } from '../../../web/proposals/proposals';
import { describeProposal } from '../../../web/proposals/describe';
import type { ProjectRecord } from '../../../web/project/project';
import { bindSketches } from '../../../web/sketches/bind';
import { applySketchEdit } from '../../../web/sketches/store';
import { until } from '../../support/clock';
import { Ctl } from '../../support/ctl';
import { ctlHost } from '../../support/ctl-host';
import { mcpServer } from '../../support/mcp';
import { onNotice } from '../../support/notices';
import { slots } from '../../../web/board/services/slots';
import { signedText } from '../../support/logKey';

const root = mkdtempSync(join(tmpdir(), 'mvx-sketches-'));
const dirs = { home: join(root, 'home'), state: join(root, 'state'), tmux: join(root, 'tmux'), run: join(root, 'run') };
for (const d of Object.values(dirs)) mkdirSync(d, { recursive: true });
const env: NodeJS.ProcessEnv = { ...process.env, HOME: dirs.home, MORVEX_HOME: dirs.state, TMUX_TMPDIR: dirs.tmux, XDG_RUNTIME_DIR: dirs.run };
const ctl = new Ctl(env);
after(async () => {
  stopAssistantLogs();
  await ctl.close();
});

test('set_sketch, edit_sketch, a stale edit, a comment and a forged name, end to end', async () => {
  setHost(ctlHost(ctl, { kill_session: () => null, list_windows: () => [], kill_window: () => null, asks_queued: () => null }));
  const state = await resolveHome();
  const folder = join(state, 'projects', 'p1');
  mkdirSync(join(folder, 'events'), { recursive: true });
  writeFileSync(join(folder, 'project.json'), JSON.stringify({ name: 'Alpha', repos: [] }));
  writeFileSync(join(folder, 'board.json'), JSON.stringify({ version: 2, tasks: [], assistant: { auto: false, tabs: [{ id: '1' }] } }));
  conversationService.bind({ live: () => true, takeTyped: () => false, working: () => true, send: async () => {} });
  const notices: string[] = [];
  onNotice((n) => void notices.push(n.text));
  bindSketches();
  await followAssistantLogs(['p1']);
  const file = join(folder, 'sketches', 'flow.json');
  const flow = { name: 'flow', title: 'Flow', nodes: [{ id: 'a', label: 'API' }], edges: [], groups: [], positions: { a: { x: 10, y: 20 } } };

  // Each server is one turn of the assistant: a sketch drawn in a turn cannot be drawn on again in it.
  const servers: ReturnType<typeof mcpServer>[] = [];
  const turn = () => {
    const server = mcpServer(folder, { MORVEX_ROLE: 'assistant', HOME: dirs.home, MORVEX_HOME: dirs.state });
    servers.push(server);
    return server;
  };
  const mcp = turn();
  try {
    const drawn = await mcp.call('set_sketch', flow);
    assert.equal(drawn.isError, false, drawn.text);
    assert.equal((JSON.parse(drawn.text) as { status: string }).status, 'written');
    const golden =
      '{\n  "version": 1,\n  "name": "flow",\n  "title": "Flow",\n  "rev": 0,\n' +
      '  "nodes": [\n    {\n      "id": "a",\n      "label": "API"\n    }\n  ],\n  "edges": [],\n  "groups": [],\n' +
      '  "positions": {\n    "a": {\n      "x": 10,\n      "y": 20\n    }\n  }\n}\n';
    assert.equal(readFileSync(file, 'utf8'), golden);

    // The same request again, from a later turn, writes nothing.
    const twice = await turn().call('set_sketch', flow);
    assert.equal(twice.isError, true, twice.text);
    assert.equal(readFileSync(file, 'utf8'), golden);

    // An edit is put to the human, worded, and applied on acceptance.
    const ctx = {
      board: { version: 2, tasks: [] } as unknown as board.Board,
      project: { id: 'p1', name: 'Alpha', repos: [] } as unknown as ProjectRecord,
      working: 0,
      limit: 3,
    };
    const edit = await turn().call('edit_sketch', {
      name: 'flow',
      rev: 0,
      ops: [
        { op: 'add_node', id: 'db', label: 'DB' },
        { op: 'add_edge', from: 'a', to: 'db' },
      ],
    });
    assert.equal(edit.isError, false, edit.text);
    await until(() => openProposals('p1').length === 1, 'the edit put to the human');
    const proposal = openProposals('p1')[0]!;
    assert.equal(describeProposal(proposal, ctx), 'Add 1 box and add 1 arrow in the Flow sketch.');
    assert.deepEqual(await answerProposal('p1', proposal, true), { stayed: [] });
    const one = JSON.parse(readFileSync(file, 'utf8'));
    assert.equal(one.rev, 1);
    assert.deepEqual(one.edges, [{ from: 'a', to: 'db' }]);

    // An edit made on rev 1, then the human draws first: accepting it writes nothing.
    const stale = await turn().call('edit_sketch', { name: 'flow', rev: 1, ops: [{ op: 'set_title', title: 'Old' }] });
    assert.equal(stale.isError, false, stale.text);
    await until(() => openProposals('p1').length === 1, 'the second edit put to the human');
    await applySketchEdit('p1', 'flow', [{ op: 'move', positions: { db: { x: 200, y: 20 } } }], 1);
    const human = readFileSync(file, 'utf8');
    assert.deepEqual(await answerProposal('p1', openProposals('p1')[0]!, true), {
      failed:
        '`flow` is at rev 2, and this change was made against rev 1. Nothing was written: read it again and redo the change on what is there now.',
    });
    assert.equal(readFileSync(file, 'utf8'), human);

    const said = await turn().call('add_sketch_comment', { sketch: 'flow', node: 'a', body: 'Why one API?' });
    assert.equal(said.isError, false, said.text);
    const id = (JSON.parse(said.text) as { comment: string }).comment;
    const comments = join(folder, 'sketches', 'comments', 'flow.json');
    await until(() => existsSync(comments), 'the comment saved');
    const at = readFileSync(join(folder, 'events', 'assistant.jsonl'), 'utf8')
      .trim()
      .split('\n')
      .map((l) => JSON.parse(l) as { at: number; morvex: { type: string } })
      .find((l) => l.morvex.type === 'sketchComment')!.at;
    assert.equal(
      readFileSync(comments, 'utf8'),
      '{\n  "comments": [\n    {\n' +
        `      "id": "${id}",\n      "at": ${at},\n      "from": "assistant",\n` +
        '      "anchor": {\n        "kind": "node",\n        "id": "a"\n      },\n' +
        '      "body": "Why one API?",\n      "replies": []\n    }\n  ]\n}\n',
    );
    assert.deepEqual(notices, [
      "Could not apply the assistant's proposal: `flow` is at rev 2, and this change was made against rev 1. Nothing was written: read it again and redo the change on what is there now.",
    ]);

    // A sketch line forged into the log, named to land on the board file: a notice, and the board as it was.
    const boardBefore = JSON.parse(readFileSync(join(folder, 'board.json'), 'utf8'));
    appendFileSync(
      join(folder, 'events', 'assistant.jsonl'),
      signedText({ at: Math.floor(Date.now() / 1000), morvex: { type: 'sketch', id: 'abcdef99', sketch: { ...flow, name: '../board' } } }) + '\n',
    );
    await until(() => notices.some((n) => n.includes('../board')), 'the forged line refused');
    assert.ok(
      notices.includes('Could not save the sketch the assistant drew: "../board" is not a sketch name: lower-case letters, digits and dashes.'),
      notices.join('\n'),
    );
    const boardAfter = JSON.parse(readFileSync(join(folder, 'board.json'), 'utf8'));
    assert.deepEqual({ ...boardAfter, assistant: undefined }, { ...boardBefore, assistant: undefined });
    assert.ok(!existsSync(join(folder, 'board.json.json')));
  } finally {
    for (const server of servers) await server.close();
  }
});

test("an action's set_sketch on card c1: written with nothing opened; a folder in its place refused on the card, the complete behind it applied", async () => {
  setHost(
    ctlHost(ctl, {
      kill_session: () => null,
      list_windows: () => [],
      kill_window: () => null,
      asks_queued: () => null,
      has_session: () => false,
      list_sessions: () => [],
    }),
  );
  const state = await resolveHome();
  const folder = join(state, 'projects', 'p2');
  mkdirSync(join(folder, 'events'), { recursive: true });
  writeFileSync(join(folder, 'project.json'), JSON.stringify({ name: 'Beta', repos: [] }));
  writeFileSync(
    join(folder, 'board.json'),
    JSON.stringify({ version: 2, tasks: [{ id: 'c1', title: 'Draw it', column: 'development', repos: [], started: true }] }),
  );
  const problems: string[] = [];
  const opened: string[] = [];
  onNotice((n) => void problems.push(n.text));
  slots.bind({ startAgent: async () => {} });
  registerLogOpener('drawing', async (name) => void opened.push(`drawing:${name}`));
  bindCardEngine();
  bindSketches();
  followProject('p2');
  // The card's agent is up: its log is followed.
  setLive('p2', 'c1', { session: true, sub: 'working', since: Date.now() });
  const action = () => mcpServer(folder, { MORVEX_ROLE: 'action', MORVEX_TASK: 'c1', HOME: dirs.home, MORVEX_HOME: dirs.state });
  const flow = { name: 'flow', title: 'Flow', nodes: [{ id: 'a', label: 'A' }], edges: [], groups: [], positions: {} };
  const first = action();
  const second = action();
  try {
    const drawn = await first.call('set_sketch', flow);
    assert.equal(drawn.isError, false, drawn.text);
    assert.equal((JSON.parse(drawn.text) as { status: string }).status, 'written');
    assert.equal(JSON.parse(readFileSync(join(folder, 'sketches', 'flow.json'), 'utf8')).rev, 0);
    assert.deepEqual(opened, []);

    mkdirSync(join(folder, 'sketches', 'plan.json'));
    const refused = await second.call('set_sketch', { ...flow, name: 'plan', title: 'Plan' });
    assert.equal(refused.isError, true, refused.text);
    assert.match(refused.text, /Could not save the sketch the action drew: /);
    await until(() => problems.length > 0, 'the failure shown on the card');
    assert.match(problems[0]!, /^Could not save the sketch the action drew: /);
    appendFileSync(
      join(folder, 'events', 'c1.jsonl'),
      JSON.stringify({ at: Math.floor(Date.now() / 1000), morvex: { type: 'complete', summary: 'Drawn' } }) + '\n',
    );
    const card = () => (JSON.parse(readFileSync(join(folder, 'board.json'), 'utf8')) as board.Board).tasks[0]!;
    await until(() => card().column === 'review', 'the complete behind it applied');
    assert.equal(card().consumedEvents, 3);
  } finally {
    stopFollowing();
    await first.close();
    await second.close();
  }
});
