// Cards started through the card-start flow with the real adapters against the real native side: morvex-ctl as the
// host, real git worktrees, real tmux, and the fake agent CLIs.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, symlinkSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { after, test } from 'node:test';
import { resetAgents } from '../../../web/agents/registry';
import { setHost } from '../../../web/base/host';
import { resolveHome } from '../../../web/base/paths';
import { makeCardWorktree, startCardAgent } from '../../../web/engine/cardStart';
import { until } from '../../support/clock';
import { Ctl } from '../../support/ctl';
import { ctlHost } from '../../support/ctl-host';
import { fileText, jsonLines } from '../../support/lines';
import { sandbox } from '../../support/sandbox';

const build = process.env.MORVEX_BUILD!;
const fakes = resolve('tests/support/fake-agents');
const gitUser = { name: 'Tester', email: 't@example.com' };
const box = sandbox({ prefix: 'mvx-agents-', stateName: "st'ate root", env: { GIT_CONFIG_NOSYSTEM: '1', FAKE_RUN: 'sleep 30' }, gitUser });
const { dir: root, env } = box;
const [bin, out] = [box.sub('bin'), box.sub('out')];
// Each card's recording stand-in records into its own folder.
mkdirSync(join(bin, 'fake'));
for (const agent of ['claude', 'codex']) {
  symlinkSync(join(fakes, 'fake_agent.py'), join(bin, 'fake', agent));
  writeFileSync(join(bin, agent), `#!/bin/sh\nFAKE_OUT="${out}/$MORVEX_TASK"\nexport FAKE_OUT\nexec '${bin}/fake/${agent}' "$@"\n`);
  chmodSync(join(bin, agent), 0o755);
}
env.PATH = `${bin}:${process.env.PATH}`;
const ctl = new Ctl(env);
after(async () => {
  await ctl.close();
  box.cleanup();
});

const git = (dir: string, ...args: string[]) => execFileSync('git', ['-C', dir, ...args], { env, encoding: 'utf8' }).trim();

function repo(name: string): string {
  const dir = join(root, name);
  git(root, 'init', '-q', '-b', 'main', dir);
  writeFileSync(join(dir, 'a.txt'), 'a\n');
  git(dir, 'add', '.');
  git(dir, 'commit', '-q', '-m', 'first');
  return dir;
}

test('started cards run their agents with the files their adapters wrote', async () => {
  setHost(ctlHost(ctl));
  resetAgents();
  const state = await resolveHome();
  const repos = [
    { name: 'api', path: repo('api'), defaultBranch: 'main' },
    { name: 'web', path: repo('web'), defaultBranch: 'main' },
  ];
  const events = join(state, 'projects', 'p1', 'events');
  mkdirSync(events, { recursive: true });
  writeFileSync(join(state, 'projects', 'p1', 'project.json'), JSON.stringify({ name: 'Shop', repos }));

  // Claude Code: its SessionStart hook reaches the card's log through the hook script.
  const wt = await makeCardWorktree('p1', repos[0]!, 'c1', 'morvex/c1', 'main');
  assert.equal(await startCardAgent('p1', { id: 'c1', repos: ['api'] }, ['Bash(ls)'], 'Be brief.', 'Go'), null);
  await until(() => jsonLines(join(events, 'c1.jsonl')).some((l) => l.hook), 'the SessionStart hook line', 20000);
  const line = jsonLines(join(events, 'c1.jsonl')).find((l) => l.hook);
  assert.equal(line.hook.hook_event_name, 'SessionStart');
  assert.equal(line.hook.source, 'startup');
  assert.equal(line.agent, 'claude');
  const argv = fileText(join(out, 'c1', 'argv')).split('\0');
  assert.equal(argv[argv.indexOf('--settings') + 1], join(state, 'projects', 'p1', 'hooks', 'c1.json'));
  assert.equal(argv[argv.indexOf('--mcp-config') + 1], join(state, 'mcp.json'));
  assert.ok(fileText(argv[argv.indexOf('--append-system-prompt-file') + 1]!).includes('## This project\n\nBe brief.'));
  assert.deepEqual(JSON.parse(fileText(join(state, 'mcp.json'))), { mcpServers: { morvex: { command: join(build, 'morvex'), args: ['--mcp'] } } });
  assert.equal(fileText(join(out, 'c1', 'cwd')), wt);

  // Codex: the sandbox may also write each worktree's git folder, the events folder and the scratch folder.
  await makeCardWorktree('p1', repos[0]!, 'c2', 'morvex/c2', 'main');
  await makeCardWorktree('p1', repos[1]!, 'c2', 'morvex/c2', 'main');
  assert.equal(await startCardAgent('p1', { id: 'c2', repos: ['api', 'web'], agent: 'codex' }, [], '', 'Go'), null);
  await until(() => fileText(join(out, 'c2', 'argv')) !== '', "codex's start", 20000);
  const args = fileText(join(out, 'c2', 'argv')).split('\0');
  const added = args.flatMap((a, i) => (a === '--add-dir' ? [args[i + 1]] : []));
  const work = join(state, 'projects', 'p1', 'work', 'c2');
  // Not the events folder: the card's own lines reach its log through its hooks and MCP server, never its sandbox.
  assert.deepEqual(added, [join(work, 'web'), join(repos[0]!.path, '.git'), join(repos[1]!.path, '.git'), join(work, '_scratch')]);
  assert.ok(existsSync(join(state, 'codex', 'hooks.json')));
  // Codex is told to trust the repositories, so the worktrees of every card of them ask nothing.
  for (const r of repos) assert.ok(fileText(join(state, 'codex', 'config.toml')).includes(`[projects.${JSON.stringify(r.path)}]`), r.name);
});

