/// The tab bar's counter and agent list kept in step with the card engine: the rows of every agent the window knows,
/// which of them work, and which need the person, recomputed whenever a live state, a board or a turn changes.
import { onAttention } from '../board/attention';
import { onBoardDrawn } from '../board/board';
import { onLive } from '../board/live';
import type { AgentRow as SlotRow } from '../engine/agentsList';
import { onTurns } from '../agents/turns';
import { singleFlight } from '../base/flight';
import { setAgents, type AgentRow } from './frame';
import { afterEngine, engineNow } from './engineLoad';

/** The frame's row for one of the slots' rows: a card row works when its card holds a slot. */
function frameRow(r: SlotRow, works: (project: string, card: string) => boolean): AgentRow {
  const project = r.projectId ?? '';
  return {
    project,
    projectName: r.project,
    title: r.title,
    ...(r.card ? { card: r.card } : {}),
    ...(r.column ? { column: r.column } : {}),
    ...(r.needs ? { reason: r.needs } : {}),
    // A session of another instance is counted there as working.
    working: r.card && project ? works(project, r.card) : true,
  };
}

// Changes come in bursts (a hook line changes a live state, a board and the attention records): one pass after them.
const SETTLE_MS = 60;

/** Follows the engine; answers the function that stops. */
export async function followAgents(): Promise<() => void> {
  const pass = singleFlight(async () => {
    // The slots know the agents once the engine is in, which asks for a pass then.
    const engine = engineNow();
    if (!engine) return;
    const rows = await engine.agentsList();
    setAgents(
      rows.map((r) => frameRow(r, engine.cardWorks)),
      engine.workingCount(),
    );
  });
  let timer: ReturnType<typeof setTimeout> | null = null;
  const soon = () => {
    if (timer) return;
    timer = setTimeout(() => {
      timer = null;
      void pass.run().catch(() => {});
    }, SETTLE_MS);
  };
  const stops = [onLive(soon), onBoardDrawn(soon), onAttention(soon), await onTurns(soon)];
  soon();
  afterEngine(soon);
  return () => {
    if (timer) clearTimeout(timer);
    for (const s of stops) s();
  };
}
