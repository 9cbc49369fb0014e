/// The settings sheet's action editor: each action's problems and description, where it shows, the kind shelf, and
/// renames, copies and removals kept in step with the columns and gates that name the action. Pure: the view draws.
import { actionSlug, branchFault } from '../base/names';
import { gatesOf } from '../project/apply';
import type { ActionRecord, ColumnRecord, RepoRecord } from '../project/project';
import { kindOf } from '../project/rules';

/** An action as the sheet edits it: the record, its versions under the other kinds, and what it was copied from. */
export interface EditedAction {
  record: ActionRecord;
  shelf: Record<string, ActionRecord>;
  copiedFrom?: string;
}

/** The references to actions that the sheet holds outside the action list. */
export interface ActionRefs {
  columns: ColumnRecord[];
  reviewRuns?: string;
  readyGate?: string;
  readyGateRuns?: string;
  approvedGate?: string;
  approvedGateRuns?: string;
}

export const KINDS = ['merge', 'command', 'prompt'] as const;
export const NAME_PLACEHOLDER = 'Deploy to test';
export const NO_LABEL = 'No label. Name it, or delete the action.';
const NO_TEXT: Record<string, string> = {
  merge: 'No branch to merge into. Name one, or delete the action.',
  command: 'No line to run. Write one, or delete the action.',
  prompt: 'No prompt to send. Write one, or delete the action.',
};
export const PROJECT_MERGE_NEEDS_FROM = 'This action appears on the project row, which has no card branch. Name the source branch.';
export const BAD_PARAM = 'Parameter names must start with a letter or underscore. Use only letters, numbers, and underscores.';
export const namedTwice = (name: string) => `“${name}” is named twice. Two rows under one name are one parameter.`;
const QUEUE_NEEDS_EXIT = 'One at a time needs Wait for exit. A window has no end for the next run to wait on.';
export const SCRIPT_NEEDS_WORKTREE = 'Keep as script needs a worktree. A script cannot read the card the way a turn does.';
export const unfinished = (n: number) => (n === 1 ? '1 action is unfinished.' : `${n} actions are unfinished.`);
export const NOT_SHOWN = 'Not shown anywhere.';
const gatesRunTitle = (labels: string[], name: string) =>
  labels.length === 1
    ? `The gate into ${labels[0]} runs ${name}. Gate it on something else first.`
    : `The gates into ${labels.join(', ')} run ${name}. Gate them on something else first.`;

const str = (v: unknown) => (typeof v === 'string' ? v : '');
const PARAM_NAME = /^[A-Za-z_][A-Za-z0-9_]*$/;

/** The field that holds an action's own text: the branch of a merge, the line of a command, the prompt's text. */
export const textKey = (a: ActionRecord) => (kindOf(a) === 'command' ? 'command' : kindOf(a) === 'prompt' ? 'prompt' : 'merge');

/** The action's parameters as rows; a stored list of anything else is read as none. */
export function paramsOf(a: ActionRecord): { name: string; default?: string }[] {
  const list = Array.isArray(a.params) ? (a.params as unknown[]) : [];
  return list.map((p) => {
    const o = typeof p === 'object' && p !== null ? (p as Record<string, unknown>) : {};
    return typeof o.default === 'string' ? { name: str(o.name), default: o.default } : { name: str(o.name) };
  });
}

/** Where the action can show: "project", the board's columns, then ids that stored actions name and no column has. */
export function placesOf(columnIds: readonly string[], actions: readonly ActionRecord[]): string[] {
  const out = ['project', ...columnIds];
  for (const a of actions) for (const p of showInOf(a) ?? []) if (!out.includes(p)) out.push(p);
  return out;
}

/** The stored `showIn`, or undefined when there is none or it is not a list of texts. */
export const showInOf = (a: ActionRecord): string[] | undefined =>
  Array.isArray(a.showIn) ? a.showIn.filter((x): x is string => typeof x === 'string') : undefined;

/** The places an action shows in; without `showIn`, every column and not the project row. */
export function shownIn(a: ActionRecord, places: readonly string[]): string[] {
  const list = showInOf(a);
  return list ? places.filter((p) => list.includes(p)) : places.filter((p) => p !== 'project');
}

