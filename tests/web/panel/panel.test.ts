// The panel's protocol on the main window's side and the panel's size follower, against a Node host that plays the
// shell: events go round through `plugin:event|emit` as the shell sends them to every window.
import assert from 'node:assert/strict';
import { beforeEach, test } from 'node:test';
import { windowState } from '../../../web/board/windowState';
import { frame, rememberPanelSize } from '../../../web/frame/frame';
import { notices, resetNotices } from '../../../web/ui/notices';
import { hostPanel, PROJECT_GONE, resetPanelHost, panelService, shortcutPressed, type PanelShell } from '../../../web/panel/panelHost';
import {
  PANEL_AGAIN,
  PANEL_FILE,
  PANEL_OPEN,
  PANEL_READY,
  PANEL_SIZED,
  PANEL_WROTE,
  panelBody,
  PanelSizeTracker,
} from '../../../web/panel/panelProtocol';
import { resetProjects, setProjects } from '../../../web/project/project';
import { nodeHost, useTempHome, type NodeHost } from '../../support/host';
import { bundleMeta, inCheckout } from '../../support/bundle';

const shop = { id: 'p1', name: 'shop', repos: [{ name: 'shop', path: '/code/shop', defaultBranch: 'main' }], ticketBranch: '{ticket}' };

function fakeShell(log: string[], refuse?: string): PanelShell {
  return {
    panelOpen: async (size) => void log.push(`open ${JSON.stringify(size)}`),
    panelClose: async () => void log.push('close'),
    windowShow: async () => void log.push('show'),
    register: async (c) => {
      if (refuse) throw refuse;
      log.push(`register ${c}`);
    },
    unregister: async (c) => void log.push(`unregister ${c}`),
  };
}

async function withHost(): Promise<{ h: NodeHost; sent: { event: string; payload: unknown }[] }> {
  const sent: { event: string; payload: unknown }[] = [];
  const { host: h } = await useTempHome({
    commands: {
      'plugin:event|emit': (args) => {
        sent.push({ event: String(args.event), payload: args.payload });
        h.emit(String(args.event), args.payload);
        return null;
      },
    },
  });
  return { h, sent };
}

async function until<T>(probe: () => T | undefined): Promise<T> {
  for (let i = 0; i < 200; i++) {
    const v = probe();
    if (v !== undefined) return v;
    await new Promise((r) => setTimeout(r, 5));
  }
  throw new Error('never came');
}

beforeEach(() => {
  resetPanelHost();
  panelService.bind({ settings: frame, rememberSize: rememberPanelSize });
  resetNotices();
  resetProjects();
  frame.set((s) => ({ ...s, panelSize: null, shortcut: { combination: 'CommandOrControl+Alt+Shift+N', on: true } }));
  windowState.set((s) => ({ ...s, tabs: [], openId: null }));
});

test('the main window answers the panel: openings, again, the gone project, sizes', async () => {
  const { h, sent } = await withHost();
  const log: string[] = [];
  setProjects([shop]);
  windowState.set((s) => ({ ...s, tabs: ['p1'], openId: 'p1' }));
  const stop = await hostPanel(fakeShell(log));
  assert.deepEqual(log, ['register CommandOrControl+Alt+Shift+N']);

  const agents = [{ id: 'codex', label: 'Codex', modelPlaceholder: 'gpt-…', models: ['gpt-5'], defaultModel: 'gpt-5' }];
  panelService.bind({ agentChoices: async () => agents, defaultAgent: () => 'codex' });
  await shortcutPressed(fakeShell(log));
  h.emit(PANEL_READY, null);
  const open = (await until(() => sent.find((s) => s.event === PANEL_OPEN))).payload as Record<string, unknown>;
  assert.equal(open.mode, 'panel');
  // The picker's agents come worked out in the opening: the panel page loads no adapters.
  assert.equal(open.agent, 'codex');
  assert.deepEqual(open.agents, agents);
  assert.equal(open.projectId, 'p1');
  assert.match(String(open.taskId), /^[0-9a-f]{8}$/);
  assert.deepEqual(open.projects, [{ id: 'p1', name: 'shop' }]);
  assert.deepEqual(open.tickets, { ticketBranch: '{ticket}', ticketBranches: undefined });

  // Pressed again while the panel is up: focus it and put the cursor back in the title.
  await shortcutPressed(fakeShell(log));
  assert.ok(sent.some((s) => s.event === PANEL_AGAIN));

  // The project's tab closed meanwhile: the panel hears it is gone.
  windowState.set((s) => ({ ...s, tabs: [] }));
  h.emit(PANEL_FILE, { taskId: 'abcd1234', projectId: 'p1', fields: { title: 'x' }, start: false });
  await new Promise((r) => setTimeout(r, 20));
  assert.deepEqual(sent.find((s) => s.event === PANEL_WROTE)!.payload, { error: PROJECT_GONE });

  // Filing in an open project goes to the card engine; its failure before storing is the panel's error.
  windowState.set((s) => ({ ...s, tabs: ['p1'] }));
  panelService.bind({ fileNewCard: async () => Promise.reject('disk full') });
  h.emit(PANEL_FILE, { taskId: 'abcd1234', projectId: 'p1', fields: { title: 'x' }, start: false });
  await new Promise((r) => setTimeout(r, 20));
  assert.deepEqual(sent.filter((s) => s.event === PANEL_WROTE)[1]!.payload, { error: 'Could not file the task: disk full' });

  h.emit(PANEL_SIZED, { width: 600, height: 300 });
  await new Promise((r) => setTimeout(r, 50));
  assert.deepEqual(frame.get().panelSize, { width: 600, height: 300 });

  // Switching the shortcut off gives the combination back.
  frame.set((s) => ({ ...s, shortcut: { ...s.shortcut, on: false } }));
  await new Promise((r) => setTimeout(r, 10));
  assert.ok(log.includes('unregister CommandOrControl+Alt+Shift+N'));
  stop();
});

