// The prerequisite check against the real probe: morvex-ctl runs `versions` over fake programs on PATH.
import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { test } from 'node:test';
import { resetAgents } from '../../../web/agents/registry';
import { setHost } from '../../../web/base/host';
import { resolveHome } from '../../../web/base/paths';
import { checkPrerequisites, issuesText, resetPrereq, usableAgents, type Found } from '../../../web/base/prereq';
import { Ctl } from '../../support/ctl';
import { ctlHost } from '../../support/ctl-host';

const fakes = resolve('tests/support/fake-agents');
const debianLike = /^ID(_LIKE)?=.*\b(debian|ubuntu)\b/m.test(readFileSync('/etc/os-release', 'utf8'));

/** A user with a git that answers the given version; the agents' fakes on PATH when asked. */
async function withCtl(
  opts: { git: string; agents: boolean; env?: Record<string, string>; identity?: boolean },
  body: (ctl: Ctl, path: string) => Promise<void>,
) {
  const root = mkdtempSync(join(tmpdir(), 'mvx-prereq-'));
  const dirs = { home: join(root, 'home'), state: join(root, 'state'), bin: join(root, 'bin'), agents: join(root, 'agents') };
  for (const d of Object.values(dirs)) mkdirSync(d, { recursive: true });
  // The recording stand-in under each agent's name, whose version answers the test sets.
  for (const agent of ['claude', 'codex', 'grok', 'agy', 'opencode']) symlinkSync(join(fakes, 'fake_agent.py'), join(dirs.agents, agent));
  writeFileSync(
    join(dirs.bin, 'git'),
    `#!/bin/sh\nif [ "$1" = "--version" ]; then echo "git version ${opts.git}"; exit 0; fi\nexec /usr/bin/git "$@"\n`,
  );
  chmodSync(join(dirs.bin, 'git'), 0o755);
  if (opts.identity ?? true) writeFileSync(join(dirs.home, '.gitconfig'), '[user]\n\tname = Tester\n\temail = t@example.com\n');
  const path = `${dirs.bin}:${opts.agents ? `${dirs.agents}:` : ''}/usr/bin:/bin`;
  const ctl = new Ctl({
    ...process.env,
    HOME: dirs.home,
    MORVEX_HOME: dirs.state,
    XDG_RUNTIME_DIR: root,
    GIT_CONFIG_NOSYSTEM: '1',
    PATH: path,
    ...opts.env,
  });
  try {
    setHost(ctlHost(ctl));
    resetAgents();
    resetPrereq();
    await resolveHome();
    await body(ctl, path);
  } finally {
    await ctl.close();
  }
}

test('versions answers its keys in order and the agents alphabetically', async () => {
  await withCtl({ git: '2.43.0', agents: true, env: { FAKE_LOGIN_STATUS_EXIT: '1', FAKE_AGY_VERSION_EXIT: '127' } }, async (ctl, path) => {
    const found = await ctl.call<Found>('versions', { readopt: false, login: true });
    assert.deepEqual(Object.keys(found), ['tmux', 'tmuxPath', 'git', 'agents', 'path', 'unanswered', 'os', 'installer']);
    assert.deepEqual(Object.keys(found.agents), ['agy', 'claude', 'codex', 'grok', 'opencode']);
    assert.deepEqual(found.agents.codex, { version: 'codex-cli 0.151.0\n', loggedIn: false });
    assert.deepEqual(found.agents.agy, { version: null, loggedIn: null });
    assert.equal(found.git, 'git version 2.43.0\n');
    assert.equal(found.path, path);
    assert.match(found.tmux ?? '', /tmux \d/);
    assert.equal(found.unanswered, null);
    const quiet = await ctl.call<Found>('versions', {});
    assert.ok(Object.values(quiet.agents).every((a) => a.loggedIn === null));
  });
});

test('an old git and no agent at all', async () => {
  await withCtl({ git: '2.37.1', agents: false }, async (_ctl, path) => {
    const issues = await checkPrerequisites();
    assert.deepEqual(issuesText(issues).split('\n'), [
      'git 2.37.1 is too old. Morvex needs 2.38 or newer.',
      `Install Claude Code, Codex, Grok Build, Antigravity or OpenCode to run cards. Morvex searched: ${path}`,
    ]);
    if (debianLike)
      assert.deepEqual(issues[0]!.fixes, [{ command: 'sudo add-apt-repository -y ppa:git-core/ppa && sudo apt update && sudo apt install git' }]);
  });
});

test('agents too old or missing, then logins and the identity', async () => {
  const old = {
    FAKE_CLAUDE_VERSION_OUT: '2.0.9 (Claude Code)\n',
    FAKE_CODEX_VERSION_EXIT: '127',
    FAKE_GROK_VERSION_EXIT: '127',
    FAKE_AGY_VERSION_EXIT: '127',
    FAKE_OPENCODE_VERSION_EXIT: '127',
  };
  await withCtl({ git: '2.38', agents: true, env: old }, async () => {
    assert.equal(
      issuesText(await checkPrerequisites()),
      'Morvex runs a card with Claude Code, Codex, Grok Build, Antigravity or OpenCode. claude 2.0.9 is too old, and needs 2.1.250 or newer. codex was not found. grok was not found. agy was not found. opencode was not found.',
    );
  });
  await withCtl(
    { git: '2.38.0', agents: true, identity: false, env: { FAKE_LOGIN_STATUS_EXIT: '1', FAKE_AUTH_STATUS_OUT: '{"loggedIn":true}' } },
    async () => {
      const issues = await checkPrerequisites();
      assert.deepEqual(usableAgents(), ['claude', 'codex', 'grok', 'agy', 'opencode']);
      const lines = issuesText(issues).split('\n');
      assert.ok(lines.includes('git has no user.name or user.email. Every commit Morvex or an agent makes needs one.'), lines.join('\n'));
      assert.ok(lines.includes('claude has not finished its first-run setup. Run claude once in a terminal and follow it to the end.'));
      assert.ok(lines.includes('codex is installed but not logged in. Run codex login in a terminal.'));
      assert.ok(
        issues.every((i) => i.advice),
        'none of these blocks a start',
      );
    },
  );
});
