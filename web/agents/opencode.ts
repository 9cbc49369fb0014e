/// The OpenCode adapter: card sessions share one OpenCode configuration folder holding the plugin that reports to the
/// card's log, and each gets its own configuration (instructions, MCP server, permissions) as text in its
/// environment; prompt actions share a folder of their own.
import { host } from '../base/host';
import { agentFolder, agentHomeFolder, joinPath, scratchFolder } from '../base/paths';
import { HOOKS } from '../events/hookPayloads';
import { opencodePlugin } from './opencodePlugin';
import { startActionTurn } from './turns';
import { READINGS, TRANSCRIPTS } from './transcript';
import { hookScriptPath, mappedSessionKey, oncePerRun, sender } from './common';
import { instructionsText, jsonFile, mcpServer } from './files';
import type { AgentAdapter, PrepareArgs } from './adapter';
import { needsOf } from './needs';

const OPENCODE_SCHEMA = 'https://opencode.ai/config.json';

/** The project's allowed patterns as OpenCode permissions; patterns it has no word for are dropped. */
export function opencodeAllow(patterns: readonly string[]): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  const commands: Record<string, string> = {};
  for (const p of patterns) {
    let m: RegExpExecArray | null;
    if (p === 'Bash') out.bash = 'allow';
    else if ((m = /^Bash\((.*)\)$/.exec(p))) commands[m[1]!.endsWith(':*') ? `${m[1]!.slice(0, -2)}*` : m[1]!] = 'allow';
    else if (p === 'Edit' || p === 'Write' || p === 'MultiEdit') out.edit = 'allow';
    else if (p.startsWith('mcp__') && p.length > 5) {
      const rest = p.slice(5);
      const cut = rest.indexOf('__');
      out[cut > 0 ? `${rest.slice(0, cut)}_${rest.slice(cut + 2)}` : `${rest}_*`] = 'allow';
    }
  }
  if (Object.keys(commands).length > 0 && out.bash !== 'allow') out.bash = commands;
  return out;
}

/** The "<provider>/<model>" lines of `opencode models`. */
export const opencodeModels = (text: string | null) =>
  (text ?? '').split('\n').flatMap((l) => {
    const line = l.trim();
    return /^[^\s/:]+\/\S+$/.test(line) ? [line] : [];
  });

const listing = oncePerRun(() => host().invoke<string | null>('agent_models', { agent: 'opencode' }), null);
const cardFolder = (a: PrepareArgs) => agentFolder(a.projectId, a.taskId, 'opencode');

// OpenCode installs its plugin package into every configuration folder it loads before it starts: a folder per card
// would pay that install (and, with no registry in reach, a long wait) at every new card.
async function installOpencode(): Promise<string> {
  const script = await hookScriptPath();
  const folder = await agentHomeFolder('opencode');
  await host().makeFolder(joinPath(folder, 'plugin'), true);
  const path = joinPath(folder, 'plugin', 'morvex.js');
  await host().writeText(path, opencodePlugin(script));
  return path;
}

async function prepareOpencode(a: PrepareArgs): Promise<Record<string, unknown>> {
  const h = host();
  const folder = await cardFolder(a);
  const instructions = joinPath(folder, 'morvex.md');
  await h.writeText(instructions, instructionsText(a.own, a.notes));
  const reachable: Record<string, string> = {};
  for (const dir of [...a.others, await scratchFolder(a.projectId, a.taskId)]) reachable[`${dir}/**`] = 'allow';
  const config = {
    $schema: OPENCODE_SCHEMA,
    instructions: [instructions],
    mcp: { morvex: { type: 'local', command: [await mcpServer(), '--mcp'] } },
    permission: { ...opencodeAllow(a.allow), 'morvex_*': 'allow', external_directory: reachable },
  };
  await installOpencode();
  return { config: await agentHomeFolder('opencode'), content: JSON.stringify(config), sessions: joinPath(folder, 'sessions') };
}

export const OPENCODE: AgentAdapter = {
  id: 'opencode',
  ...needsOf('opencode'),
  modelPlaceholder: 'provider/model',
  models: async () => opencodeModels(await listing()),
  fallbackModel: async () => /^default:\s*(\S+)/m.exec((await listing()) ?? '')?.[1] ?? null,
  prepare: prepareOpencode,
  events: { install: installOpencode, normalize: HOOKS.opencode.normalize, stops: HOOKS.opencode.stops },
  ...mappedSessionKey('opencode'),
  trustDialog: false,
  get transcript() {
    return TRANSCRIPTS.opencode!;
  },
  send: sender(false),
  turn: {
    start: async (t, on) => {
      const home = await agentHomeFolder('opencode-action');
      const config = { $schema: OPENCODE_SCHEMA, mcp: { morvex: { type: 'local', command: [await mcpServer(), '--mcp'] } } };
      await host().writeText(joinPath(home, 'opencode.json'), jsonFile(config));
      return startActionTurn({ agent: 'opencode', cwd: t.cwd, env: t.env, prompt: t.prompt, model: t.model ?? null, turn: t.turn }, on);
    },
    reading: (model) => READINGS.opencode!(model),
    readsAllow: false,
    runsCommands: true,
  },
};
