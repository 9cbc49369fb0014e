/// The Grok Build adapter: the shared Grok Build home of card sessions (instructions, configuration and hooks), the
/// project's allowed patterns, and the other worktrees named to the agent.
import { host } from '../base/host';
import { agentHomeFolder, joinPath } from '../base/paths';
import { HOOKS } from '../events/hookPayloads';
import { startActionTurn } from './turns';
import { READINGS, TRANSCRIPTS } from './transcript';
import { hookCommand, hookConfig, hookScriptPath, mappedSessionKey, oncePerRun, sender, type HookEvent } from './common';
import { instructionsText, jsonFile, mcpServer, userFile } from './files';
import type { AgentAdapter, PrepareArgs } from './adapter';
import { needsOf } from './needs';

const GROK_EVENTS: readonly HookEvent[] = [
  ['SessionStart'],
  ['UserPromptSubmit'],
  ['PostToolUse'],
  ['PostToolUseFailure'],
  ['Notification', 'permission_prompt'],
  ['Stop'],
  ['StopFailure'],
  ['StopCancelled'],
  ['SessionEnd'],
];

/** The `default` of the `[models]` section of a Grok Build configuration. */
export function grokDefault(text: string): string | null {
  let section = '';
  for (const raw of text.split('\n')) {
    const line = raw.trim();
    if (line.startsWith('[')) {
      section = line;
      continue;
    }
    if (section !== '[models]') continue;
    const m = /^default\s*=\s*"([^"]*)"$/.exec(line);
    if (m) return m[1]!;
  }
  return null;
}

/** The names `grok models` lists ("* name" or "- name" lines). */
export const grokModels = (text: string | null) =>
  (text ?? '').split('\n').flatMap((l) => {
    const m = /^\s*[*-]\s+(\S.*?)\s*$/.exec(l);
    return m ? [m[1]!] : [];
  });

/** The sentence that names a card's other worktrees; none for a card with one repo. */
export const grokRules = (others: readonly string[]) =>
  others.length === 0 ? null : `This task has more repos. Their worktrees are at: ${others.join(', ')}. Work in them by path.`;

/** The Grok Build configuration of Morvex's homes. */
function grokConfig(exe: string, model: string | null): string {
  const q = JSON.stringify;
  let text = model === null ? '' : `[models]\ndefault = ${q(model)}\n\n`;
  text += `[mcp_servers.morvex]\ncommand = ${q(exe)}\nargs = [${q('--mcp')}]\n\n`;
  text += `[permission]\nallow = [${q('MCPTool(morvex__*)')}]\n\n`;
  text += '[folder_trust]\nenabled = false\n';
  return text;
}

const userGrokConfig = () => userFile('.grok', 'config.toml');
const listing = oncePerRun(() => host().invoke<string | null>('grok_models'), null);

async function writeGrokConfig(home: string): Promise<void> {
  const own = await userGrokConfig();
  await host().writeText(joinPath(home, 'config.toml'), grokConfig(await mcpServer(), own === null ? null : grokDefault(own)));
}

/** Writes the shared hook configuration of Grok Build card sessions. */
async function installGrok(): Promise<string> {
  const script = await hookScriptPath();
  const folder = await agentHomeFolder('grok');
  await host().makeFolder(joinPath(folder, 'hooks'), true);
  const path = joinPath(folder, 'hooks', 'morvex.json');
  await host().writeText(path, jsonFile({ hooks: hookConfig(GROK_EVENTS, hookCommand(script)) }));
  return path;
}

async function prepareGrok(a: PrepareArgs): Promise<Record<string, unknown>> {
  const home = await agentHomeFolder('grok');
  // The text this start made, not the shared file: another start may have rewritten that since.
  await host().writeText(joinPath(home, 'AGENTS.md'), instructionsText(a.own, a.notes));
  await writeGrokConfig(home);
  await installGrok();
  const rules = grokRules(a.others);
  return rules === null ? { allow: a.allow } : { allow: a.allow, rules };
}

export const GROK: AgentAdapter = {
  id: 'grok',
  ...needsOf('grok'),
  modelPlaceholder: 'Model name',
  models: async () => grokModels(await listing()),
  fallbackModel: async () => {
    const own = await userGrokConfig();
    const set = own === null ? null : grokDefault(own);
    if (set !== null) return set;
    return /^Default model:\s*(\S+)/m.exec((await listing()) ?? '')?.[1] ?? null;
  },
  prepare: prepareGrok,
  events: { install: installGrok, normalize: HOOKS.grok.normalize, stops: HOOKS.grok.stops },
  ...mappedSessionKey('grok'),
  trustDialog: false,
  get transcript() {
    return TRANSCRIPTS.grok!;
  },
  send: sender(false),
  turn: {
    start: async (t, on) => {
      await writeGrokConfig(await agentHomeFolder('grok-action'));
      return startActionTurn({ agent: 'grok', cwd: t.cwd, env: t.env, prompt: t.prompt, model: t.model ?? null, turn: t.turn }, on);
    },
    reading: (model) => READINGS.grok!(model),
    readsAllow: false,
    runsCommands: true,
  },
};
