/// The project assistant's side of the Claude Code and Codex adapters: the files each start writes, the environment,
/// and the `assistant` command that runs it.
import { host } from '../../base/host';
import {
  assistantCheckoutFolder,
  assistantInstructionsPath,
  assistantScratchFolder,
  assistantSettingsPath,
  assistantTurnPath,
  checkId,
  eventsFolder,
  joinPath,
  mcpJsonPath,
  notesPath,
  projectCodexFolder,
  projectFolder,
} from '../../base/paths';
import type { ProjectRecord } from '../../project/project';
import type { Entry, StreamStep } from '../transcript/entries';
import { claudeStream, replayClaude } from '../transcript/claude';
import { assistantRollout, codexStream, replayCodex } from '../transcript/codex';
import { codexDefaults, codexLinkAuth, installAgentFiles, jsonFile, mcpServer, type CodexDefaults } from '../files';
import { startAssistant, type TurnHandle, type TurnHandlers } from '../turns';
import { CLAUDE_PROMPT, CODEX_PROMPT, type AssistantPrompt } from './prompts';
import { lazy } from '../../ui/lazy';
import { LOG_KEY_VAR, logKey } from '../../events/logKey';

// The instructions' fixed text is long and only an assistant start needs it; preloaded with the other lazy modules.
const instructions = lazy('assistant instructions', () => import('./instructions'));
const instructionsText = async (p: ProjectRecord, agent: string) => (await instructions.load()).instructionsText(p, agent);

const NO_REPOS = 'This project names no repos.';

/** What an assistant process or turn is started with. */
interface AssistantStart {
  project: ProjectRecord;
  tab: string;
  /** The message (Codex, which runs a process per turn). */
  prompt?: string | null;
  /** The tab's conversation id for this agent. */
  resume?: string | null;
  /** Variables added for a Claude Code process (the demo recorder's while a take runs). */
  extraEnv?: Record<string, string>;
}

/** The `assistant` member of the two adapters that can be the project assistant. */
export interface AssistantMember {
  start(a: AssistantStart, on: TurnHandlers): Promise<TurnHandle>;
  /** Codex runs a process per turn; Claude Code one process for many. */
  oneTurnPerProcess: boolean;
  /** Writes the instructions file for the project; answers its path. */
  instructions(project: ProjectRecord): Promise<string>;
  /** One streamed output line onto the conversation's entries. */
  reading(entries: readonly Entry[], line: string): StreamStep;
  /** The entries of a stored transcript's lines. */
  replay(lines: readonly string[]): Entry[];
  /** Where the conversation's stored transcript is for the project; null when it cannot be (no repo, no rollout). */
  transcript(project: ProjectRecord, sessionId: string): Promise<string | null>;
  readsAllow: boolean;
  prompt: AssistantPrompt;
}

const strings = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);

/** The assistant's checkouts in repo order: the first is its working folder. */
function checkouts(p: ProjectRecord): string[] {
  if (!Array.isArray(p.repos) || p.repos.length === 0) throw new Error(NO_REPOS);
  return p.repos.map((r) => assistantCheckoutFolder(p.id, r.name));
}

/** The shared agent files, rewritten with the project's instructions for card agents and the shared notes. */
async function sharedFiles(p: ProjectRecord): Promise<void> {
  const h = host();
  const notes = await notesPath(p.id);
  const own = typeof p.taskInstructions === 'string' ? p.taskInstructions : '';
  await installAgentFiles(own, (await h.fileExists(notes)) ? await h.readText(notes) : '');
}

/**
 * The variables every assistant process gets; the MCP server reads its role, project and log from them, and the run's
 * key that signs its lines as the assistant's.
 */
async function roleEnv(p: ProjectRecord): Promise<Record<string, string>> {
  return {
    MORVEX_ROLE: 'assistant',
    MORVEX_PROJECT: await projectFolder(p.id),
    MORVEX_EVENTS: await eventsFolder(p.id),
    [LOG_KEY_VAR]: await logKey(),
  };
}

const model = (p: ProjectRecord) => (typeof p.assistantModel === 'string' && p.assistantModel !== '' ? p.assistantModel : null);
const resumeId = (id: string | null | undefined) => (id ? checkId('session id', id) : null);

// ---- Claude Code ----

const CLAUDE_ALLOW = ['mcp__morvex__*', 'Read', 'Glob', 'Grep', 'Bash', 'TodoWrite'];
const CLAUDE_DENY = ['Edit', 'Write', 'NotebookEdit'];

/** The permission settings of the Claude Code assistant: the whole grant. */
async function claudeSettings(p: ProjectRecord): Promise<string> {
  const others = checkouts(p).slice(1);
  const settings = {
    permissions: {
      allow: [...CLAUDE_ALLOW, ...strings(p.assistantAllow)],
      deny: CLAUDE_DENY,
      additionalDirectories: [...others, await assistantScratchFolder(p.id)],
    },
  };
  return jsonFile(settings);
}

