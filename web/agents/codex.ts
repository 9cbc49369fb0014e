/// The Codex adapter: the shared Codex home of card sessions (instructions, configuration, hooks, the user's login
/// linked in) and the folders its sandbox may also write.
import { gitOutput } from '../base/git';
import { host } from '../base/host';
import { agentHomeFolder, joinPath, scratchFolder } from '../base/paths';
import { HOOKS } from '../events/hookPayloads';
import { startActionTurn } from './turns';
import { READINGS, TRANSCRIPTS } from './transcript';
import { hookCommand, hookConfig, hookScriptPath, oncePerRun, ownSessionKey, sender, type HookEvent } from './common';
import { codexDefaults, jsonFile, prepareCodexAction, prepareCodexCard } from './files';
import type { AgentAdapter, PrepareArgs } from './adapter';
import { needsOf } from './needs';
import { CODEX_ASSISTANT } from './assistant/start';

const CODEX_EVENTS: readonly HookEvent[] = [
  ['SessionStart', 'startup|resume'],
  ['UserPromptSubmit'],
  ['PostToolUse'],
  ['Stop'],
  ['SessionEnd', 'other'],
];

/** The slugs of `codex debug models` meant for lists, by priority. */
export function codexModels(text: string | null): string[] {
  if (!text) return [];
  let doc: unknown;
  try {
    doc = JSON.parse(text);
  } catch {
    return [];
  }
  const models = (doc as { models?: unknown })?.models;
  if (!Array.isArray(models)) return [];
  return models
    .filter((m): m is { slug: string; priority?: unknown } => m?.visibility === 'list' && typeof m.slug === 'string')
    .map((m, i) => ({ slug: m.slug, priority: typeof m.priority === 'number' ? m.priority : Infinity, i }))
    .sort((a, b) => a.priority - b.priority || a.i - b.i)
    .map((m) => m.slug);
}

/** Writes the shared hook configuration of Codex card sessions. */
async function installCodex(): Promise<string> {
  const script = await hookScriptPath();
  const path = joinPath(await agentHomeFolder('codex'), 'hooks.json');
  await host().writeText(path, jsonFile({ hooks: hookConfig(CODEX_EVENTS, hookCommand(script)) }));
  return path;
}

/**
 * Where Codex keeps a worktree's trust: the main checkout of its repository (the folder above the shared git folder);
 * a worktree of a bare repository is its own.
 */
export function codexTrustRoot(worktree: string, commonDir: string): string {
  const dir = commonDir.replace(/\/+$/, '');
  return dir.endsWith('/.git') ? dir.slice(0, -'/.git'.length) || '/' : worktree;
}

async function prepareCodex(a: PrepareArgs): Promise<Record<string, unknown>> {
  const worktrees = [a.primary, ...a.others];
  const commons: string[] = [];
  for (const w of worktrees) commons.push(await gitOutput(w, ['rev-parse', '--path-format=absolute', '--git-common-dir']));
  // Trusting the repositories, not the worktrees: Codex then asks nothing for any card's worktree of them.
  const roots = [...new Set(worktrees.map((w, i) => codexTrustRoot(w, commons[i]!)))];
  await prepareCodexCard(roots, a.own, a.notes);
  await installCodex();
  // Commits write into the repo's own git folder, which lies outside every worktree. Not the events folder: it holds
  // every other card's log and the assistant's; the card's own lines go through its MCP server and hooks.
  const writable = [...commons, await scratchFolder(a.projectId, a.taskId)];
  return { writable };
}

export const CODEX: AgentAdapter = {
  id: 'codex',
  ...needsOf('codex'),
  modelPlaceholder: 'Model slug',
  models: oncePerRun(async () => codexModels(await host().invoke<string | null>('codex_models')), []),
  fallbackModel: async () => (await codexDefaults()).model ?? null,
  prepare: prepareCodex,
  events: { install: installCodex, normalize: HOOKS.codex.normalize, stops: HOOKS.codex.stops },
  ...ownSessionKey('codexSessionId'),
  trustDialog: false,
  get transcript() {
    return TRANSCRIPTS.codex!;
  },
  send: sender(false),
  turn: {
    start: async (t, on) => {
      const home = await prepareCodexAction();
      return startActionTurn({ agent: 'codex', cwd: t.cwd, env: t.env, prompt: t.prompt, model: t.model ?? null, turn: t.turn, home }, on);
    },
    reading: (model) => READINGS.codex!(model),
    readsAllow: false,
    runsCommands: true,
  },
  assistant: CODEX_ASSISTANT,
};
