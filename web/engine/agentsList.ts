/// The agents list behind the tab bar's working-agents counter: every agent the window knows of, here and elsewhere.
import { host } from '../base/host';
import { boardReadPath, listProjects } from '../base/paths';
import { projectById, readProject, type ProjectRecord } from '../project/project';
import { listSessions } from '../sessions/sessions';
import { attentionReason, untrustedOf } from '../board/attention';
import { boardOf, openProject, readBoard, type Board } from '../board/board';
import { labelOf } from '../board/columns';
import { liveOf } from '../board/live';
import { runningTurns } from './slots';

export const ELSEWHERE = 'Another Morvex on this machine';
export const UNSEEN_AGENT = 'An agent this Morvex cannot see';

async function projectOf(id: string): Promise<ProjectRecord> {
  return projectById(id) ?? readProject(id);
}

/** One row behind the working-agents counter. */
export interface AgentRow {
  project: string;
  title: string;
  card?: string;
  projectId?: string;
  column: string;
  needs?: string | null;
}

/** Every agent the window knows of: the open project's first, then other projects', then sessions of other instances. */
export async function agentsList(): Promise<AgentRow[]> {
  const rows: AgentRow[] = [];
  const open = openProject();
  const ids = [...(open ? [open] : []), ...(await listProjects()).filter((id) => id !== open)];
  const seen = new Set<string>();
  const turns = runningTurns();
  for (const id of ids) {
    let p: ProjectRecord;
    let board: Board;
    try {
      if (id !== open && !(await host().fileExists(boardReadPath(id)))) continue;
      p = await projectOf(id);
      board = id === open ? await boardOf(id) : await readBoard(id);
    } catch {
      continue;
    }
    for (const c of board.tasks) {
      seen.add(c.id);
      const live = liveOf(id, c.id);
      const mine = turns.filter((t) => t.card === c.id);
      const acting = mine.length > 0 || (id === open && Boolean(live.committing || live.rebasing || live.merging || live.cleaning));
      const reason = attentionReason(c, { project: p, live, acting, running: mine.map((t) => t.action), untrusted: untrustedOf(p, c, live) });
      const base = { project: p.name, title: c.title, card: c.id, projectId: id };
      if (live.session || reason) rows.push({ ...base, column: labelOf(p, c.column), needs: reason });
      for (const t of mine) rows.push({ ...base, column: `${t.action} · running` });
    }
  }
  const sessions = (await listSessions()).filter((s) => s.startsWith('morvex-') && s !== 'morvex-actions' && s !== 'morvex-shell');
  for (const s of sessions) if (!seen.has(s.slice('morvex-'.length))) rows.push({ project: ELSEWHERE, title: s, column: '' });
  const machine = await host().invoke<number | null>('machine_agents');
  if (typeof machine === 'number' && machine > sessions.length) {
    for (let i = sessions.length; i < machine; i++) rows.push({ project: ELSEWHERE, title: UNSEEN_AGENT, column: '' });
  }
  return rows;
}
