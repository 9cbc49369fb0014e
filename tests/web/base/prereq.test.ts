import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { resetAgents } from '../../../web/agents/registry';
import {
  adviceFor,
  blockingIssues,
  checkAgentReady,
  checkAgentVersion,
  checkPrerequisites,
  defaultAgent,
  GIT_PREREQUISITE,
  issuesText,
  olderThan,
  resetPrereq,
  usableAgents,
  versionText,
  type Found,
} from '../../../web/base/prereq';
import { tempDir, useTempHome } from '../../support/host';

const OK = { version: null, loggedIn: null };
function found(extra: Partial<Found> = {}, agents: Found['agents'] = {}): Found {
  return {
    tmux: 'tmux 3.5a\n',
    tmuxPath: '/opt/morvex-tmux',
    git: 'git version 2.43.0\n',
    agents: { agy: OK, claude: OK, codex: OK, grok: OK, opencode: OK, ...agents },
    path: '/usr/bin:/bin',
    unanswered: null,
    os: 'linux',
    installer: 'apt',
    ...extra,
  };
}

/** A host answering `versions` with the facts; the git identity set unless told; `~/.claude.json` as given. */
async function world(facts: Found, opts: { identity?: boolean; onboarded?: boolean; other?: object | null } = {}) {
  resetAgents();
  resetPrereq();
  const home = tempDir('morvex-user-');
  if (opts.onboarded ?? true) writeFileSync(join(home, '.claude.json'), JSON.stringify({ hasCompletedOnboarding: true }));
  const asked: unknown[] = [];
  await useTempHome({
    home,
    commands: {
      versions: (a) => (asked.push(a), structuredClone(facts)),
      shared_home: () => opts.other ?? null,
      git_run: (a) => ({
        code: opts.identity === false ? 1 : 0,
        stdout: (a.args as string[])[1] === 'user.name' ? 'Tester\n' : 't@example.com\n',
        stderr: '',
      }),
    },
  });
  return { home, asked };
}

describe('versions and advice', () => {
  test('the version in a probe and the older-than test', () => {
    const texts: [string | null, string | null][] = [
      ['git version 2.43.0\n', '2.43.0'],
      ['tmux 3.5a\n', '3.5a'],
      ['codex-cli 0.151.0-alpha.2', '0.151.0'],
      ['no digits', null],
      [null, null],
    ];
    for (const [out, v] of texts) assert.equal(versionText(out), v, String(out));
    const older: [string, string, boolean][] = [
      ['2.37.1', '2.38', true],
      ['2.38', '2.38', false],
      ['2.38.0', '2.38', false],
      ['2.100', '2.38', false],
      ['3.5a', '3.5', false],
      ['2', '2.0.1', true],
      ['1.18.33', '1.18.33', false],
    ];
    for (const [have, need, want] of older) assert.equal(olderThan(have, need), want, `${have} < ${need}`);
  });

  test('the advice picks the fix for the package manager, else the generic one', () => {
    const f = (installer: Found['installer']) => found({ installer });
    assert.deepEqual(adviceFor(GIT_PREREQUISITE, '2.37.1', f('apt')), {
      tool: 'git',
      lead: 'git',
      sentence: '2.37.1 is too old. Morvex needs 2.38 or newer.',
      fixes: [{ command: 'sudo add-apt-repository -y ppa:git-core/ppa && sudo apt update && sudo apt install git' }],
    });
    assert.deepEqual(adviceFor(GIT_PREREQUISITE, '2.37.1', f('dnf'))!.fixes, [{ command: 'sudo dnf upgrade git' }]);
    assert.deepEqual(adviceFor(GIT_PREREQUISITE, null, f(null)), {
      tool: 'git',
      lead: 'git',
      sentence: 'was not found. Morvex searched: /usr/bin:/bin',
      fixes: [{ instruction: 'Install git with your package manager.' }],
    });
    assert.deepEqual(adviceFor(GIT_PREREQUISITE, null, f('pacman'))!.fixes, [{ command: 'sudo pacman -S git' }]);
    assert.equal(adviceFor(GIT_PREREQUISITE, '2.38', f('apt')), null);
  });
});

