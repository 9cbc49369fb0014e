/// The project applier's rules: an accepted project, repo, action or column proposal (its args already re-checked by
/// the tool's own checks) applied to the project record, or refused with one sentence. Pure: the caller probes git,
/// reads the record and the board, and saves.
import type { ActionRecord, ColumnRecord, ProjectRecord, RepoRecord } from './project';
import { columnId } from './project';
import { approvedDrainProblem, beforeReadyProblem, gateRule, readyGateProblem, startedBeforeReady, type CardLike } from './rules';
import { isObject } from '../base/objects';

/** What git said about a path: a usable repo with its top folder and default branch, or the problem. */
export type Probe = { ok: true; repo: string; base: string } | { ok: false; problem: string };

/** A proposal as the applier needs it. */
interface ProjectChange {
  tool: string;
  args: Record<string, unknown>;
}

const ALREADY_REGISTERED = 'That repo is already registered on this project.';
const nameTaken = (name: string) => `Another repo on this project is already called “${name}”.`;
const nowhereToWork = (repo: string) => `${repo} is the only repo cards can work in, so this would leave nowhere to file work.`;
const strandsCards = (repo: string) => `${repo} has worktrees on it. Take those cards to Done first.`;
const noRepo = (repo: string, names: string[]) => `This project has no repo called ${repo}. It has: ${names.join(', ')}`;
export const removedBeforeGit = (name: string) => `${name} was removed before git answered. Nothing changed.`;
const readyNeedsColumn = (gate: string) => `Ready's gate can only be ${gate} once the project has a column before Ready.`;
const gatesRun = (labels: string[], name: string) =>
  labels.length === 1
    ? `The gate into ${labels[0]} runs ${name}. Gate it on something else first.`
    : `The gates into ${labels.join(', ')} run ${name}. Gate them on something else first.`;

type Args = Record<string, unknown>;
const str = (v: unknown) => (typeof v === 'string' ? v : '');
const has = (a: Args, k: string) => Object.prototype.hasOwnProperty.call(a, k) && a[k] !== undefined;
const SLOTS = ['backlog', 'review', 'approved'];

/** A stored path as the tools compare it: "~" made the home folder, repeated separators and "." parts folded. */
export function comparablePath(path: string, home: string): string {
  let p = path.trim();
  if (home && (p === '~' || p.startsWith('~/'))) p = home + p.slice(1);
  const parts = p.split('/').filter((x) => x !== '' && x !== '.');
  return (p.startsWith('/') ? '/' : '') + parts.join('/');
}

/** The last non-empty segment of a path. */
const lastSegment = (path: string) => path.split('/').filter(Boolean).pop() ?? path;

/**
 * The new project record after the change, or a thrown sentence. `cards` are the board's cards in board order; `probe`
 * is git's answer for the path of an `add_repo` or an `update_repo` that repoints; `home` expands stored "~" paths.
 */
export function applyProjectChange(
  record: ProjectRecord,
  cards: readonly CardLike[],
  p: ProjectChange,
  probe: Probe | null = null,
  home = '',
): ProjectRecord {
  switch (p.tool) {
    case 'add_repo':
      return addRepo(record, p.args, probe, home);
    case 'update_repo':
      return updateRepo(record, p.args, probe, home);
    case 'remove_repo':
      return removeRepo(record, cards, str(p.args.repo));
  }
  const next = projectStep(record, p);
  const problem = startedBeforeReady(record.columns ?? [], next.columns ?? [], [...cards]);
  if (problem) throw new Error(problem);
  return next;
}

function projectStep(record: ProjectRecord, p: ProjectChange): ProjectRecord {
  switch (p.tool) {
    case 'update_project':
      return updateProject(record, isObject(p.args.fields) ? p.args.fields : {});
    case 'set_action':
      return setAction(record, (isObject(p.args.action) ? p.args.action : {}) as ActionRecord, position(p.args));
    case 'delete_action':
      return deleteAction(record, str(p.args.name));
    case 'set_column':
      return setColumn(record, (isObject(p.args.column) ? p.args.column : {}) as ColumnRecord, position(p.args));
    case 'delete_column':
      return deleteColumn(record, str(p.args.id));
    default:
      throw new Error(`Morvex does not know the tool ${p.tool}. Nothing changed.`);
  }
}

const position = (a: Args): number | null => (typeof a.position === 'number' && Number.isInteger(a.position) ? a.position : null);

/** The record with `key` set, or removed when `value` is undefined. */
function withKey<T extends object>(record: T, key: string, value: unknown): T {
  const out = { ...record } as Record<string, unknown>;
  if (value === undefined) delete out[key];
  else out[key] = value;
  return out as T;
}

// ---- Repos ----

function probed(probe: Probe | null): { repo: string; base: string } {
  if (!probe) throw new Error('git was not asked about the path. Nothing changed.');
  if (!probe.ok) throw new Error(probe.problem);
  return probe;
}

function registeredAt(repos: readonly RepoRecord[], path: string, home: string, except?: string): boolean {
  return repos.some((r) => r.name !== except && typeof r.path === 'string' && comparablePath(r.path, home) === path);
}

