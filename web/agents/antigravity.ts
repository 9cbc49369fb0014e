/// The Antigravity adapter: each card gets an Antigravity home of its own (MCP configuration, GEMINI.md, hooks that
/// wrap the payload with its event name), and prompt actions share one.
import { host } from '../base/host';
import { agentFolder, agentHomeFolder, joinPath } from '../base/paths';
import { shellWord } from '../events/hook';
import { HOOKS } from '../events/hookPayloads';
import { startActionTurn } from './turns';
import { READINGS, TRANSCRIPTS } from './transcript';
import { hookScriptPath, mappedSessionKey, oncePerRun, sender } from './common';
import { instructionsText, jsonFile, mcpEntry, mcpServer } from './files';
import type { AgentAdapter, PrepareArgs } from './adapter';
import { needsOf } from './needs';

const AGY_NOT_OURS = "The folder that holds this file is Morvex's own. It is not part of the task. Do not write in it.";
const TOOLS_HEAD =
  "### Reaching Morvex's tools\n\nMorvex's tools come from the `morvex` MCP server. Call each one through `call_mcp_tool`, with `morvex` as the server.";

/** The "Where you work" section of a card's GEMINI.md. */
const agyWhere = (primary: string) =>
  `## Where you work\n\nThis task's code is in \`${primary}\`. Write files and run commands there.\n\n${AGY_NOT_OURS}\n\n`;

/** A card's GEMINI.md: where it works, the card instructions, and how the tools are reached. */
const agyCardText = (primary: string, instructions: string) => `${agyWhere(primary)}${instructions}\n${TOOLS_HEAD} \`complete\` is one of them.\n`;

/** The GEMINI.md of prompt-action turns. */
const AGY_TURN_TEXT = `## Where you work\n\nThe code is in your working directory. Write files and run commands there.\n\n${AGY_NOT_OURS}\n\n${TOOLS_HEAD}\n`;

/** The shell line of one hook: the payload wrapped with its event name, handed to the hook script; then "{}". */
export const agyHookLine = (script: string, name: string) =>
  `{ printf '%s' '{"hook_event_name":"${name}","payload":'; cat; printf '}'; } | sh ${shellWord(script)} "$MORVEX_TASK"; printf '{}'`;

/** The hooks of a card's Antigravity home. */
function agyHooks(script: string): Record<string, unknown> {
  const c = (name: string) => ({ type: 'command', command: agyHookLine(script, name) });
  return { morvex: { PreInvocation: [c('PreInvocation')], PostToolUse: [{ matcher: '*', hooks: [c('PostToolUse')] }], Stop: [c('Stop')] } };
}

/** The model names of `agy models`: each line up to its first tab. */
const agyModels = (text: string | null) =>
  (text ?? '').split('\n').flatMap((l) => {
    const name = l.split('\t')[0]!.trim();
    return name === '' ? [] : [name];
  });

async function writeMcp(home: string): Promise<void> {
  const folder = joinPath(home, '.agents');
  await host().makeFolder(folder, true);
  await host().writeText(joinPath(folder, 'mcp_config.json'), jsonFile(mcpEntry(await mcpServer())));
}

const cardHome = (a: PrepareArgs) => agentFolder(a.projectId, a.taskId, 'agy');

async function installAgy(a?: PrepareArgs): Promise<string> {
  if (!a) throw new Error('Antigravity hooks are written per card.');
  const script = await hookScriptPath();
  const folder = joinPath(await cardHome(a), '.agents');
  await host().makeFolder(folder, true);
  const path = joinPath(folder, 'hooks.json');
  await host().writeText(path, jsonFile(agyHooks(script)));
  return path;
}

async function prepareAgy(a: PrepareArgs): Promise<Record<string, unknown>> {
  const home = await cardHome(a);
  await writeMcp(home);
  await host().writeText(joinPath(home, 'GEMINI.md'), agyCardText(a.primary, instructionsText(a.own, a.notes)));
  await installAgy(a);
  return { config: home };
}

export const AGY: AgentAdapter = {
  id: 'agy',
  ...needsOf('agy'),
  modelPlaceholder: 'Model slug',
  models: oncePerRun(async () => agyModels(await host().invoke<string | null>('agy_models')), []),
  fallbackModel: async () => null,
  prepare: prepareAgy,
  events: { install: installAgy, normalize: HOOKS.agy.normalize, stops: HOOKS.agy.stops },
  ...mappedSessionKey('agy'),
  trustDialog: false,
  get transcript() {
    return TRANSCRIPTS.agy!;
  },
  send: sender(false),
  turn: {
    start: async (t, on) => {
      const home = await agentHomeFolder('agy-action');
      await writeMcp(home);
      await host().writeText(joinPath(home, 'GEMINI.md'), AGY_TURN_TEXT);
      return startActionTurn({ agent: 'agy', cwd: t.cwd, env: t.env, prompt: t.prompt, model: t.model ?? null, turn: t.turn }, on);
    },
    reading: (model) => READINGS.agy!(model),
    readsAllow: false,
    runsCommands: true,
  },
};