test('without a project the panel shows the notice; a refused shortcut is one notice', async () => {
  const { h, sent } = await withHost();
  const log: string[] = [];
  const stop = await hostPanel(fakeShell(log, 'the X server refused the grab'));
  assert.deepEqual(
    notices.get().map((n) => n.text),
    ['Could not take Ctrl+Alt+Shift+N for filing a task from anywhere: the X server refused the grab. Another app may already hold it.'],
  );
  await shortcutPressed(fakeShell(log));
  h.emit(PANEL_READY, null);
  assert.deepEqual((await until(() => sent.find((s) => s.event === PANEL_OPEN))).payload, { mode: 'notice', size: null });
  stop();
  void nodeHost;
});

test('the size follower: content heights until the person drags by more than 2 pixels', () => {
  const t = new PanelSizeTracker({ width: 520, height: 249 }, false);
  assert.equal(t.content(180.2), 181);
  assert.equal(t.content(181), null);
  // The window's own resize to what was asked is no drag.
  assert.equal(t.resized({ width: 520, height: 182 }), false);
  assert.equal(t.resized({ width: 526, height: 182 }), true);
  assert.equal(t.content(300), null);
  assert.equal(new PanelSizeTracker({ width: 640, height: 300 }, true).content(100), null);
});

test('the card body from the panel', () => {
  assert.equal(panelBody('  Fix login ', '   '), 'Fix login');
  assert.equal(panelBody('Fix login', ' Use the new token.\n'), 'Fix login\n\nUse the new token.');
});

test("the main window's agent choices: every adapter with its list and default; a failing list is empty", async () => {
  const { registerAdapter, resetAgents } = await import('../../../web/agents/registry');
  registerAdapter({ id: 'codex', models: () => Promise.reject(new Error('codex is not installed')), fallbackModel: async () => null });
  registerAdapter({ id: 'claude', models: async () => ['opus', 'sonnet'], fallbackModel: async () => 'sonnet' });
  try {
    const { agentChoices } = await import('../../../web/panel/panelFiling');
    const got = await agentChoices();
    const by = Object.fromEntries(got.map((a) => [a.id, a]));
    assert.deepEqual([by.claude!.models, by.claude!.defaultModel], [['opus', 'sonnet'], 'sonnet']);
    assert.deepEqual([by.codex!.models, by.codex!.defaultModel], [[], null]);
    assert.ok(got.every((a) => a.label !== '' && typeof a.modelPlaceholder === 'string'));
  } finally {
    resetAgents();
  }
});

test("the panel's script reaches no agent adapter, not even on demand", async () => {
  const metafile = await bundleMeta({ panel: 'web/panel.tsx' });
  const inputs = Object.keys(metafile.inputs).map(inCheckout);
  assert.ok(inputs.includes('web/ui/AgentModelPicker.tsx'));
  assert.deepEqual(
    inputs.filter((p) => /web\/agents\/(registry|claude|codex|grok|antigravity|opencode)\.ts$/.test(p)),
    [],
  );
});