function addRepo(record: ProjectRecord, a: Args, probe: Probe | null, home: string): ProjectRecord {
  const found = probed(probe);
  const repos = record.repos ?? [];
  // A folder inside a registered repo probes to that repo's top: two names for one repo would be two worktrees of one branch.
  if (registeredAt(repos, found.repo, home)) throw new Error(ALREADY_REGISTERED);
  const name = str(a.name) || lastSegment(found.repo);
  if (repos.some((r) => r.name === name)) throw new Error(nameTaken(name));
  return { ...record, repos: [...repos, { name, path: found.repo, defaultBranch: found.base }] };
}

function updateRepo(record: ProjectRecord, a: Args, probe: Probe | null, home: string): ProjectRecord {
  const name = str(a.repo);
  const f = isObject(a.fields) ? a.fields : {};
  const repos = record.repos ?? [];
  const at = repos.findIndex((r) => r.name === name);
  if (at < 0)
    throw new Error(
      noRepo(
        name,
        repos.map((r) => r.name),
      ),
    );
  let repo: RepoRecord = { ...repos[at]! };
  if (has(f, 'path')) {
    const found = probed(probe);
    if (registeredAt(repos, found.repo, home, name)) throw new Error(ALREADY_REGISTERED);
    repo = { ...repo, path: found.repo, defaultBranch: found.base };
  }
  if (str(f.defaultBranch)) repo.defaultBranch = str(f.defaultBranch);
  for (const key of ['setup', 'readOnly', 'displayName']) {
    if (has(f, key)) repo = withKey(repo, key, f[key] === '' || f[key] === false ? undefined : f[key]);
  }
  const rest = repos.filter((_, i) => i !== at);
  const n = position(a);
  rest.splice(n !== null ? n - 1 : at, 0, repo);
  if (!rest.some((r) => r.readOnly !== true)) throw new Error(nowhereToWork(name));
  return { ...record, repos: rest };
}

function removeRepo(record: ProjectRecord, cards: readonly CardLike[], name: string): ProjectRecord {
  if (cards.some((c) => c.started && (c.repos ?? []).includes(name))) throw new Error(strandsCards(name));
  const repos = (record.repos ?? []).filter((r) => r.name !== name);
  if (!repos.some((r) => r.readOnly !== true)) throw new Error(nowhereToWork(name));
  return { ...record, repos };
}

// ---- The project's own settings ----

const EMPTY_REMOVES = ['ticketBranch', 'ticketUrl', 'assistantInstructions', 'taskInstructions', 'reviewRuns', 'approvedGateRuns', 'readyGateRuns'];

function updateProject(record: ProjectRecord, f: Args): ProjectRecord {
  if (has(f, 'readyGate')) {
    const gate = str(f.readyGate);
    if (readyGateProblem(gate, record.columns ?? [])) throw new Error(readyNeedsColumn(gate));
  }
  let next: ProjectRecord = { ...record };
  if (str(f.name)) next.name = str(f.name);
  for (const key of EMPTY_REMOVES) if (has(f, key)) next = withKey(next, key, str(f[key]) || undefined);
  if (isObject(f.ticketBranches)) {
    const map: Record<string, string> = { ...(isObject(record.ticketBranches) ? record.ticketBranches : {}) };
    for (const [key, branch] of Object.entries(f.ticketBranches)) {
      if (str(branch)) map[key] = str(branch);
      else delete map[key];
    }
    next = withKey(next, 'ticketBranches', Object.keys(map).length ? map : undefined);
  }
  if (has(f, 'assistantAllow'))
    next = withKey(next, 'assistantAllow', Array.isArray(f.assistantAllow) && f.assistantAllow.length ? f.assistantAllow : undefined);
  for (const key of ['approvedGate', 'readyGate']) if (has(f, key)) next = withKey(next, key, f[key]);
  const runs = str(f.reviewRuns);
  if (Array.isArray(record.actions) && runs && runs !== record.reviewRuns) {
    next.actions = record.actions.map((x) =>
      x.name === runs && Array.isArray(x.showIn) && !x.showIn.includes('review') ? { ...x, showIn: [...x.showIn, 'review'] } : x,
    );
  }
  return next;
}

// ---- Actions ----

/** The gates as stored: each with its label, kind, action and whether it stands before Ready. */
export function gatesOf(record: ProjectRecord): { label: string; gate: string; runs: string; beforeReady: boolean; column?: string }[] {
  return [
    { label: 'Ready', gate: str(record.readyGate), runs: str(record.readyGateRuns), beforeReady: true },
    { label: 'Approved', gate: str(record.approvedGate), runs: str(record.approvedGateRuns), beforeReady: false },
    ...(record.columns ?? []).map((c) => ({
      label: str(c.name).trim() || c.id,
      gate: str(c.gate),
      runs: str(c.gateRuns),
      beforeReady: c.after === 'backlog',
      column: c.id,
    })),
  ];
}

