/// The Claude Code adapter: a hook settings file and an instructions file per card, the shared MCP configuration, and
/// the lead sentence when text is sent into its session.
import { host } from '../base/host';
import { getPassLevers } from '../base/settings';
import { hookPath, hooksFolder, joinPath, mcpJsonPath, scratchFolder } from '../base/paths';
import { hookScriptFile } from '../events/hook';
import { HOOKS } from '../events/hookPayloads';
import { startActionTurn } from './turns';
import { READINGS, TRANSCRIPTS } from './transcript';
import { hookCommand, hookConfig, hookScriptPath, ownSessionKey, sender, type HookEvent } from './common';
import { instructionsText, userFile } from './files';
import type { AgentAdapter, PrepareArgs } from './adapter';
import { needsOf } from './needs';
import { CLAUDE_ASSISTANT } from './assistant/start';

export const CLAUDE_EVENTS: readonly HookEvent[] = [
  ['SessionStart', 'startup|resume'],
  ['UserPromptSubmit'],
  ['PostToolUse'],
  ['PostToolUseFailure'],
  ['PermissionRequest'],
  ['Notification', 'permission_prompt'],
  ['Stop'],
  ['StopFailure'],
  ['SessionEnd', 'logout|prompt_input_exit|other'],
];

const CLAUDE_MODELS = ['sonnet', 'opus', 'haiku', 'fable', 'best', 'sonnet[1m]', 'opus[1m]', 'fable[1m]', 'opusplan'];

/** The `model` text of the user's `~/.claude/settings.json`. */
async function claudeFallback(): Promise<string | null> {
  const text = await userFile('.claude', 'settings.json');
  if (text === null) return null;
  try {
    const model = (JSON.parse(text) as { model?: unknown })?.model;
    return typeof model === 'string' ? model : null;
  } catch {
    return null;
  }
}

/** The variable a card session finds the application's Anthropic key in. */
const CARD_KEY_VARIABLE = 'MORVEX_ANTHROPIC_API_KEY';
const API_KEY_HELPER = `printenv ${CARD_KEY_VARIABLE}`;

/** Whether card sessions get the application's ANTHROPIC_API_KEY: API billing is on and the key is set. */
async function passesClaudeKey(): Promise<boolean> {
  // Both are asked at once: on a card's start the setting's read and the host's answer would be two round trips.
  const [levers, vars] = await Promise.all([getPassLevers(), host().invoke<string[]>('billing_env')]);
  return levers && vars.includes('ANTHROPIC_API_KEY');
}

/** The card's instructions file, beside its hook settings: each card reads what its own start wrote. */
const claudeInstructionsPath = async (project: string, card: string) => joinPath(await hooksFolder(project), `${card}.md`);

/**
 * Writes the card's hook settings: every hook runs the hook script with the card's id, the Morvex tools and the
 * project's allowed patterns need no asking, and the other worktrees and the scratch folder are reachable.
 */
async function installClaude(a?: PrepareArgs): Promise<string> {
  if (!a) throw new Error('Claude Code hooks are written per card.');
  const h = host();
  // The settings only name the hook script: they are written beside it, and both land before the session starts.
  const installed = hookScriptPath();
  installed.catch(() => {});
  // Each is a round trip of its own on a card's start, and none needs another.
  const [script, , scratch, key] = await Promise.all([
    hookScriptFile(),
    hooksFolder(a.projectId),
    scratchFolder(a.projectId, a.taskId),
    passesClaudeKey(),
  ]);
  const path = hookPath(a.projectId, a.taskId);
  const settings: Record<string, unknown> = {
    hooks: hookConfig(CLAUDE_EVENTS, hookCommand(script, a.taskId)),
    permissions: {
      allow: ['mcp__morvex__*', ...a.allow],
      additionalDirectories: [...a.others, scratch],
    },
  };
  // The session gets the application's key under Morvex's own name (ANTHROPIC_API_KEY would make Claude Code ask
  // whether to use it before anything runs); only a session that gets one has a helper to read it.
  if (key) settings.apiKeyHelper = API_KEY_HELPER;
  await Promise.all([h.writeText(path, JSON.stringify(settings, null, 2)), installed]);
  return path;
}

async function prepareClaude(a: PrepareArgs): Promise<Record<string, unknown>> {
  const h = host();
  // An older Morvex put its hooks into the worktree's own settings; they would now run twice.
  const local = joinPath(a.primary, '.claude', 'settings.local.json');
  // Three sets of files apart: written side by side.
  const [, settings, instructions, mcp] = await Promise.all([
    (async () => {
      if ((await h.fileExists(local)) && (await h.readText(local)).includes('morvex-hook')) await h.removeFile(local);
    })(),
    installClaude(a),
    (async () => {
      const path = await claudeInstructionsPath(a.projectId, a.taskId);
      await h.writeText(path, instructionsText(a.own, a.notes));
      return path;
    })(),
    mcpJsonPath(),
  ]);
  return { settings, instructions, mcp };
}

export const CLAUDE: AgentAdapter = {
  id: 'claude',
  ...needsOf('claude'),
  modelPlaceholder: 'Model ID',
  models: async () => [...CLAUDE_MODELS],
  fallbackModel: claudeFallback,
  prepare: prepareClaude,
  events: { install: installClaude, normalize: HOOKS.claude.normalize, stops: HOOKS.claude.stops },
  ...ownSessionKey('claudeSessionId'),
  trustDialog: true,
  get transcript() {
    return TRANSCRIPTS.claude!;
  },
  send: sender(true),
  turn: {
    start: async (t, on) =>
      startActionTurn(
        {
          agent: 'claude',
          cwd: t.cwd,
          env: t.env,
          prompt: t.prompt,
          model: t.model ?? null,
          turn: t.turn,
          mcp: await mcpJsonPath(),
          allow: t.allow ?? [],
        },
        on,
      ),
    reading: (model) => READINGS.claude!(model),
    readsAllow: true,
    runsCommands: false,
  },
  assistant: CLAUDE_ASSISTANT,
};
