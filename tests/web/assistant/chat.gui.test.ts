// The project assistant's chat in the real app: the dock shows tab 1's welcome, a message typed in the box reaches
// the fake Claude Code assistant and its reply is drawn, the tab takes its title, and Ctrl+C interrupts a turn.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { test } from 'node:test';

import { privateDesktop } from '../../support/desktop';
import { openShop } from '../../support/shop';
import { until } from '../../support/webdriver';
import { budget } from '../../support/budget';

const desktop = privateDesktop();
const ENTER = '\uE007';
const CONTROL = '\uE009';

test(
  'a message typed in the dock reaches the assistant and its reply is drawn; Ctrl+C interrupts the turn',
  { timeout: budget(240000) },
  async () => {
    const welcome = 'Welcome to Morvex. This board is your project.';
    const app = await openShop(desktop, { board: { assistant: { tabs: [{ id: '1', intro: welcome }] } } });
    const box = app.box;
    const tab = () => app.saved().assistant.tabs[0]!;
    try {
      const { driver } = app;
      // The chat's welcome comes with the assistant's binding, after the first board.
      await until(
        async () => (await driver.count('.assistant-chat .tx-text')) === 1 && (await driver.text('.assistant-chat .tx-text')) === welcome,
        'the welcome',
        30000,
      );

      await driver.type('.assistant-input', `Hello from the dock${ENTER}`);
      await until(async () => (await driver.text('.assistant-transcript')).includes('You said: Hello from the dock'), 'the reply', 60000);
      assert.match(await driver.text('.assistant-transcript .tx-user'), /Hello from the dock/);
      assert.equal(await driver.run<string>('return document.querySelector(".assistant-input").value'), '', 'the box is emptied');
      await until(async () => tab().title === 'Hello from the dock', 'the tab titled by the first message');
      assert.equal(typeof tab().claudeSessionId, 'string');

      // A turn that waits: Ctrl+C in the box ends it, and the chat says so.
      await driver.type('.assistant-input', `fake: wait ${join(box.dir, 'never')}${ENTER}`);
      await until(async () => (await driver.count('.assistant-chat[data-state=working]')) === 1, 'the turn working');
      await until(async () => app.messages().length === 2, 'the message delivered', 30000);
      await driver.click('.assistant-input');
      await driver.press(CONTROL, 'c');
      await until(async () => (await driver.count('.assistant-chat[data-state=idle]')) === 1, 'the turn interrupted');
      assert.ok((await driver.text('.assistant-transcript')).includes('Interrupted. The turn is gone, the conversation is not.'));
    } finally {
      await app.stop();
      box.cleanup();
    }
  },
);