describe('checkPrerequisites', () => {
  test('a full check in the order a person meets them', async () => {
    const facts = found(
      { tmux: null, tmuxPath: 'no morvex-tmux beside /opt/morvex', git: 'git version 2.37.1', unanswered: { shell: '/bin/zsh', timedOut: true } },
      { claude: { version: '2.0.1 (Claude Code)', loggedIn: null }, grok: { version: 'grok 1.0.1', loggedIn: null } },
    );
    const { asked } = await world(facts, { other: { pid: 42, home: '/h/.morvex', dev: false } });
    const issues = await checkPrerequisites();
    assert.deepEqual(asked, [{ readopt: false, login: true }]);
    assert.deepEqual(issuesText(issues).split('\n'), [
      "Another Morvex is using /h/.morvex, as process 42. The two will write over each other's boards and stop each other's agents. This one needs a MORVEX_HOME of its own.",
      '/bin/zsh did not answer in three seconds. Tools a version manager installed, node included, are missing.',
      'morvex-tmux did not run. Morvex ships its own tmux and this copy did not answer: no morvex-tmux beside /opt/morvex',
      'git 2.37.1 is too old. Morvex needs 2.38 or newer.',
      'Morvex runs a card with Claude Code, Codex, Grok Build, Antigravity or OpenCode. claude 2.0.1 is too old, and needs 2.1.250 or newer. codex was not found. grok 1.0.1 is too old, and needs 1.0.44 or newer. agy was not found. opencode was not found.',
    ]);
    assert.deepEqual(issues[1]!.fixes, [
      {
        instruction:
          "Run /bin/zsh -l -i -c 'echo $PATH' in a terminal. Whatever stops it answering is what Morvex hit. Fix that, then press Check again.",
      },
    ]);
    assert.equal(issues[4]!.tool, 'claude or codex or grok or agy or opencode');
    assert.deepEqual(issues[4]!.fixes, [
      { command: 'claude update' },
      { link: 'https://developers.openai.com/codex/cli', label: "OpenAI's install page" },
      { command: 'grok update' },
      { link: 'https://antigravity.google/download', label: "Google's install page" },
      { link: 'https://opencode.ai/docs/', label: "OpenCode's install page" },
    ]);
    assert.deepEqual(
      blockingIssues(issues).map((i) => i.tool),
      ['/bin/zsh', 'tmux', 'git', 'claude or codex or grok or agy or opencode'],
    );
    assert.deepEqual(usableAgents(), []);
    assert.equal(defaultAgent(), 'claude');
  });

  test('nothing found at all: the install sentence with the searched PATH', async () => {
    await world(found());
    const issues = await checkPrerequisites(null, { readopt: true });
    assert.deepEqual(
      issuesText(issues),
      'Install Claude Code, Codex, Grok Build, Antigravity or OpenCode to run cards. Morvex searched: /usr/bin:/bin',
    );
  });

  test('usable agents: first-run, login and identity advice, and the default agent by capability', async () => {
    const facts = found(
      {},
      {
        claude: { version: '2.1.250', loggedIn: false },
        codex: { version: 'codex-cli 0.151.0', loggedIn: false },
        opencode: { version: '1.18.40', loggedIn: true },
      },
    );
    await world(facts, { identity: false, onboarded: false });
    const issues = await checkPrerequisites();
    assert.deepEqual(issues, [
      {
        tool: 'git identity',
        lead: 'git',
        sentence: 'has no user.name or user.email. Every commit Morvex or an agent makes needs one.',
        fixes: [issues[0]!.fixes![0]!],
        advice: true,
      },
      {
        tool: 'claude',
        lead: 'claude',
        sentence: 'has not finished its first-run setup. Run claude once in a terminal and follow it to the end.',
        advice: true,
      },
      {
        tool: 'codex',
        lead: 'codex',
        sentence: 'is installed but not logged in. Run codex login in a terminal.',
        fixes: [{ command: 'codex login' }],
        advice: true,
      },
    ]);
    assert.deepEqual(blockingIssues(issues), []);
    assert.deepEqual(usableAgents(), ['claude', 'codex', 'opencode']);
    assert.equal(defaultAgent(), 'claude');
    assert.equal(defaultAgent('turn'), 'claude');
  });

  test('a check for one agent: its version only, no login question, no all-agents issue, usable agents kept', async () => {
    const facts = found({}, { claude: { version: '2.1.250', loggedIn: null } });
    const { asked } = await world(facts);
    await checkPrerequisites();
    facts.agents = { ...facts.agents, claude: OK, grok: { version: 'grok 1.0.2', loggedIn: false } };
    const issues = await checkPrerequisites('grok');
    assert.deepEqual(
      asked,
      [
        { readopt: false, login: true },
        { readopt: false, login: false, agent: 'grok' },
      ],
      'a named agent alone is probed',
    );
    assert.deepEqual(issuesText(issues), 'grok 1.0.2 is too old. Morvex needs 1.0.44 or newer.');
    assert.deepEqual(usableAgents(), ['claude'], 'only a full check changes the usable agents');
    await assert.rejects(checkPrerequisites('gemini'), { message: 'not an agent: gemini' });
  });

  test("a start reuses the window's last sound probe of its agent; a probe that found a problem is never kept", async () => {
    const facts = found({}, { claude: { version: '2.1.250', loggedIn: true }, grok: { version: 'grok 1.0.2', loggedIn: null } });
    const { asked } = await world(facts);
    await checkPrerequisites();
    // What a person fixes or breaks meanwhile: the kept answer for claude stands, grok's problem is asked about again.
    facts.agents = { ...facts.agents, claude: OK, grok: { version: 'grok 1.0.44', loggedIn: null } };
    assert.deepEqual(await checkPrerequisites('claude'), [], 'the boot check found claude sound');
    assert.deepEqual(await checkPrerequisites('grok'), [], 'the old grok was probed again');
    assert.deepEqual(await checkPrerequisites('grok'), []);
    assert.deepEqual(asked, [
      { readopt: false, login: true },
      { readopt: false, login: false, agent: 'grok' },
    ]);
    // A full check probes anew and replaces what is kept: claude is gone now.
    await checkPrerequisites(null, { readopt: true });
    assert.deepEqual(issuesText(await checkPrerequisites('claude')), 'claude was not found. Morvex searched: /usr/bin:/bin');
    assert.equal(asked.length, 4, 'a missing agent is probed at every start');
    // Nothing blocking the agent, but tmux, git or the login shell failing: never kept either.
    const broken: Partial<Found>[] = [{ tmux: null }, { git: 'git version 2.30.0' }, { unanswered: { shell: '/bin/zsh', timedOut: false } }];
    for (const extra of broken) {
      const { asked: again } = await world(found(extra, { claude: { version: '2.1.250', loggedIn: true } }));
      await checkPrerequisites('claude');
      await checkPrerequisites('claude');
      assert.equal(again.length, 2, JSON.stringify(extra));
    }
  });

  test('a failing probe fails the check; a failing identity read fails it only when git itself is fine', async () => {
    await world(found({}, { claude: { version: '2.1.250', loggedIn: true } }));
    await useTempHome({
      commands: {
        versions: () => {
          throw new Error('probe broke');
        },
        shared_home: () => null,
        git_run: () => ({ code: 0, stdout: 'x\n', stderr: '' }),
      },
    });
    await assert.rejects(checkPrerequisites('claude'), /probe broke/);
    const facts = (git: string | null) => found({ git }, { claude: { version: '2.1.250', loggedIn: true } });
    for (const [git, fails] of [
      ['git version 2.43.0', true],
      [null, false],
    ] as const) {
      resetPrereq();
      await useTempHome({
        commands: {
          versions: () => facts(git),
          shared_home: () => null,
          git_run: () => {
            throw new Error('no git');
          },
        },
      });
      if (fails) await assert.rejects(checkPrerequisites('claude'), /no git/);
      else
        assert.deepEqual(
          (await checkPrerequisites('claude')).map((i) => i.tool),
          ['git'],
        );
    }
  });

  test('the default agent is the first usable one, Claude Code when none is', async () => {
    await world(found({}, { codex: { version: 'codex-cli 0.152.0', loggedIn: true }, opencode: { version: '1.18.33', loggedIn: true } }));
    assert.equal(defaultAgent(), 'claude', 'before any check');
    await checkPrerequisites();
    assert.equal(defaultAgent(), 'codex');
    assert.equal(defaultAgent('turn'), 'codex');
    assert.equal(defaultAgent('assistant'), 'codex');
    // Only Claude Code and Codex can be the project assistant: OpenCode alone leaves the default.
    await world(found({}, { opencode: { version: '1.18.33', loggedIn: true } }));
    await checkPrerequisites();
    assert.deepEqual([defaultAgent(), defaultAgent('assistant')], ['opencode', 'claude']);
  });

  test('checkAgentVersion and checkAgentReady', async () => {
    const cases: [Found['agents'][string], string | null, string | null][] = [
      [
        { version: null, loggedIn: null },
        'codex was not found. Morvex searched: /usr/bin:/bin',
        'codex was not found. Morvex searched: /usr/bin:/bin',
      ],
      [
        { version: '0.150.9', loggedIn: false },
        'codex 0.150.9 is too old. Morvex needs 0.151.0 or newer.',
        'codex 0.150.9 is too old. Morvex needs 0.151.0 or newer.',
      ],
      [{ version: '0.151.0', loggedIn: false }, null, 'codex is installed but not logged in. Run codex login in a terminal.'],
      [{ version: '0.151.0', loggedIn: null }, null, null],
    ];
    for (const [entry, version, ready] of cases) {
      const { asked } = await world(found({}, { codex: entry }));
      assert.equal(await checkAgentVersion('codex'), version);
      assert.equal(await checkAgentReady('codex'), ready);
      assert.deepEqual(asked, [
        { readopt: false, login: false, agent: 'codex' },
        { readopt: false, login: true, agent: 'codex' },
      ]);
    }
  });

  test('a broken ~/.claude.json counts as not onboarded', async () => {
    const { home } = await world(found({}, { claude: { version: '2.1.300', loggedIn: true } }), { onboarded: false });
    mkdirSync(join(home, 'x'));
    writeFileSync(join(home, '.claude.json'), '{not json');
    assert.deepEqual(
      (await checkPrerequisites()).map((i) => i.tool),
      ['claude'],
    );
  });
});