/** The closed row's "where": "nowhere", "all columns", or the places' labels. */
export function whereText(a: ActionRecord, places: readonly string[], columnIds: readonly string[], label: (id: string) => string): string {
  const at = shownIn(a, places);
  if (!at.length) return 'nowhere';
  if (at.length === columnIds.length && columnIds.every((c) => at.includes(c))) return 'all columns';
  return at.map((p) => (p === 'project' ? 'Project' : label(p))).join(' · ');
}

/** The branch texts of a merge that reach git; a blank one is left to the "no text" rule. */
function branchProblems(a: ActionRecord, onProject: boolean): string[] {
  const out: string[] = [];
  const check = (what: string, v: string) => {
    const why = v.trim() ? branchFault(v.trim()) : null;
    if (why) out.push(`${what} \`${v.trim()}\` cannot name a git branch: it ${why}.`);
  };
  check('Merges into', str(a.merge));
  if (onProject) check('Source branch', str(a.from));
  return out;
}

/** Every problem of an action, in the order the editor lists them. */
export function actionProblems(a: ActionRecord, places: readonly string[]): string[] {
  const out: string[] = [];
  const kind = kindOf(a);
  if (!str(a.name).trim()) out.push(NO_LABEL);
  if (!str(a[textKey(a)]).trim()) out.push(NO_TEXT[kind] ?? NO_TEXT.merge!);
  const onProject = shownIn(a, places).includes('project');
  if (kind === 'merge' && onProject && !str(a.from).trim()) out.push(PROJECT_MERGE_NEEDS_FROM);
  if (kind === 'merge') out.push(...branchProblems(a, onProject));
  const names = paramsOf(a).map((p) => p.name.trim());
  if (names.some((n) => !PARAM_NAME.test(n))) out.push(BAD_PARAM);
  const twice = names.find((n, i) => PARAM_NAME.test(n) && names.indexOf(n) !== i);
  if (twice) out.push(namedTwice(twice));
  if (kind === 'command' && a.queue && !a.exits) out.push(QUEUE_NEEDS_EXIT);
  if (kind === 'prompt' && a.keepScript != null && a.keepScript !== false && a.needsWorktree === false) out.push(SCRIPT_NEEDS_WORKTREE);
  return out;
}

/** The footer's count of unfinished actions, or null when every action is complete. */
export function unfinishedText(actions: readonly ActionRecord[], places: readonly string[]): string | null {
  const n = actions.filter((a) => actionProblems(a, places).length > 0).length;
  return n ? unfinished(n) : null;
}

/** What an action will do, in the words the editor shows under its head. */
export function describe(a: ActionRecord, places: readonly string[]): string {
  const kind = kindOf(a);
  const names = paramsOf(a)
    .map((p) => p.name.trim())
    .filter(Boolean);
  const asks = names.length ? ` Pressing it asks for ${names.join(', ')} first.` : '';
  if (kind === 'command') {
    const repo = str(a.repo);
    const where = repo ? `the card's ${repo} worktree` : `the card's worktree`;
    const tail = a.exits ? ' Morvex waits for it and records what it exited with.' : ' in a tmux window of its own.';
    return a.exits
      ? `Runs in ${where}, with a port no other card holds.${tail}${asks}`
      : `Runs in ${where}, with a port no other card holds,${tail}${asks}`;
  }
  if (kind === 'prompt')
    return `One headless turn in the worktree. It can leave review comments on the card, unsent, beside the ones you wrote.${asks}`;
  let text = `Merges the card's branch into ${str(a.merge).trim() || 'the branch you name'} without approving the card, changing its base branch, or moving it.`;
  if (shownIn(a, places).includes('project')) text += ` On the project's row it merges ${str(a.from).trim() || 'a branch you name'}.`;
  if (str(a.check).trim()) text += ` It pushes only once ${str(a.check).trim()} passes.`;
  if (a.askOnConflict) text += ' A conflict goes to an agent on its own.';
  return text;
}

