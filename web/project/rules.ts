/// The application's project rules: the columns' labels and order, whether a gate can answer, whether Ready keeps a
/// guard, whether a started card would sit before Ready, and whether the Approved queue would drain into a gate nobody
/// opens. The MCP server keeps its own twins, worded for agents; these are worded for the board.
import type { ActionRecord, ColumnRecord, ProjectRecord } from './project';

/** A card as the project's rules, the sheet and the change applier read it. */
export interface CardLike {
  title: string;
  column: string;
  repos?: string[];
  started?: boolean;
  ranAt?: string;
}

export const FIXED_LABELS: Record<string, string> = {
  backlog: 'Backlog',
  ready: 'Ready',
  development: 'Development',
  review: 'Review',
  approved: 'Approved',
  done: 'Done',
};

/** A fixed column's label, or undefined; `in` or an index would also answer for "__proto__" and "toString". */
export const fixedLabel = (column: string): string | undefined => (Object.hasOwn(FIXED_LABELS, column) ? FIXED_LABELS[column] : undefined);

/** A column's label: its name when not blank, else its id. */
export const columnLabel = (c: ColumnRecord) => (typeof c.name === 'string' && c.name.trim() ? c.name : c.id);

/** The project's own columns (an empty list when it has none). */
export const customColumns = (p: Pick<ProjectRecord, 'columns'>): ColumnRecord[] => (Array.isArray(p.columns) ? p.columns : []);

/** What a column is labelled: fixed labels, a custom column's name, else the id itself. */
export function labelOf(p: Pick<ProjectRecord, 'columns'>, column: string): string {
  const fixed = fixedLabel(column);
  if (fixed) return fixed;
  const c = customColumns(p).find((x) => x.id === column);
  return c ? columnLabel(c) : column;
}

/**
 * The project's column ids in board order: Backlog, the columns after Backlog, Ready, Development, Review, the columns
 * after Review, Approved, the columns after Approved, and Done.
 */
export function columnOrder(p: Pick<ProjectRecord, 'columns'>): string[] {
  const own = customColumns(p);
  const after = (slot: string) => own.filter((c) => c.after === slot).map((c) => c.id);
  return ['backlog', ...after('backlog'), 'ready', 'development', 'review', ...after('review'), 'approved', ...after('approved'), 'done'];
}

/** Ready, or a column before Ready: its gate runs as an agent turn before the card has a worktree. */
export function slotGated(p: Pick<ProjectRecord, 'columns'>, column: string): boolean {
  if (column === 'ready') return true;
  return customColumns(p).some((c) => c.id === column && c.after === 'backlog');
}

/** The gate settings of a gated column: its gate value as stored (undefined when absent) and the action it runs. */
export function gateOf(p: ProjectRecord, column: string): { gate: string | undefined; runs: string | undefined } | null {
  if (column === 'ready') return { gate: p.readyGate, runs: p.readyGateRuns };
  if (column === 'approved') return { gate: p.approvedGate, runs: p.approvedGateRuns };
  const c = customColumns(p).find((x) => x.id === column);
  return c ? { gate: c.gate, runs: c.gateRuns } : null;
}

/** An action's kind; an action without one merges. */
export const kindOf = (a: ActionRecord) => (typeof a.kind === 'string' && a.kind ? a.kind : 'merge');

/** Why an action cannot run before Ready (as a gate or an arrival run), or null. */
export function beforeReadyProblem(action: ActionRecord, asGate: boolean): string | null {
  if (kindOf(action) !== 'prompt') return `${action.name} is a ${kindOf(action)}. Before Ready only a prompt that needs no worktree runs.`;
  if (action.needsWorktree !== false) return `${action.name} needs a worktree. Before Ready only a prompt that needs no worktree runs.`;
  if (asGate && action.answers === 'comments')
    return `${action.name} answers with comments. A gate before Ready needs a prompt that answers with decide.`;
  return null;
}

/**
 * Why a gate of kind "action" that runs `name` among `actions` cannot answer, or null. Before Ready it must fit as a
 * gate there; elsewhere a command must wait for its exit and a prompt that keeps a script must answer with comments.
 */
export function gateRule(name: string, actions: readonly ActionRecord[], beforeReady: boolean): string | null {
  if (!name) return 'This gate runs an action and names none.';
  const action = actions.find((a) => a.name === name);
  if (!action) return `This gate runs ${name}, and the project has no action of that name.`;
  if (beforeReady) return beforeReadyProblem(action, true);
  if (kindOf(action) === 'command' && !action.exits) return `${name} runs a line that never exits, so the move could never complete.`;
  if (kindOf(action) === 'prompt' && action.keepScript != null && action.answers !== 'comments')
    return `${name} keeps a script, and a script cannot call decide. Answer with review comments, or turn Keep as script off.`;
  return null;
}

/** Why the gate into a column cannot answer as configured, or null. Only an action gate can be faulty. */
export function gateProblem(p: ProjectRecord, column: string): string | null {
  const g = gateOf(p, column);
  if (!g || g.gate !== 'action') return null;
  return gateRule(g.runs ?? '', p.actions ?? [], slotGated(p, column));
}

/** Ready's gate may open on its own only when a column before Ready holds the cards back. */
export function readyGateProblem(gate: string | undefined, columns: ColumnRecord[]): string | null {
  if ((gate === 'none' || gate === 'action') && !columns.some((c) => c.after === 'backlog'))
    return `Ready's gate can only be ${gate} once the project has a column before Ready.`;
  return null;
}

/** The first column newly placed before Ready that holds a started card, as a refusal; else null. */
export function startedBeforeReady(old: ColumnRecord[], next: ColumnRecord[], cards: readonly CardLike[]): string | null {
  const wasBefore = new Set(old.filter((c) => c.after === 'backlog').map((c) => c.id));
  for (const c of next) {
    if (c.after !== 'backlog' || wasBefore.has(c.id)) continue;
    const started = cards.find((k) => k.column === c.id && (k.started || k.ranAt));
    if (started) return `${columnLabel(c)} holds ${started.title}, which has started. A card that started cannot sit before Ready.`;
  }
  return null;
}

// The column the Approved queue hands cards to, when its gate is an explicit user gate.
function stoppedQueue(columns: ColumnRecord[]): ColumnRecord | null {
  const first = columns.find((c) => c.after === 'approved');
  return first && first.gate === 'user' ? first : null;
}

/** Refuses a change that newly makes the Approved queue drain into an explicit user gate. */
export function approvedDrainProblem(old: ColumnRecord[], next: ColumnRecord[]): string | null {
  const now = stoppedQueue(next);
  if (!now || stoppedQueue(old)?.id === now.id) return null;
  const name = columnLabel(now);
  return `The Approved queue would drain into ${name}, and a user gate there has nobody in front of it to be the user. Gate ${name} on an action, or on nothing, first.`;
}
