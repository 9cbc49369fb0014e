// The window's card engine from its start against the real native side (morvex-ctl, real tmux, real files): the
// bring-up reads a live card's state from its log and catches up the lines nobody applied, the followers apply new
// hook lines, attention follows, and the window gaining the focus finds a session that ended meanwhile.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { appendFileSync, existsSync, mkdirSync, readFileSync, realpathSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { setHost } from '../../../web/base/host';
import { resolveHome } from '../../../web/base/paths';
import { resetAttention } from '../../../web/board/attention';
import { resetBoards } from '../../../web/board/board';
import { liveOf, resetLive } from '../../../web/board/live';
import { resetSlots } from '../../../web/engine/slots';
import { resetStart, startEngine, startLive } from '../../../web/frame/start';
import { notices, resetNotices } from '../../../web/ui/notices';
import { until } from '../../support/clock';
import { Ctl } from '../../support/ctl';
import { ctlHost } from '../../support/ctl-host';
import { makeRepo, tempDir } from '../../support/host';
import { resetServices } from '../../support/services';
import { budget } from '../../support/budget';

const build = process.env.MORVEX_BUILD!;
const tmuxDir = tempDir('morvex-tmux-');
const env = { ...process.env, TMUX_TMPDIR: tmuxDir, HOME: tempDir('morvex-home-') };
const tmux = (...args: string[]) => spawnSync(join(build, 'morvex-tmux'), ['-u', '-L', 'morvex', ...args], { encoding: 'utf8', env });
after(() => {
  resetStart();
  resetSlots();
  resetAttention();
  tmux('kill-server');
});

const hook = (at: number, event: string, extra: Record<string, unknown> = {}) =>
  JSON.stringify({ at, agent: 'claude', hook: { hook_event_name: event, ...extra } });

test(
  'from the window start: live state from the log, catch-up, followers, attention and a re-sync on focus',
  { timeout: budget(120000) },
  async (t) => {
    resetBoards();
    resetServices();
    resetLive();
    resetNotices();
    const ctl = new Ctl({ ...env, MORVEX_HOME: tempDir('morvex-state-') });
    t.after(async () => {
      resetStart();
      assert.equal(await ctl.close(), 0);
    });
    setHost(ctlHost(ctl));
    const root = realpathSync(await resolveHome());
    const repo = await makeRepo();
    const folder = join(root, 'projects', 'p1');
    const events = join(folder, 'events');
    mkdirSync(events, { recursive: true });
    writeFileSync(join(folder, 'project.json'), JSON.stringify({ name: 'Shop', repos: [{ name: 'r', path: repo, defaultBranch: 'main' }] }));
    const card = (id: string, title: string) => ({ id, title, column: 'development', repos: ['r'], started: true, branch: `morvex/${id}-x` });
    writeFileSync(join(folder, 'board.json'), JSON.stringify({ version: 2, tasks: [card('live1', 'Live'), card('done1', 'Finished')] }));
    writeFileSync(join(root, 'active.json'), JSON.stringify({ activeProjectId: 'p1', openProjectIds: ['p1'] }));
    // live1's agent runs and last asked for permission; done1's agent sent its card to Review while no window ran.
    appendFileSync(
      join(events, 'live1.jsonl'),
      [hook(100, 'SessionStart', { session_id: 's-1', source: 'startup' }), hook(101, 'Notification')].join('\n') + '\n',
    );
    appendFileSync(join(events, 'done1.jsonl'), JSON.stringify({ at: 102, morvex: { type: 'complete', summary: ' Fixed it ' } }) + '\n');
    tmux('-f', '/dev/null', 'new-session', '-d', '-s', 'morvex-live1', 'sleep 300');

    const focus = new Set<() => void>();
    await startLive({ onFocus: (l) => (focus.add(l), () => void focus.delete(l)) });
    await startEngine();
    const board = () => JSON.parse(readFileSync(join(folder, 'board.json'), 'utf8')) as { tasks: Record<string, unknown>[] };
    const saved = (id: string) => board().tasks.find((c) => c.id === id)!;
    const shown = () =>
      notices
        .get()
        .map((n) => n.text)
        .join('\n');

    // Bring-up: the state from the newest lines, the event lines applied once, the conversation id lent by the hooks.
    assert.deepEqual([liveOf('p1', 'live1').session, liveOf('p1', 'live1').sub, liveOf('p1', 'live1').since], [true, 'waiting', 101000]);
    assert.equal(saved('done1').column, 'review', shown());
    assert.equal(saved('done1').consumedEvents, 1);
    assert.deepEqual(
      (saved('done1').handoffs as { summary: string }[]).map((h) => h.summary),
      ['Fixed it'],
    );
    assert.equal(saved('live1').consumedEvents, 2);
    assert.equal(saved('live1').claudeSessionId, 's-1');
    assert.ok(existsSync(join(root, 'bin', 'morvex-hook')), 'the hook script is written at the start');

    // The follower applies what the agent writes next; the attention file follows.
    const attention = () => {
      const p = join(folder, 'attention.json');
      return existsSync(p) ? (JSON.parse(readFileSync(p, 'utf8')) as { cards: Record<string, { reason: string }> }).cards : {};
    };
    await until(
      () => attention().live1?.reason === 'waiting' && attention().done1?.reason === 'review',
      'waiting and review in attention.json',
      20000,
    );
    appendFileSync(join(events, 'live1.jsonl'), hook(Math.floor(Date.now() / 1000), 'UserPromptSubmit', { session_id: 's-1' }) + '\n');
    await until(() => liveOf('p1', 'live1').sub === 'working', 'the hook applied by the follower', 20000);
    await until(() => saved('live1').consumedEvents === 3, 'the count stored', 20000);
    await until(() => attention().live1 === undefined, 'a working agent needs nobody', 20000);

    // The session ends while the window is elsewhere; the focus finds it gone.
    tmux('kill-session', '-t', '=morvex-live1');
    assert.equal(focus.size, 1);
    for (const f of focus) f();
    await until(() => liveOf('p1', 'live1').session === false, 'the session seen gone', 20000);
    assert.equal(liveOf('p1', 'live1').sub, 'gone');
    assert.equal(shown(), '');
  },
);