test('two Codex cards started back to back in different repositories both reach their first hook', async () => {
  setHost(ctlHost(ctl));
  resetAgents();
  const state = await resolveHome();
  const repos = [
    { name: 'one', path: repo('one'), defaultBranch: 'main' },
    { name: 'two', path: repo('two'), defaultBranch: 'main' },
  ];
  const events = join(state, 'projects', 'p3', 'events');
  mkdirSync(events, { recursive: true });
  writeFileSync(join(state, 'projects', 'p3', 'project.json'), JSON.stringify({ name: 'Pair', repos }));
  await makeCardWorktree('p3', repos[0]!, 'x1', 'morvex/x1', 'main');
  await makeCardWorktree('p3', repos[1]!, 'x2', 'morvex/x2', 'main');
  const started = await Promise.all([
    startCardAgent('p3', { id: 'x1', repos: ['one'], agent: 'codex' }, [], '', 'Go'),
    startCardAgent('p3', { id: 'x2', repos: ['two'], agent: 'codex' }, [], '', 'Go'),
  ]);
  assert.deepEqual(started, [null, null]);
  for (const id of ['x1', 'x2']) {
    // A card stopped at the trust screen would fire no hook and show the screen in its pane.
    await until(
      () => jsonLines(join(events, `${id}.jsonl`)).some((l) => l.hook?.hook_event_name === 'SessionStart'),
      `${id}'s SessionStart hook`,
      20000,
    );
  }
});

test('with API billing on, a Claude Code card gets the key through its helper and reaches its first hook with no key question', async (t) => {
  // The terminal fake of Claude Code: it asks about ANTHROPIC_API_KEY as the real one does.
  const key = 'sk-ant-api03-billing-test-0123456789abcdef';
  const own = sandbox({
    prefix: 'mvx-billing-',
    env: { GIT_CONFIG_NOSYSTEM: '1', PATH: `${fakes}:${process.env.PATH}`, ANTHROPIC_API_KEY: key },
    gitUser,
  });
  const benv = own.env;
  const journalDir = own.sub('out');
  benv.FAKE_OUT = journalDir;
  // The folder is trusted already: the only question left would be the key's.
  writeFileSync(join(own.home, '.claude.json'), JSON.stringify({ projects: { [own.state]: { hasTrustDialogAccepted: true } } }));
  writeFileSync(join(own.state, 'active.json'), JSON.stringify({ passLevers: true }));
  const bctl = new Ctl(benv);
  t.after(async () => {
    await bctl.close();
    own.cleanup();
  });
  setHost(ctlHost(bctl));
  resetAgents();
  const state = await resolveHome();
  const repos = [{ name: 'api', path: repo('billed'), defaultBranch: 'main' }];
  const events = join(state, 'projects', 'p2', 'events');
  mkdirSync(events, { recursive: true });
  writeFileSync(join(state, 'projects', 'p2', 'project.json'), JSON.stringify({ name: 'Billed', repos }));
  await makeCardWorktree('p2', repos[0]!, 'b1', 'morvex/b1', 'main');
  assert.equal(await startCardAgent('p2', { id: 'b1', repos: ['api'] }, [], '', 'Say hello #reply'), null);
  const screen = () =>
    spawnSync(join(build, 'morvex-tmux'), ['-u', '-L', 'morvex', 'capture-pane', '-p', '-t', '=morvex-b1:'], { env: benv, encoding: 'utf8' })
      .stdout ?? '';
  await until(
    () => jsonLines(join(events, 'b1.jsonl')).some((l) => l.hook?.hook_event_name === 'SessionStart'),
    'the SessionStart hook',
    20000,
  ).catch((e) => {
    throw new Error(`${e instanceof Error ? e.message : e}; the pane shows:\n${screen()}`);
  });
  assert.doesNotMatch(screen(), /API key/);
  const journal = jsonLines(join(journalDir, 'claude.jsonl'));
  assert.deepEqual(
    journal.find((j) => j.event === 'api_key'),
    { event: 'api_key', source: 'helper', tail: key.slice(-20) },
  );
});
