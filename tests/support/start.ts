// A project ready to start cards with the native side faked in Node: real git repos, set-up run by sh, and the
// session commands recorded; a Claude Code adapter double that writes its three files and sends with the lead.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { registerAdapter, resetAgents, agentService, type Sender } from '../../web/agents/registry';
import type { Ran } from '../../web/base/git';
import { host } from '../../web/base/host';
import { openBoard, resetBoards, type Card } from '../../web/board/board';
import { resetLive } from '../../web/board/live';
import { bindSending, resetSending } from '../../web/engine/send';
import { bindSlots, resetSlots } from '../../web/engine/slots';
import { loadProjects, resetProjects } from '../../web/project/project';
import { resetHandlers } from '../../web/board/handlers';
import { LEADS, sendToSession } from '../../web/sessions/sessions';
import { gitDirect, makeRepo, useTempHome, type Command, type NodeHost } from './host';
import { recordNotices } from './notices';
import { resetServices } from './services';
import { resetNotices } from '../../web/ui/notices';

/** `run_setup` as the native side runs it: sh -c in the folder, its variables on top of the environment. */
export const runSetup: Command = (args) =>
  new Promise<Ran>((resolve, reject) => {
    const cwd = String(args.cwd);
    if (!existsSync(cwd)) return reject(`the worktree at ${cwd} is gone`);
    const env = { ...process.env, ...((args.env as Record<string, string> | undefined) ?? {}) };
    const p = spawn('sh', ['-c', String(args.command)], { cwd, env, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    p.stdout.on('data', (d) => (stdout += d));
    p.stderr.on('data', (d) => (stderr += d));
    p.on('close', (code) => resolve({ code: code ?? 1, stdout, stderr }));
  });

/** The Claude Code adapter as the card start needs it: its hook settings, instructions and MCP files, and `send`. */
export function claudeDouble(): void {
  registerAdapter({
    id: 'claude',
    label: 'Claude Code',
    trustDialog: true,
    prepare: async ({ projectId, taskId, primary }) => {
      const h = host();
      const dir = join(primary, '..', '_agent-claude');
      await h.makeFolder(dir, true);
      const files = { settings: join(dir, 'settings.json'), instructions: join(dir, 'instructions.md'), mcp: join(dir, 'mcp.json') };
      await h.writeText(files.settings, JSON.stringify({ projectId, taskId }));
      await h.writeText(files.instructions, 'Work on the card.');
      await h.writeText(files.mcp, '{"mcpServers":{}}');
      return files;
    },
    send: (card: string, project: string, text: string, sender: Sender) => sendToSession(card, project, text, LEADS[sender]),
  });
  // This machine is taken to have everything a card needs; the prerequisite check has tests of its own.
  agentService.bind({ install_agent_files: async () => '/agent-instructions.md', checkPrerequisites: async () => [] });
}

export interface StartWorld {
  host: NodeHost;
  root: string;
  repo: string;
  /** Recorded `start_agent` arguments. */
  started: Record<string, unknown>[];
  /** Sessions tmux "has". */
  sessions: Set<string>;
  /** Texts sent with `send_text`. */
  sent: { task: string; text: string; lead: unknown }[];
  problems: string[];
  notices: string[];
  /** Writes the board and opens it. */
  board(cards: Partial<Card>[], extra?: Record<string, unknown>): void;
  /** The project record's extra keys (repos are [api]). */
  project(extra?: Record<string, unknown>): Promise<void>;
  /** How many agents work in other instances. */
  setElsewhere(n: number): void;
}

export async function startWorld(commands: Record<string, Command> = {}): Promise<StartWorld> {
  resetServices();
  resetLive();
  resetNotices();
  resetBoards();
  resetProjects();
  resetHandlers();
  resetSlots();
  resetSending();
  resetAgents();
  const started: Record<string, unknown>[] = [];
  const sessions = new Set<string>();
  const sent: StartWorld['sent'] = [];
  let elsewhere = 0;
  const { host, root } = await useTempHome({
    commands: {
      git_run: gitDirect,
      run_setup: runSetup,
      start_agent: (args) => {
        started.push(args);
        sessions.add(String(args.task));
        return null;
      },
      has_session: (args) => sessions.has(String(args.task)),
      has_window: (args) => sessions.has(String(args.card)),
      send_text: (args) => {
        sent.push({ task: String(args.task), text: String(args.text), lead: args.lead });
        return null;
      },
      interrupt: () => null,
      list_sessions: () => [...sessions].map((s) => `morvex-${s}`),
      list_windows: () => [],
      turns_running: () => [],
      working_elsewhere: () => elsewhere,
      machine_agents: () => null,
      list_shells: () => [],
      kill_session: (args) => {
        sessions.delete(String(args.task));
        return null;
      },
      ...commands,
    },
  });
  const repo = await makeRepo();
  const folder = join(root, 'projects', 'p1');
  mkdirSync(folder, { recursive: true });
  const world: StartWorld = {
    host,
    root,
    repo,
    started,
    sessions,
    sent,
    problems: [],
    notices: [],
    board(cards, extra = {}) {
      const board = {
        version: 2,
        tasks: cards.map((c, i) => ({ id: `c${i + 1}`, title: `Card ${i + 1}`, column: 'ready', repos: ['api'], ...c })),
        ...extra,
      };
      writeFileSync(join(folder, 'board.json'), JSON.stringify(board));
      openBoard('p1', board as never);
    },
    setElsewhere: (n) => void (elsewhere = n),
    async project(extra = {}) {
      writeFileSync(
        join(folder, 'project.json'),
        JSON.stringify({ name: 'Shop', repos: [{ name: 'api', path: repo, defaultBranch: 'main' }], ...extra }),
      );
      await loadProjects();
    },
  };
  recordNotices(world);
  claudeDouble();
  await world.project();
  await bindSlots();
  bindSending();
  return world;
}
