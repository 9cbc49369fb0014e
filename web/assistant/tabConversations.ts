/// The stored conversations of a board's chat tabs: an id whose transcript lives only under another project is not
/// this project's to resume.
import { host } from '../base/host';
import { agentList, sessionIdOf, sessionIdPatch } from '../agents/registry';
import type { AssistantMember } from '../agents/assistant/start';
import { listProjectRecords, type ProjectRecord } from '../project/project';
import { assistantTabs, withTab, type AssistantTab, type Board } from '../board/board';

async function transcriptExists(m: AssistantMember, p: ProjectRecord, session: string): Promise<boolean> {
  try {
    const path = await m.transcript(p, session);
    return path !== null && (await host().fileExists(path));
  } catch {
    return false;
  }
}

/**
 * A tab's conversation id whose transcript exists only under another project (a board copied between projects) is
 * removed. Answers the changed board, or null.
 */
export async function checkTabConversations(board: Board, p: ProjectRecord): Promise<Board | null> {
  let others: ProjectRecord[] | null = null;
  let next = board;
  for (const tab of assistantTabs(board)) {
    let t: AssistantTab = tab;
    for (const agent of agentList()) {
      const m = agent.assistant;
      const id = m ? sessionIdOf(t, agent.id) : null;
      if (!m || !id || (await transcriptExists(m, p, id))) continue;
      others ??= (await listProjectRecords()).projects.filter((x) => x.id !== p.id);
      let elsewhere = false;
      for (const o of others) if (!elsewhere && (await transcriptExists(m, o, id))) elsewhere = true;
      if (!elsewhere) continue;
      const patched: Record<string, unknown> = { ...t, ...sessionIdPatch(t, agent.id, null) };
      for (const [k, v] of Object.entries(patched)) if (v === undefined) delete patched[k];
      t = patched as AssistantTab;
    }
    if (t !== tab) next = withTab(next, tab.id, () => t);
  }
  return next === board ? null : next;
}
