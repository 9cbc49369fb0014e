import '../../support/dom';
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { act, createElement } from 'react';
import { UpdateNotice } from '../../../web/frame/UpdateNotice';
import { UpdateFlow } from '../../../web/frame/update';
import { render } from '../../support/dom';
import { useTempHome } from '../../support/host';

async function notice(kind: string | null) {
  const { host } = await useTempHome({
    commands: { 'plugin:app|version': () => '0.31.0', bundle_kind: () => kind, 'plugin:updater|check': () => ({ version: '0.32.0' }) },
  });
  const opened: string[] = [];
  const flow = new UpdateFlow({
    channel: () => ({}),
    notice: () => {},
    toast: () => {},
    answerQueued: async () => {},
    restart: async () => {},
    timers: { every: () => () => {}, after: () => () => {} },
  });
  await flow.boot();
  const view = await render(
    createElement(UpdateNotice, { flow, downloadPage: 'https://example.invalid/download', open: (u: string) => opened.push(u) }),
  );
  return { host, flow, opened, view };
}

test('a .deb copy offers the download page and never installs', async () => {
  const { host, opened, view } = await notice('deb');
  assert.equal(
    view.container.querySelector('.update-text')!.textContent,
    'Morvex 0.32.0 is out. This is 0.31.0. This copy came from the .deb, so it cannot replace itself.',
  );
  const button = view.container.querySelector<HTMLButtonElement>('[data-testid=update-download]')!;
  assert.equal(button.textContent, 'Download the new one');
  assert.equal(view.container.querySelector('[data-testid=update-install]'), null);
  await act(async () => button.click());
  assert.deepEqual(opened, ['https://example.invalid/download']);
  assert.equal(view.container.querySelector('.update-page')!.textContent, 'https://example.invalid/download');
  assert.ok(!host.calls.some((c) => c.cmd === 'install_update'));
  await view.unmount();
});

test('other copies offer "Update and restart", disabled with the status while installing', async () => {
  const { flow, view } = await notice('appimage');
  const button = () => view.container.querySelector<HTMLButtonElement>('[data-testid=update-install]')!;
  assert.equal(button().textContent, 'Update and restart');
  assert.equal(button().disabled, false);
  await act(async () => void (flow as unknown as { set(p: object): void }).set({ status: 'Downloading 30%' }));
  assert.equal(button().textContent, 'Downloading 30%');
  assert.equal(button().disabled, true);
  await view.unmount();
});

test('a check answered after the first draw but before the view subscribes still shows the notice', async () => {
  const flow = new UpdateFlow({
    channel: () => ({}),
    notice: () => {},
    toast: () => {},
    answerQueued: async () => {},
    restart: async () => {},
    timers: { every: () => () => {}, after: () => () => {} },
  });
  // The answer lands in the gap between the view's first draw (nothing known yet) and its subscription.
  const subscribe = flow.subscribe.bind(flow);
  flow.subscribe = (fn) => {
    flow.state = { ...flow.state, known: { version: '0.32.0' } as typeof flow.state.known, running: '0.31.0', kind: 'appimage' };
    return subscribe(fn);
  };
  const view = await render(createElement(UpdateNotice, { flow, downloadPage: 'https://example.invalid/download', open: () => {} }));
  assert.equal(view.container.querySelector('.update-text')?.textContent, 'Morvex 0.32.0 is out. This is 0.31.0.');
  await view.unmount();
});