/** A copy's second line. */
export function copyLine(e: EditedAction, columnIds: readonly string[], places: readonly string[]): string | null {
  if (e.copiedFrom === undefined) return null;
  if (kindOf(e.record) !== 'merge') return `copied from ${e.copiedFrom} · starts with no run history`;
  const inColumn = shownIn(e.record, places).some((p) => columnIds.includes(p));
  const slug = actionSlug(str(e.record.name));
  return `copied from ${e.copiedFrom} · new worktree ${inColumn ? `work/_actions/${slug}/` : `work/_project/${slug}/`}`;
}

/** A fresh record of a kind with an empty text. */
const fresh = (kind: string, name: string, showIn: string[] | undefined): ActionRecord => {
  const r: ActionRecord = { kind, name, [kind === 'command' ? 'command' : kind === 'prompt' ? 'prompt' : 'merge']: '' };
  if (showIn) r.showIn = showIn;
  return r;
};

/** Switches the kind: the current version goes on the shelf, the shelved one (or a new one) comes back with the name and places. */
export function switchKind(e: EditedAction, kind: string): EditedAction {
  const now = kindOf(e.record);
  if (now === kind) return e;
  const shelf = { ...e.shelf, [now]: e.record };
  const name = str(e.record.name);
  const showIn = showInOf(e.record);
  const back = e.shelf[kind];
  let record: ActionRecord;
  if (back) {
    record = { ...back, name };
    if (showIn) record.showIn = showIn;
    else delete record.showIn;
  } else record = fresh(kind, name, showIn);
  const { [kind]: _taken, ...rest } = shelf;
  return { ...e, record, shelf: rest };
}

/** Every reference to `from` made to name `to`; an empty `to` clears them. */
export function renameRefs(refs: ActionRefs, from: string, to: string): ActionRefs {
  if (!from || from === to) return refs;
  const swap = (v: string | undefined) => (v === from ? (to ? to : undefined) : v);
  const columns = refs.columns.map((c) => {
    const next = { ...c };
    if (c.runs === from) setOrDrop(next, 'runs', swap(c.runs));
    if (c.gateRuns === from) setOrDrop(next, 'gateRuns', swap(c.gateRuns));
    return next;
  });
  return {
    ...refs,
    columns,
    reviewRuns: swap(refs.reviewRuns),
    readyGateRuns: swap(refs.readyGateRuns),
    approvedGateRuns: swap(refs.approvedGateRuns),
  };
}

function setOrDrop(o: Record<string, unknown>, key: string, value: unknown): void {
  if (value === undefined) delete o[key];
  else o[key] = value;
}

/** The name of a copy: "<name> copy", else "<name> copy 2", "copy 3" …; an empty name stays empty. */
export function copyName(name: string, taken: readonly string[]): string {
  if (!name.trim()) return '';
  const first = `${name} copy`;
  if (!taken.includes(first)) return first;
  for (let n = 2; ; n++) if (!taken.includes(`${name} copy ${n}`)) return `${name} copy ${n}`;
}

/** The list with a copy of action `at` right after it; the copy's index is `at + 1`. */
export function copyAction(list: readonly EditedAction[], at: number): EditedAction[] {
  const e = list[at]!;
  const original = str(e.record.name);
  const name = copyName(
    original,
    list.map((x) => str(x.record.name)),
  );
  const copy: EditedAction = { record: { ...structuredClone(e.record), name }, shelf: structuredClone(e.shelf), copiedFrom: original };
  return [...list.slice(0, at + 1), copy, ...list.slice(at + 1)];
}

/** Why the action cannot be removed (a gate runs it), or null. */
export function removeBlock(name: string, refs: ActionRefs): string | null {
  if (!name) return null;
  const labels = [
    ...new Set(
      gatesOf({ id: '', name: '', repos: [], ...refs })
        .filter((g) => g.gate === 'action' && g.runs === name)
        .map((g) => g.label),
    ),
  ];
  return labels.length ? gatesRunTitle(labels, name) : null;
}

