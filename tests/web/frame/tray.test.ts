import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { listenTray, syncMenus } from '../../../web/frame/tray';
import { useTempHome } from '../../support/host';

/** Waits until `probe` holds (event handlers run on their own promises). */
async function until(probe: () => boolean, ms = 5000): Promise<void> {
  for (const end = Date.now() + ms; !probe(); await new Promise((r) => setTimeout(r, 10))) if (Date.now() > end) throw new Error('timed out');
}

async function setup() {
  const { host, root } = await useTempHome({ commands: { menu_ticks: () => null } });
  const shown: string[] = [];
  const opened: string[] = [];
  let checks = 0;
  await listenTray({
    notice: (t) => shown.push(t),
    checkUpdate: async () => void checks++,
    openLegal: (page) => opened.push(page),
    openFeedback: async () => {
      throw 'no mail program';
    },
  });
  const ticks = () => host.calls.filter((c) => c.cmd === 'menu_ticks').map((c) => c.args);
  return { host, root, shown, opened, ticks, checks: () => checks };
}

test('the menu gets the settings at start and after each toggle', async () => {
  const s = await setup();
  await syncMenus((t) => s.shown.push(t));
  assert.deepEqual(s.ticks(), [{ notifying: true, anywhere: true, shortcut: 'CommandOrControl+Alt+Shift+N' }]);
  s.host.emit('morvex://menu-notify', null);
  await until(() => s.ticks().length === 2);
  s.host.emit('morvex://menu-anywhere', null);
  await until(() => s.ticks().length === 3);
  const saved = JSON.parse(readFileSync(join(s.root, 'active.json'), 'utf8'));
  assert.equal(saved.notify, false);
  assert.equal(saved.fileAnywhereOff, true);
  assert.deepEqual(s.ticks().slice(1), [
    { notifying: false, anywhere: true, shortcut: 'CommandOrControl+Alt+Shift+N' },
    { notifying: false, anywhere: false, shortcut: 'CommandOrControl+Alt+Shift+N' },
  ]);
  s.host.emit('morvex://menu-anywhere', null);
  await until(() => s.ticks().length === 4);
  assert.equal('fileAnywhereOff' in JSON.parse(readFileSync(join(s.root, 'active.json'), 'utf8')), false);
});

test('failures become the menu texts', async () => {
  const s = await setup();
  s.host.commands.menu_ticks = () => {
    throw '"X" is no valid key combination: unknown key "X"';
  };
  await syncMenus((t) => s.shown.push(t));
  writeFileSync(join(s.root, 'active.json'), '{ not json');
  s.host.emit('morvex://menu-notify', null);
  s.host.emit('morvex://menu-feedback', null);
  s.host.emit('morvex://menu-legal', null);
  s.host.emit('morvex://menu-check-update', null);
  await until(() => s.shown.length >= 3);
  assert.equal(s.shown[0], 'Could not update the menus: "X" is no valid key combination: unknown key "X"');
  assert.ok(
    s.shown.some((t) => t.startsWith('Could not save the notification setting: ')),
    s.shown.join('\n'),
  );
  assert.ok(s.shown.includes('Could not open a feedback draft: no mail program'));
  assert.deepEqual(s.opened, ['terms']);
  assert.equal(s.checks(), 1);
});