async function claudeInstructions(p: ProjectRecord): Promise<string> {
  const path = await assistantInstructionsPath(p.id);
  await host().writeText(path, await instructionsText(p, 'claude'));
  return path;
}

/** `~/.claude/projects/<working folder, every other character than a letter or digit as "-">/<session id>.jsonl`. */
async function claudeTranscript(p: ProjectRecord, sessionId: string): Promise<string | null> {
  let cwd: string;
  try {
    cwd = checkouts(p)[0]!;
  } catch {
    return null;
  }
  return joinPath(await host().userHome(), '.claude', 'projects', cwd.replace(/[^A-Za-z0-9]/g, '-'), `${checkId('session id', sessionId)}.jsonl`);
}

async function startClaude(a: AssistantStart, on: TurnHandlers): Promise<TurnHandle> {
  const p = a.project;
  const tab = checkId('tab id', a.tab);
  const resume = resumeId(a.resume);
  const [cwd] = checkouts(p);
  await sharedFiles(p);
  const settings = await assistantSettingsPath(p.id);
  await host().writeText(settings, await claudeSettings(p));
  const instructions = await claudeInstructions(p);
  const env = {
    ...(await roleEnv(p)),
    CLAUDE_CODE_ADDITIONAL_DIRECTORIES_CLAUDE_MD: '1',
    MORVEX_TURN: await assistantTurnPath(p.id, tab),
    MORVEX_TAB: tab,
    ...(a.extraEnv ?? {}),
  };
  return startAssistant({ agent: 'claude', cwd: cwd!, settings, instructions, mcp: await mcpJsonPath(), model: model(p), resume, env }, on);
}

export const CLAUDE_ASSISTANT: AssistantMember = {
  start: startClaude,
  oneTurnPerProcess: false,
  instructions: claudeInstructions,
  reading: (entries, line) => claudeStream(entries, line),
  replay: replayClaude,
  transcript: claudeTranscript,
  readsAllow: true,
  prompt: CLAUDE_PROMPT,
};

// ---- Codex ----

const q = (s: string) => JSON.stringify(s);

/** The project's own Codex home configuration: the MCP server with the assistant's variables, the user's defaults. */
function assistantCodexConfig(exe: string, defaults: CodexDefaults, env: Record<string, string>): string {
  let text = 'check_for_update_on_startup = false\n';
  if (defaults.model !== undefined) text += `model = ${q(defaults.model)}\n`;
  if (defaults.effort !== undefined) text += `model_reasoning_effort = ${q(defaults.effort)}\n`;
  text += `\n[mcp_servers.morvex]\ncommand = ${q(exe)}\nargs = [${q('--mcp')}]\ndefault_tools_approval_mode = "approve"\n`;
  // The key is passed from the process's environment, never written here.
  text += `env_vars = [${q(LOG_KEY_VAR)}]\n`;
  text += '\n[mcp_servers.morvex.env]\n';
  for (const key of ['MORVEX_ROLE', 'MORVEX_PROJECT', 'MORVEX_EVENTS']) text += `${key} = ${q(env[key]!)}\n`;
  return text;
}

async function codexInstructions(p: ProjectRecord): Promise<string> {
  const path = joinPath(await projectCodexFolder(p.id), 'AGENTS.md');
  await host().writeText(path, await instructionsText(p, 'codex'));
  return path;
}

/** The rollout under the project's Codex home whose name ends with "-<session id>.jsonl". */
async function codexTranscript(p: ProjectRecord, sessionId: string): Promise<string | null> {
  const sessions = joinPath(await projectCodexFolder(p.id), 'sessions');
  const h = host();
  if (!(await h.fileExists(sessions))) return null;
  return assistantRollout(h, sessions, checkId('session id', sessionId));
}

async function startCodex(a: AssistantStart, on: TurnHandlers): Promise<TurnHandle> {
  const p = a.project;
  const tab = checkId('tab id', a.tab);
  const resume = resumeId(a.resume);
  const [cwd, ...others] = checkouts(p);
  await sharedFiles(p);
  const home = await projectCodexFolder(p.id);
  await codexInstructions(p);
  await host().writeText(joinPath(home, 'config.toml'), assistantCodexConfig(await mcpServer(), await codexDefaults(), await roleEnv(p)));
  await codexLinkAuth('assistant', p.id);
  // The role's variables reach its MCP server through the configuration, the tab through the command line, the key
  // through the environment.
  const env = { CODEX_HOME: home, [LOG_KEY_VAR]: await logKey() };
  return startAssistant({ agent: 'codex', cwd: cwd!, others, model: model(p), prompt: a.prompt ?? '', resume, tab, env }, on);
}

export const CODEX_ASSISTANT: AssistantMember = {
  start: startCodex,
  oneTurnPerProcess: true,
  instructions: codexInstructions,
  reading: (entries, line) => codexStream(entries, line),
  replay: replayCodex,
  transcript: codexTranscript,
  readsAllow: false,
  prompt: CODEX_PROMPT,
};