/** References after removing the action: column runs and the review run that named it are cleared. */
export function removeRefs(refs: ActionRefs, name: string): ActionRefs {
  if (!name) return refs;
  return {
    ...refs,
    columns: refs.columns.map((c) => {
      if (c.runs !== name) return c;
      const { runs: _gone, ...rest } = c;
      return rest as ColumnRecord;
    }),
    reviewRuns: refs.reviewRuns === name ? undefined : refs.reviewRuns,
  };
}

/** A press on a place pill: adds or removes it; an action without `showIn` starts from every column. */
export function togglePlace(a: ActionRecord, place: string, places: readonly string[]): ActionRecord {
  const at = shownIn(a, places);
  const next = at.includes(place) ? at.filter((p) => p !== place) : [...at, place];
  return { ...a, showIn: places.filter((p) => next.includes(p)) };
}

/** A column added on the Columns tab joins every action whose `showIn` names a place other than the project. */
export function addColumnToActions(list: readonly EditedAction[], column: string): EditedAction[] {
  return list.map((e) => {
    const s = showInOf(e.record);
    if (!s || !s.some((p) => p !== 'project') || s.includes(column)) return e;
    return { ...e, record: { ...e.record, showIn: [...s, column] } };
  });
}

/** The writable repos in project order. */
export const writableRepos = (repos: readonly RepoRecord[]) => repos.filter((r) => r.readOnly !== true);

/** A merge-order pill press: takes the repo out, or puts it back last; every writable repo in order stores no list. */
export function toggleMergeRepo(a: ActionRecord, repo: string, repos: readonly RepoRecord[]): ActionRecord {
  const all = writableRepos(repos).map((r) => r.name);
  const now = Array.isArray(a.repos) ? (a.repos as string[]) : all;
  const next = now.includes(repo) ? now.filter((r) => r !== repo) : [...now, repo];
  const out = { ...a };
  if (next.length === all.length && next.every((r, i) => r === all[i])) delete out.repos;
  else out.repos = next;
  return out;
}

/** The action as Save writes it: texts trimmed, empty optional texts dropped, `showIn` only when it narrows. */
export function tidyAction(a: ActionRecord, places: readonly string[], columnIds: readonly string[]): ActionRecord {
  const out: ActionRecord = { ...a, name: str(a.name).trim() };
  const key = textKey(a);
  out[key] = str(a[key]).trim();
  if (kindOf(a) === 'merge') {
    for (const k of ['from', 'check']) {
      const v = str(a[k]).trim();
      if (v) out[k] = v;
      else delete out[k];
    }
  }
  const params = paramsOf(a).map((p) => (p.default ? { name: p.name.trim(), default: p.default } : { name: p.name.trim() }));
  if (params.length) out.params = params;
  else delete out.params;
  if (showInOf(a)) {
    const at = shownIn(a, places);
    const everyColumn = at.length === columnIds.length && columnIds.every((c) => at.includes(c));
    if (everyColumn) delete out.showIn;
    else out.showIn = at;
  }
  return out;
}

/** The good parameter names the text never reads. */
export function unreadParams(a: ActionRecord): string[] {
  const text = str(a[textKey(a)]);
  return paramsOf(a)
    .map((p) => p.name.trim())
    .filter((n, i, all) => PARAM_NAME.test(n) && all.indexOf(n) === i)
    .filter((n) => !new RegExp(`\\$\\{?${n}\\b`).test(text));
}

/**
 * The saved action whose kept script and notes the edited one owns: the stored action of the same name. A new, copied or
 * renamed action owns none yet, since both are filed under the name.
 */
export function storedAction(stored: readonly ActionRecord[] | undefined, name: string): ActionRecord | null {
  const n = name.trim();
  return (n && stored?.find((a) => a.name === n)) || null;
}

/** The kept-script panel needs a saved prompt action, and the record lives in the board of the window's project. */
export const keptPanelShown = (stored: ActionRecord | null, inOpenProject: boolean) =>
  inOpenProject && stored !== null && kindOf(stored) === 'prompt';

/** The notes block: a saved action that shows somewhere other than only on the project row, where no run keeps notes. */
export const notesShown = (a: ActionRecord, stored: ActionRecord | null, places: readonly string[]) =>
  stored !== null && shownIn(a, places).some((p) => p !== 'project');
