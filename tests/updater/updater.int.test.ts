// Self-update through morvex-ctl against a loopback HTTP server: manifest, download with progress,
// minisign signature (keys made by Debian's minisign) and the replacement of the target file.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createServer, type Server, type ServerResponse } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { Ctl } from '../support/ctl';

const arch = `linux-${process.arch === 'arm64' ? 'aarch64' : process.arch === 'x64' ? 'x86_64' : process.arch}`;
const dir = mkdtempSync(join(tmpdir(), 'morvex-update-test-'));
const temp = join(dir, 'tmp');
const target = join(dir, 'app', 'Morvex.AppImage');
const pkg = randomBytes(3000);
const OLD = Buffer.from('the running copy\n');

function run(cmd: string, args: string[]): void {
  const r = spawnSync(cmd, args, { encoding: 'utf8', input: '' });
  assert.equal(r.status, 0, `${cmd} ${args.join(' ')}: ${r.stderr}`);
}

/** A minisign key pair: its public key as the setting holds it, and a signer. */
function keyPair(name: string) {
  const pub = join(dir, `${name}.pub`);
  const sec = join(dir, `${name}.key`);
  run('minisign', ['-G', '-W', '-p', pub, '-s', sec]);
  return {
    setting: Buffer.from(readFileSync(pub, 'utf8')).toString('base64'),
    sign(bytes: Buffer, version: string, comment = `version:${version} size:${bytes.length} file:Morvex.AppImage`): string {
      const file = join(dir, `signed-${randomBytes(4).toString('hex')}`);
      writeFileSync(file, bytes);
      run('minisign', ['-S', '-s', sec, '-m', file, '-t', comment]);
      return Buffer.from(readFileSync(file + '.minisig', 'utf8')).toString('base64');
    },
  };
}

/** A signature whose trusted comment was rewritten after signing. */
function forged(signature: string, comment: string): string {
  const lines = Buffer.from(signature, 'base64').toString('utf8').split('\n');
  lines[2] = `trusted comment: ${comment}`;
  return Buffer.from(lines.join('\n')).toString('base64');
}

type Body = 'whole' | 'chunks' | 'no-length' | 'cut' | 'missing' | 'endless';
interface Offer {
  version: string;
  body?: Body;
  bytes?: Buffer;
  signature?: string;
  manifest?: string;
  url?: string;
}

let server: Server;
let port = 0;
let offer: Offer = { version: '0.32.0' };
let mine: ReturnType<typeof keyPair>;
let other: ReturnType<typeof keyPair>;

function sendPackage(res: ServerResponse, body: Body, bytes: Buffer): void {
  const pause = () => new Promise((r) => setTimeout(r, 150));
  if (body === 'missing') {
    res.writeHead(404).end('not here');
  } else if (body === 'endless') {
    // No length, and far more than any package: only the client can stop it.
    res.writeHead(200);
    const chunk = Buffer.alloc(65536, 0x61);
    let sent = 0;
    const pump = (): void => {
      for (;;) {
        if (res.destroyed || sent >= 1 << 30) return void res.end();
        sent += chunk.length;
        if (!res.write(chunk)) return void res.once('drain', pump);
      }
    };
    pump();
  } else if (body === 'whole') {
    res.writeHead(200, { 'content-length': bytes.length }).end(bytes);
  } else if (body === 'chunks' || body === 'no-length') {
    res.writeHead(200, body === 'chunks' ? { 'content-length': bytes.length } : {});
    void (async () => {
      for (const [a, b] of [
        [0, 1000],
        [1000, 2000],
        [2000, bytes.length],
      ]) {
        res.write(bytes.subarray(a, b));
        await pause();
      }
      res.end();
    })();
  } else {
    res.writeHead(200, { 'content-length': bytes.length });
    res.write(bytes.subarray(0, bytes.length / 2));
    void pause().then(() => res.socket?.destroy());
  }
}

