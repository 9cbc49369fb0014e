// The feedback mail through the real opener of morvex-ctl: the desktop's default mail program (a fake one, found
// through this test's own XDG folders) gets the mailto address with the subject and the CRLF body.
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { feedbackBody, sendFeedback, frameIoService } from '../../../web/frame/frame';
import { notices, resetNotices } from '../../../web/ui/notices';
import { useCtlHome } from '../../support/ctl-host';
import { tempDir } from '../../support/host';
import { until } from '../../support/webdriver';

function fakeMailer(dir: string): { env: Record<string, string>; got: string } {
  const data = join(dir, 'data');
  const config = join(dir, 'config');
  const got = join(dir, 'mail.txt');
  mkdirSync(join(data, 'applications'), { recursive: true });
  mkdirSync(config, { recursive: true });
  const script = join(dir, 'mailer.sh');
  writeFileSync(script, `#!/bin/sh\nprintf '%s' "$1" > '${got}'\n`);
  chmodSync(script, 0o755);
  writeFileSync(
    join(data, 'applications', 'fake-mail.desktop'),
    `[Desktop Entry]\nType=Application\nName=Fake mail\nExec=${script} %u\nMimeType=x-scheme-handler/mailto;\nNoDisplay=true\n`,
  );
  writeFileSync(join(config, 'mimeapps.list'), '[Default Applications]\nx-scheme-handler/mailto=fake-mail.desktop\n');
  return { env: { XDG_DATA_HOME: data, XDG_CONFIG_HOME: config, XDG_DATA_DIRS: data }, got };
}

test('the feedback draft reaches the default mail program', async (t) => {
  const dir = tempDir('morvex-mail-');
  const mail = fakeMailer(dir);
  const { ctl } = await useCtlHome(t, { env: mail.env });
  resetNotices();
  const os = await ctl.call<{ name: string; version: string; arch: string }>('machine_os');
  const kind = await ctl.call<string | null>('bundle_kind');
  frameIoService.bind({ openUrl: (url) => ctl.call('plugin:opener|open_url', { url }), supportAddress: 'help@example.com' });
  await sendFeedback();
  assert.deepEqual(notices.get(), []);
  await until(async () => existsSync(mail.got), 'the mail program', 20000);
  const url = readFileSync(mail.got, 'utf8');
  const [address, query] = url.split('?');
  assert.equal(address, 'mailto:help@example.com');
  const params = new URLSearchParams(query);
  assert.equal(params.get('subject'), 'Morvex feedback');
  // morvex-ctl serves no app version: that fact is unknown, the others are the machine's.
  assert.equal(params.get('body'), feedbackBody('unknown', os, kind));
  assert.match(query!, /body=What%20happened%3F%0D%0A%0D%0AVersion%3A%20/);
});

test('an address outside the opener scope is refused and shown', async (t) => {
  const { ctl } = await useCtlHome(t);
  resetNotices();
  await assert.rejects(ctl.call('plugin:opener|open_url', { url: 'file:///etc/passwd' }), /Not allowed to open url file:\/\/\/etc\/passwd/);
  await assert.rejects(ctl.call('plugin:opener|open_path', { path: '/etc/passwd' }), /Not allowed to open path \/etc\/passwd/);
  frameIoService.bind({ openUrl: async () => Promise.reject('no mail program'), supportAddress: 'x@y' });
  await sendFeedback();
  assert.deepEqual(
    notices.get().map((n) => n.text),
    ['Could not open a feedback draft: no mail program'],
  );
});