function setAction(record: ProjectRecord, action: ActionRecord, at: number | null): ProjectRecord {
  const name = str(action.name);
  const stored = record.actions ?? [];
  const i = stored.findIndex((x) => x.name === name);
  const list = stored.filter((_, k) => k !== i);
  list.splice(at !== null ? at - 1 : i >= 0 ? i : list.length, 0, action);
  const gates = gatesOf(record).filter((g) => g.gate === 'action' && g.runs === name);
  for (const g of gates) {
    if (g.label === 'Ready') continue;
    const problem = gateRule(name, list, false);
    if (problem) throw new Error(problem);
  }
  const columns = record.columns ?? [];
  const gatesBefore = gates.some((g) => g.beforeReady);
  if (gatesBefore || columns.some((c) => c.after === 'backlog' && c.runs === name)) {
    const problem = beforeReadyProblem(action, gatesBefore);
    if (problem) throw new Error(problem);
  }
  let added = action;
  if (i < 0 && Array.isArray(action.showIn)) {
    const places = [...(record.reviewRuns === name ? ['review'] : []), ...columns.filter((c) => c.runs === name).map((c) => c.id)];
    const missing = places.filter((x) => !action.showIn!.includes(x));
    if (missing.length) added = { ...action, showIn: [...action.showIn, ...missing] };
    list[list.indexOf(action)] = added;
  }
  return { ...record, actions: list };
}

function deleteAction(record: ProjectRecord, name: string): ProjectRecord {
  const labels = [
    ...new Set(
      gatesOf(record)
        .filter((g) => g.gate === 'action' && g.runs === name)
        .map((g) => g.label),
    ),
  ];
  if (labels.length) throw new Error(gatesRun(labels, name));
  let next = withKey(
    record,
    'actions',
    (record.actions ?? []).filter((x) => x.name !== name),
  );
  if (!next.actions?.length) next = withKey(next, 'actions', undefined);
  if (record.columns) next.columns = record.columns.map((c) => (c.runs === name ? withKey(c, 'runs', undefined) : c));
  if (record.reviewRuns === name) next = withKey(next, 'reviewRuns', undefined);
  return next;
}

// ---- Columns ----

/** The columns grouped slot by slot (backlog, review, approved), each slot in its order; other slots keep theirs last. */
export function bySlot(columns: ColumnRecord[]): ColumnRecord[] {
  return [...SLOTS.flatMap((s) => columns.filter((c) => c.after === s)), ...columns.filter((c) => !SLOTS.includes(c.after))];
}

function setColumn(record: ProjectRecord, given: ColumnRecord, at: number | null): ProjectRecord {
  const stored = record.columns ?? [];
  const old = given.id ? stored.find((c) => c.id === given.id) : undefined;
  const { id: _none, ...rest } = given;
  const column: ColumnRecord = given.id
    ? given
    : {
        id: columnId(
          str(given.name),
          stored.map((c) => c.id),
        ),
        ...rest,
      };
  const slot = stored.filter((c) => c.after === column.after);
  const was = slot.findIndex((c) => c.id === column.id);
  const inSlot = slot.filter((c) => c.id !== column.id);
  inSlot.splice(at !== null ? at - 1 : was >= 0 ? was : inSlot.length, 0, column);
  const columns = bySlot([...stored.filter((c) => c.after !== column.after && c.id !== column.id), ...inSlot]);
  columnChecks(record, stored, columns);
  if (column.after === 'backlog') {
    const runs = (record.actions ?? []).find((x) => x.name === column.runs);
    const problem =
      (runs && beforeReadyProblem(runs, false)) || (column.gate === 'action' ? gateRule(str(column.gateRuns), record.actions ?? [], true) : null);
    if (problem) throw new Error(problem);
  }
  let actions = record.actions;
  if (actions) {
    const lacks = (x: ActionRecord) => Array.isArray(x.showIn) && !x.showIn.includes(column.id);
    actions = actions.map((x) => {
      const newRun = column.runs !== undefined && x.name === column.runs && column.runs !== old?.runs;
      const shownInColumns = !old && Array.isArray(x.showIn) && x.showIn.some((s) => s !== 'project');
      return (newRun || shownInColumns) && lacks(x) ? { ...x, showIn: [...x.showIn!, column.id] } : x;
    });
  }
  return withKey({ ...record, columns }, 'actions', actions);
}

function deleteColumn(record: ProjectRecord, id: string): ProjectRecord {
  const stored = record.columns ?? [];
  const columns = stored.filter((c) => c.id !== id);
  columnChecks(record, stored, columns);
  return withKey(record, 'columns', columns.length ? columns : undefined);
}

/** The Approved queue's rule, then Ready's gate against the new columns. */
function columnChecks(record: ProjectRecord, before: ColumnRecord[], after: ColumnRecord[]): void {
  const drain = approvedDrainProblem(before, after);
  if (drain) throw new Error(drain);
  const ready = readyGateProblem(record.readyGate, after);
  if (ready) throw new Error(`${ready} Set Ready's gate to user first.`);
}