before(async () => {
  mkdirSync(temp);
  mkdirSync(join(dir, 'app'));
  mine = keyPair('mine');
  other = keyPair('other');
  server = createServer((req, res) => {
    if (req.url === '/updates/latest.json') {
      const manifest =
        offer.manifest ??
        JSON.stringify({
          version: offer.version,
          date: '2026-12-01T10:00:00Z',
          body: 'Notes.',
          platforms: {
            [arch]: {
              url: offer.url ?? `http://127.0.0.1:${port}/pkg`,
              signature: offer.signature ?? mine.sign(pkg, offer.version),
            },
          },
        });
      res.writeHead(200, { 'content-type': 'application/json' }).end(manifest);
    } else if (req.url === '/pkg') {
      sendPackage(res, offer.body ?? 'whole', offer.bytes ?? pkg);
    } else {
      res.writeHead(404).end();
    }
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  port = (server.address() as { port: number }).port;
});

after(() => {
  server.close();
  rmSync(dir, { recursive: true, force: true });
});

function ctl(options: { key?: string; http?: boolean; endpoint?: string } = {}): Ctl {
  const args = [
    '--update-endpoint',
    options.endpoint ?? `http://127.0.0.1:${port}/updates/latest.json`,
    '--update-pubkey',
    options.key ?? mine.setting,
    '--update-target',
    target,
  ];
  if (options.http !== false) args.push('--update-loopback-http');
  return new Ctl({ ...process.env, TMPDIR: temp }, args);
}

/** Runs install_update; answers its error ('' on success) and the channel's messages. */
async function install(c: Ctl): Promise<{ error: string; messages: unknown[] }> {
  const channel = 7;
  let error = '';
  await c.call('install_update', { onEvent: { $channel: channel } }).catch((e: Error) => (error = e.message));
  const messages = c.lines.filter((l) => 'channel' in l && l.channel === channel).map((l) => (l as { message: unknown }).message);
  return { error, messages };
}

function resetTarget(): void {
  writeFileSync(target, OLD);
  chmodSync(target, 0o754);
}

function leftovers(): string[] {
  return [...readdirSync(temp), ...readdirSync(join(dir, 'app')).filter((f) => f !== 'Morvex.AppImage')];
}

describe('install_update', () => {
  test('downloads with progress, verifies and replaces the target, keeping its mode', async () => {
    for (const body of ['chunks', 'no-length'] as const) {
      resetTarget();
      offer = { version: '0.32.0', body };
      const c = ctl();
      try {
        const { error, messages } = await install(c);
        assert.equal(error, '', body);
        const first = messages[0] as { event: string; data: { contentLength: number | null } };
        assert.deepEqual(first, { event: 'Started', data: { contentLength: body === 'chunks' ? 3000 : null } });
        assert.deepEqual(messages.at(-1), { event: 'Finished' });
        const progress = messages.slice(1, -1) as { event: string; data: { chunkLength: number } }[];
        assert.ok(progress.length >= 2, `one Progress per chunk: ${JSON.stringify(messages)}`);
        assert.ok(progress.every((m) => m.event === 'Progress'));
        assert.equal(
          progress.reduce((n, m) => n + m.data.chunkLength, 0),
          3000,
        );
        assert.ok(readFileSync(target).equals(pkg));
        assert.equal(statSync(target).mode & 0o7777, 0o754);
        assert.deepEqual(leftovers(), []);
      } finally {
        await c.close();
      }
    }
  });

  test('refuses a bad package and leaves the target as it was', async () => {
    const flipped = Buffer.from(pkg);
    flipped[1234] = flipped[1234]! ^ 0x01;
    const cases: { name: string; offer: Offer; key?: string; error: string }[] = [
      {
        name: 'flipped byte',
        offer: { version: '0.32.0', bytes: flipped, signature: mine.sign(pkg, '0.32.0') },
        error: "the update package's signature does not verify",
      },
      {
        name: 'another key',
        offer: { version: '0.32.0', signature: other.sign(pkg, '0.32.0') },
        error: 'the update package was signed with another key',
      },
      { name: 'cut at half', offer: { version: '0.32.0', body: 'cut' }, error: 'the download from 127.0.0.1 ended early: 1500 of 3000 bytes' },
      {
        name: 'endless body',
        offer: { version: '0.32.0', body: 'endless' },
        error: 'the download from 127.0.0.1 is larger than the 3000 bytes its signature names',
      },
      {
        name: 'longer than signed',
        offer: { version: '0.32.0', bytes: Buffer.concat([pkg, pkg]), signature: mine.sign(pkg, '0.32.0') },
        error: 'the download from 127.0.0.1 is larger than the 3000 bytes its signature names',
      },
      {
        name: 'no size signed',
        offer: { version: '0.32.0', signature: mine.sign(pkg, '0.32.0', 'version:0.32.0') },
        error: "the update package's signed comment names no size",
      },
      {
        name: 'forged size',
        offer: { version: '0.32.0', signature: forged(mine.sign(pkg, '0.32.0'), 'version:0.32.0 size:9999999999') },
        error: "the update package's signed comment does not verify",
      },
      {
        name: 'older signed version',
        offer: { version: '0.32.0', signature: mine.sign(pkg, '0.30.0') },
        error: 'the signed package is version 0.30.0, not the offered 0.32.0',
      },
      { name: 'older offered version', offer: { version: '0.30.0' }, error: '127.0.0.1 no longer offers an update' },
      { name: 'same version', offer: { version: '0.31.0' }, error: '127.0.0.1 no longer offers an update' },
      { name: 'HTTP error', offer: { version: '0.32.0', body: 'missing' }, error: '127.0.0.1 answered HTTP 404' },
      {
        name: 'bad manifest',
        offer: { version: '0.32.0', manifest: '{"version":' },
        error: 'the update manifest from 127.0.0.1 is not valid: not a JSON object',
      },
      {
        name: 'no platform',
        offer: { version: '0.32.0', manifest: '{"version":"0.32.0","platforms":{}}' },
        error: `the update manifest from 127.0.0.1 offers nothing for ${arch}`,
      },
      {
        name: 'plain http elsewhere',
        offer: { version: '0.32.0', url: `http://localhost:${port}/pkg` },
        error: `update addresses must use https: http://localhost:${port}/pkg`,
      },
      {
        name: 'bad key setting',
        offer: { version: '0.32.0' },
        key: 'bm90IGEga2V5',
        error: 'the update key of this build is not a minisign public key',
      },
    ];
    for (const k of cases) {
      resetTarget();
      offer = k.offer;
      const c = ctl({ key: k.key });
      try {
        const { error, messages } = await install(c);
        assert.equal(error, k.error, k.name);
        if (['cut at half', 'endless body', 'longer than signed', 'no size signed', 'forged size'].includes(k.name))
          assert.ok(!messages.some((m) => (m as { event: string }).event === 'Finished'), k.name);
        const received = messages.reduce<number>((n, m) => n + ((m as { data?: { chunkLength?: number } }).data?.chunkLength ?? 0), 0);
        assert.ok(received <= 3000, `${k.name}: ${received} bytes taken`);
        assert.ok(readFileSync(target).equals(OLD), k.name);
        assert.equal(statSync(target).mode & 0o7777, 0o754);
        assert.deepEqual(leftovers(), [], k.name);
      } finally {
        await c.close();
      }
    }
  });
});

describe('plugin:updater|check', () => {
  test('offers only a newer version', async () => {
    const c = ctl();
    try {
      offer = { version: '0.32.0' };
      const found = (await c.call('plugin:updater|check')) as Record<string, unknown>;
      assert.deepEqual(Object.keys(found), ['version', 'currentVersion', 'date', 'body', 'rawJson']);
      assert.equal(found.version, '0.32.0');
      assert.equal(found.currentVersion, '0.31.0');
      offer = { version: '0.31.0-rc.1' };
      assert.equal(await c.call('plugin:updater|check'), null);
    } finally {
      await c.close();
    }
  });

  test('plain http needs the loopback option; the built-in service answers at once', async () => {
    const noHttp = ctl({ http: false });
    try {
      await assert.rejects(noHttp.call('plugin:updater|check'), {
        message: `update addresses must use https: http://127.0.0.1:${port}/updates/latest.json`,
      });
    } finally {
      await noHttp.close();
    }
    // The default build names a host under .invalid: nothing is looked up.
    const builtIn = new Ctl({ ...process.env, TMPDIR: temp });
    try {
      await assert.rejects(builtIn.call('plugin:updater|check'), { message: 'no update service is set for this build' });
      await assert.rejects(builtIn.call('install_update', { onEvent: { $channel: 1 } }), {
        message: 'this copy of Morvex cannot replace itself: only an AppImage updates in place',
      });
    } finally {
      await builtIn.close();
    }
  });
});
