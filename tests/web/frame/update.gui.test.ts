// Self-update in the real window, as a person meets it: the start-up check finds a newer version on a loopback
// update server, the notice offers it, "Update and restart" downloads, verifies and installs the package in place of
// the running copy, and the app restarts from the new file.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { test } from 'node:test';

import { buildDir, privateDesktop, sandbox, waitFor, windowsNamed } from '../../support/desktop';
import { driveApp, until } from '../../support/webdriver';
import { budget } from '../../support/budget';

const { x, bus } = privateDesktop();
const arch = `linux-${process.arch === 'arm64' ? 'aarch64' : process.arch === 'x64' ? 'x86_64' : process.arch}`;
const OFFERED = '99.0.0';

function run(cmd: string, args: string[]): void {
  const r = spawnSync(cmd, args, { encoding: 'utf8', input: '' });
  assert.equal(r.status, 0, `${cmd} ${args.join(' ')}: ${r.stderr}`);
}

test('update available, "Update and restart", and the app comes back from the installed package', { timeout: budget(240000) }, async () => {
  const box = sandbox();
  const dir = join(box.dir, 'update');
  mkdirSync(join(dir, 'app'), { recursive: true });
  // The running copy and the new package are scripts that start the built app; the new one says it ran, and with what.
  const target = join(dir, 'app', 'Morvex.AppImage');
  const ran = join(dir, 'new-package-ran');
  writeFileSync(target, `#!/bin/sh\nexec '${join(buildDir, 'morvex')}' "$@"\n`);
  chmodSync(target, 0o755);
  const pkg = Buffer.from(`#!/bin/sh\nprintf '%s\\n' "$@" > '${ran}'\nexec '${join(buildDir, 'morvex')}' "$@"\n`);
  writeFileSync(join(dir, 'pkg'), pkg);
  run('minisign', ['-G', '-W', '-p', join(dir, 'key.pub'), '-s', join(dir, 'key.sec')]);
  run('minisign', ['-S', '-s', join(dir, 'key.sec'), '-m', join(dir, 'pkg'), '-t', `version:${OFFERED} size:${pkg.length} file:Morvex.AppImage`]);
  const signature = Buffer.from(readFileSync(join(dir, 'pkg.minisig'), 'utf8')).toString('base64');
  const pubkey = Buffer.from(readFileSync(join(dir, 'key.pub'), 'utf8')).toString('base64');

  const asked: string[] = [];
  const server = createServer((req, res) => {
    asked.push(req.url ?? '');
    if (req.url === '/updates/latest.json') {
      const { port } = server.address() as { port: number };
      res.writeHead(200, { 'content-type': 'application/json' }).end(
        JSON.stringify({
          version: OFFERED,
          date: '2026-12-01T10:00:00Z',
          body: 'Notes.',
          platforms: { [arch]: { url: `http://127.0.0.1:${port}/pkg`, signature } },
        }),
      );
    } else if (req.url === '/pkg') {
      res.writeHead(200, { 'content-length': pkg.length }).end(pkg);
    } else {
      res.writeHead(404).end();
    }
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  const { port } = server.address() as { port: number };
  const args = [
    '--update-endpoint',
    `http://127.0.0.1:${port}/updates/latest.json`,
    '--update-pubkey',
    pubkey,
    '--update-target',
    target,
    '--update-loopback-http',
  ];
  const running = join(box.state, 'running');
  const app = await driveApp({ ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address }, args);
  try {
    const { driver } = app;
    // The start-up check runs after the first board; a loaded machine can take a while to get there.
    await until(async () => (await driver.count('[data-testid=update-notice]')) === 1 || undefined, 'the update notice', 90000).catch((e: Error) => {
      throw new Error(`${e.message}; asked: ${asked.join(' ') || 'nothing'}`);
    });
    const version = (await driver.send('POST', '/execute/sync', {
      script: 'return document.querySelector("[data-testid=update-notice] .update-text").textContent',
      args: [],
    })) as string;
    assert.match(version, new RegExp(`^Morvex ${OFFERED.replaceAll('.', '\\.')} is out\\. This is \\d+\\.\\d+\\.\\d+\\.$`));
    assert.equal(await driver.text('[data-testid=update-install]'), 'Update and restart');
    const [pid] = readdirSync(running);

    await driver.click('[data-testid=update-install]');
    // The restart runs the installed file in place of this process, with the same arguments.
    await waitFor(() => existsSync(ran) && readFileSync(ran, 'utf8').endsWith('\n'), 60000, 'the new package to run').catch(async (e: Error) => {
      const page = await driver
        .send('POST', '/execute/sync', {
          script: 'return [...document.querySelectorAll("[data-testid=update-notice], .notice-text")].map((n) => n.textContent).join(" | ")',
          args: [],
        })
        .catch((err: Error) => `(page not reachable: ${err.message})`);
      throw new Error(
        `${e.message}; installed: ${readFileSync(target).equals(pkg)}; asked: ${asked.join(' ')}; running: ${readdirSync(running).join(' ')}; page: ${page}`,
      );
    });
    assert.deepEqual(readFileSync(ran, 'utf8').split('\n').slice(0, -1), ['--automation', ...args]);
    assert.ok(readFileSync(target).equals(pkg));
    assert.deepEqual(
      asked.filter((u) => u === '/pkg'),
      ['/pkg'],
    );
    await waitFor(() => readdirSync(running).length === 1 && readdirSync(running)[0] === pid, 60000, 'the restarted app marked as running');
    await waitFor(() => windowsNamed(x.display, 'morvex').length > 0, 60000, 'the main window again');
  } finally {
    await app.stop();
    server.close();
    box.cleanup();
  }
});
