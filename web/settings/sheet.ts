/// The project settings sheet's rules: the working copy taken from `project.json`, each tab's problems and hints, column
/// moves and gate choices, and the record Save writes, merged with what changed on disk while the sheet was open.
import { branchFault, ticketBranchName, ticketLink } from '../base/names';
import { actionProblems, addColumnToActions, placesOf, showInOf, tidyAction, unfinished, type ActionRefs, type EditedAction } from './actionEditor';
import { bySlot } from '../project/apply';
import { originProblem } from '../project/repoGit';
import {
  columnId,
  fieldsProblem,
  type ActionRecord,
  type ColumnRecord,
  type FieldRecord,
  type ProjectRecord,
  type RepoRecord,
} from '../project/project';
import { beforeReadyProblem, columnLabel, columnOrder, FIXED_LABELS, gateRule, kindOf, startedBeforeReady, type CardLike } from '../project/rules';
import { isObject } from '../base/objects';
import { plural } from '../base/plural';

/** The sheet's working copy of a project. */
export interface Working extends ActionRefs {
  name: string;
  repos: RepoRecord[];
  ticketBranch: string;
  ticketBranches: string;
  ticketUrl: string;
  assistantInstructions: string;
  taskInstructions: string;
  trustScripts: boolean;
  assistantAllow: string;
  actions: EditedAction[];
  fields: FieldRecord[];
  env: string;
}

export const TABS = ['Project', 'Repos', 'Columns', 'Fields', 'Actions', 'Agent', 'Notes'] as const;
export type Tab = (typeof TABS)[number];

export const SHEET_TITLE = 'Project configuration';
export const SAMPLE_TICKET = 'MVX-418';
const SAMPLE_FEATURE = 'Product import';

export const NEEDS_NAME = 'The project needs a name.';
export const PATTERN_BROKEN = 'The ticket branch pattern is broken.';
export const MAPPED_BROKEN = 'A mapped ticket is broken.';
export const LINK_BROKEN = 'The ticket link pattern is broken.';
const NEEDS_REPO = 'The project needs a repo.';
const ALL_READ_ONLY = 'Every repo is read only. A card would have nowhere to work.';
const COLUMN_NO_LABEL = 'A column is missing its label.';
const QUEUE_INTO_USER = 'The Approved queue drains into a column gated by user.';
const READY_NO_COLUMN = "Ready's gate has no column before it.";
const STARTED_BEFORE_READY = 'A card that started would sit before Ready.';
export const UNFIT_BEFORE_READY = 'An action before Ready cannot run on a card that never started.';
export const BAD_ENV = 'A variable is not NAME=value.';

export const PATTERN_NEEDS_TOKEN = 'The pattern has to contain {ticket} or {feature}, or every card would name the same branch.';
const LINK_NEEDS_TICKET = 'The pattern has to contain {ticket}, or every ticket would open the same page.';
const notKeyBranch = (line: string) => `“${line}” is not KEY=branch, so it maps nothing.`;
const hasSpace = (branch: string) => `“${branch}” has a space in it, and a branch name cannot.`;
const mappedTwice = (key: string) => `${key} is mapped twice. Keep one line for it.`;
const notNameValue = (line: string) => `“${line}” is not NAME=value, so it would set nothing.`;
const cardsIn = (n: number, name: string) =>
  n === 1 ? `1 card is in ${name}. Move it out first.` : `${n} cards are in ${name}. Move them out first.`;
const repoHasWorktrees = (repo: string) => `${repo} has worktrees on it. Take those cards to Done first.`;
export const COLUMN_NEEDS_LABEL = 'A column needs a label to draw a header with.';
const gatedByUser = (name: string) => `${name} is gated by user, and the Approved queue drains into it. Gate it on an action, or on nothing.`;
const UNFIT_LIST = 'An action before Ready cannot run on a card that never started. The row says which one.';
export const ALREADY_REGISTERED = 'Already registered on this project.';
export const repoNameTaken = (name: string) => `Another repo is already called “${name}”.`;
export const keyChangedOnDisk = (key: string) =>
  `${key} changed in project.json while the sheet was open. Nothing was saved. Close the sheet and open it again to edit the new ${key}.`;

const str = (v: unknown) => (typeof v === 'string' ? v : '');
const list = <T>(v: unknown): T[] => (Array.isArray(v) ? (v.filter(isObject) as T[]) : []);
const SLOTS = ['backlog', 'review', 'approved'] as const;

/** A stored action as the editor reads it: a `showIn` that is not a list of texts edits as none. */
function editable(a: ActionRecord): ActionRecord {
  const out = { ...a, name: str(a.name) };
  if (a.showIn !== undefined) {
    const s = showInOf(a);
    if (s && Array.isArray(a.showIn) && a.showIn.every((x) => typeof x === 'string')) out.showIn = s;
    else delete out.showIn;
  }
  return out;
}

/** The working copy of a record; keys of the wrong type edit as their default. */
export function workingOf(p: ProjectRecord): Working {
  const map = (v: unknown) =>
    isObject(v)
      ? Object.entries(v)
          .map(([k, x]) => `${k}=${typeof x === 'string' ? x : JSON.stringify(x)}`)
          .join('\n')
      : '';
  const allow = Array.isArray(p.assistantAllow) ? p.assistantAllow.filter((x): x is string => typeof x === 'string') : [];
  const columns = list<ColumnRecord>(p.columns).filter((c) => typeof c.id === 'string' && (SLOTS as readonly string[]).includes(c.after));
  return {
    name: str(p.name),
    repos: list<RepoRecord>(p.repos).map((r) => ({ ...r, name: str(r.name), path: str(r.path) })),
    ticketBranch: str(p.ticketBranch),
    ticketBranches: map(p.ticketBranches),
    ticketUrl: str(p.ticketUrl),
    assistantInstructions: str(p.assistantInstructions),
    taskInstructions: str(p.taskInstructions),
    trustScripts: p.trustScripts === true,
    assistantAllow: allow.join('\n'),
    actions: list<ActionRecord>(p.actions).map((a) => ({ record: editable(a), shelf: {} })),
    columns: bySlot(columns),
    fields: list<FieldRecord>(p.fields).map((f) => ({ ...f, name: str(f.name) })),
    env: map(p.env),
    reviewRuns: typeof p.reviewRuns === 'string' ? p.reviewRuns : undefined,
    readyGate: typeof p.readyGate === 'string' ? p.readyGate : undefined,
    readyGateRuns: typeof p.readyGateRuns === 'string' ? p.readyGateRuns : undefined,
    approvedGate: typeof p.approvedGate === 'string' ? p.approvedGate : undefined,
    approvedGateRuns: typeof p.approvedGateRuns === 'string' ? p.approvedGateRuns : undefined,
  };
}

/** The working copy opened with patterns to allow: the stored ones, then each new one not already stored. */
export function withAllowed(w: Working, add: readonly string[]): Working {
  const have = w.assistantAllow
    .split('\n')
    .map((l) => l.trim())
    .filter(Boolean);
  const more = add.filter((p, i) => p.trim() && !have.includes(p) && add.indexOf(p) === i);
  return more.length ? { ...w, assistantAllow: [...have, ...more].join('\n') } : w;
}

// ---- Project tab ----

const hasTicket = (t: string) => /\{(?:ticket|key)\}/.test(t);
const hasFeature = (t: string) => t.includes('{feature}');

/** The ticket branch pattern's problem: a missing token, or the branch it makes being one git refuses. */
export function patternProblem(pattern: string): string | null {
  const t = pattern.trim();
  if (!t) return null;
  if (!hasTicket(t) && !hasFeature(t)) return PATTERN_NEEDS_TOKEN;
  // The tokens filled by a plain word: what is left is the person's own text, and it reaches git.
  const filled = t.replace(/\{(?:ticket|key)\}/g, 'x').replace(/\{feature\}/g, 'x');
  const why = branchFault(filled);
  return why ? `The ticket branch \`${t}\` cannot name a git branch: it ${why}.` : null;
}

/** The sample labels the pattern uses and the branch it makes for them, or null for an empty or broken pattern. */
export function patternPreview(pattern: string): { labels: string; branch: string } | null {
  const t = pattern.trim();
  if (!t || patternProblem(t)) return null;
  const labels = [...(hasFeature(t) ? [SAMPLE_FEATURE] : []), ...(hasTicket(t) ? [SAMPLE_TICKET] : [])].join(' · ');
  try {
    const branch = ticketBranchName({ ticketBranch: t }, { ticket: SAMPLE_TICKET, feature: SAMPLE_FEATURE });
    return branch ? { labels, branch } : null;
  } catch {
    return null;
  }
}

/** The override lines as pairs, or the first sentence that refuses them. */
export function parseOverrides(text: string): { map: Record<string, string> } | { problem: string } {
  const map: Record<string, string> = {};
  for (const raw of text.split('\n')) {
    const line = raw.trim();
    if (!line) continue;
    const eq = line.indexOf('=');
    const key = eq < 0 ? '' : line.slice(0, eq).trim();
    const branch = eq < 0 ? '' : line.slice(eq + 1).trim();
    if (!key || !branch) return { problem: notKeyBranch(line) };
    if (/\s/.test(branch)) return { problem: hasSpace(branch) };
    if (Object.hasOwn(map, key)) return { problem: mappedTwice(key) };
    const why = branchFault(branch);
    if (why) return { problem: `The ticket branch \`${branch}\` cannot name a git branch: it ${why}.` };
    map[key] = branch;
  }
  return { map };
}

/** The ticket link pattern's problem, or null. */
export const linkProblem = (pattern: string) => (pattern.trim() && !hasTicket(pattern) ? LINK_NEEDS_TICKET : null);

/** The sample key's address under a good pattern, or null. */
export const linkPreview = (pattern: string) => (pattern.trim() && !linkProblem(pattern) ? ticketLink(pattern.trim(), SAMPLE_TICKET) : null);

// ---- Environment ----

/** The env lines as pairs, or the first bad line's sentence. */
export function parseEnv(text: string): { env: Record<string, string> } | { problem: string } {
  const env: Record<string, string> = {};
  for (const raw of text.split('\n')) {
    const line = raw.trim();
    if (!line) continue;
    const eq = line.indexOf('=');
    const name = eq < 0 ? '' : line.slice(0, eq).trim();
    if (!/^[A-Za-z_][A-Za-z0-9_]*$/.test(name)) return { problem: notNameValue(line) };
    env[name] = line.slice(eq + 1).trim();
  }
  return { env };
}

// ---- Columns ----

/** The board's column ids in order for the working copy. */
export const boardColumns = (w: Pick<Working, 'columns'>) => columnOrder({ columns: w.columns });

/** The label of a column id in the working copy. */
export function placeLabel(w: Pick<Working, 'columns'>, id: string): string {
  if (id === 'review') return 'Review';
  const fixed = FIXED_LABELS[id];
  if (fixed) return fixed;
  const c = w.columns.find((x) => x.id === id);
  return c ? columnLabel(c) : id;
}

/** A column moved one step: within its slot, or past the slot's end into the next slot. */
export function moveColumn(columns: readonly ColumnRecord[], index: number, step: -1 | 1): ColumnRecord[] {
  const all = bySlot([...columns]);
  const c = all[index];
  if (!c) return all;
  const slot = all.filter((x) => x.after === c.after);
  const at = slot.indexOf(c);
  const s = SLOTS.indexOf(c.after as (typeof SLOTS)[number]);
  const rest = all.filter((x) => x !== c);
  if ((step < 0 && at === 0) || (step > 0 && at === slot.length - 1)) {
    const to = SLOTS[s + step];
    if (!to) return all;
    const moved = { ...c, after: to };
    const inTo = rest.filter((x) => x.after === to);
    const anchor = step < 0 ? inTo[inTo.length - 1] : inTo[0];
    if (!anchor) {
      const i = rest.findIndex((x) => SLOTS.indexOf(x.after as (typeof SLOTS)[number]) > SLOTS.indexOf(to));
      rest.splice(i < 0 ? rest.length : i, 0, moved);
    } else rest.splice(rest.indexOf(anchor) + (step < 0 ? 1 : 0), 0, moved);
    return bySlot(rest);
  }
  const other = slot[at + step]!;
  const out = [...all];
  out[all.indexOf(other)] = c;
  out[index] = other;
  return out;
}

/** A dragged column dropped into `slot` at position `place` of that slot. */
export function dropColumn(columns: readonly ColumnRecord[], index: number, slot: string, place: number): ColumnRecord[] {
  const all = bySlot([...columns]);
  const c = all[index];
  if (!c) return all;
  const rest = all.filter((x) => x !== c);
  const inSlot = rest.filter((x) => x.after === slot);
  const moved = { ...c, after: slot };
  const anchor = inSlot[Math.max(0, Math.min(place, inSlot.length))];
  if (anchor) rest.splice(rest.indexOf(anchor), 0, moved);
  else rest.push(moved);
  return bySlot(rest);
}

/** A new unnamed column at the end of a slot; actions that narrowed their places gain it once it has an id. */
export function addColumn(w: Working, slot: string): Working {
  const columns = bySlot([...w.columns, { id: '', name: '', after: slot }]);
  return { ...w, columns };
}

/** "Add column…"'s hint for a slot. */
export function addColumnHint(w: Pick<Working, 'columns'>, slot: string): string {
  const empty = !w.columns.some((c) => c.after === slot);
  if (empty && slot !== 'backlog') return 'your columns go here';
  return slot === 'backlog' ? 'between Backlog and Ready' : slot === 'review' ? 'between Review and Approved' : 'between Approved and Done';
}

/** The remove button's refusal for a column that holds cards, or null. */
export function columnRemoveBlock(c: ColumnRecord, cards: readonly CardLike[]): string | null {
  const n = cards.filter((k) => k.column === c.id && c.id).length;
  return n ? cardsIn(n, str(c.name).trim() || c.id) : null;
}

/** Which gate a row edits: "ready", "approved", or a column's index. */
export type GateOwner = 'ready' | 'approved' | number;

/** The working copy after a gate choice: "user", "none", or an action's name. */
export function chooseGate(w: Working, owner: GateOwner, choice: string): Working {
  const gate = choice === 'user' ? 'user' : choice === 'none' ? 'none' : 'action';
  const runs = gate === 'action' ? choice : undefined;
  if (owner === 'ready') return { ...w, readyGate: gate, readyGateRuns: runs };
  if (owner === 'approved') return { ...w, approvedGate: gate, approvedGateRuns: runs };
  const columns = w.columns.map((c, i) => {
    if (i !== owner) return c;
    const { gate: _g, gateRuns: _r, ...rest } = c;
    const firstAfterApproved = w.columns.find((x) => x.after === 'approved') === c;
    if (gate === 'user' && firstAfterApproved) return rest as ColumnRecord;
    return { ...rest, gate, ...(runs ? { gateRuns: runs } : {}) } as ColumnRecord;
  });
  return { ...w, columns };
}

/** The working copy after a run choice ("" for nothing): the action joins the place's `showIn` when it narrows. */
export function chooseRun(w: Working, owner: 'review' | number, name: string): Working {
  let next: Working;
  let place: string;
  if (owner === 'review') {
    next = { ...w, reviewRuns: name || undefined };
    place = 'review';
  } else {
    const c = w.columns[owner]!;
    place = c.id;
    next = {
      ...w,
      columns: w.columns.map((x, i) => {
        if (i !== owner) return x;
        const { runs: _r, ...rest } = x;
        return (name ? { ...rest, runs: name } : rest) as ColumnRecord;
      }),
    };
  }
  if (!name || !place) return next;
  return {
    ...next,
    actions: next.actions.map((e) => {
      const s = showInOf(e.record);
      if (e.record.name !== name || !s || s.includes(place)) return e;
      return { ...e, record: { ...e.record, showIn: [...s, place] } };
    }),
  };
}

/** The ids columns get on Save: a column without one takes the id rule, unique against every other id. */
export function columnsWithIds(columns: readonly ColumnRecord[]): ColumnRecord[] {
  const out: ColumnRecord[] = [];
  for (const c of columns) {
    const name = str(c.name).trim();
    const id = c.id || columnId(name, [...columns.map((x) => x.id).filter(Boolean), ...out.map((x) => x.id)]);
    out.push({ ...c, id, name });
  }
  return out;
}

/** The action choices a gate or run picker offers. */
export function actionChoices(w: Working, beforeReady: boolean, asGate: boolean, current?: string): string[] {
  const records = w.actions.map((e) => e.record);
  const named = records.filter((a) => a.name.trim() && (!beforeReady || !beforeReadyProblem(a, asGate)));
  const out = named.map((a) => a.name);
  if (current && !out.includes(current)) out.push(current);
  return out;
}

/** A gate choice's note: "never exits", "prompt · review comments" or "prompt · decision". */
export function choiceNote(a: ActionRecord): string | null {
  if (kindOf(a) === 'command' && !a.exits) return 'never exits';
  if (kindOf(a) === 'prompt') return a.answers === 'comments' ? 'prompt · review comments' : 'prompt · decision';
  return null;
}

interface GateSpot {
  owner: GateOwner;
  gate: string | undefined;
  runs: string | undefined;
  beforeReady: boolean;
}

function gateSpots(w: Working): GateSpot[] {
  return [
    { owner: 'ready', gate: w.readyGate, runs: w.readyGateRuns, beforeReady: true },
    { owner: 'approved', gate: w.approvedGate, runs: w.approvedGateRuns, beforeReady: false },
    ...w.columns.map((c, i) => ({ owner: i as GateOwner, gate: c.gate, runs: c.gateRuns, beforeReady: c.after === 'backlog' })),
  ];
}

/** The hint under a gate, first that applies, or null. */
export function gateHint(w: Working, owner: GateOwner): string | null {
  const spot = gateSpots(w).find((s) => s.owner === owner);
  if (!spot) return null;
  const records = w.actions.map((e) => e.record);
  if (spot.gate === 'action') {
    const rule = gateRule(spot.runs ?? '', records, spot.beforeReady);
    if (rule) return `${rule} Every card stops at this column until it is fixed.`;
  }
  if (owner === 'ready' && readyRule(w)) return null;
  const firstAfter = w.columns.find((c) => c.after === 'approved');
  if (typeof owner === 'number' && w.columns[owner] === firstAfter && firstAfter?.gate === 'user')
    return 'The Approved queue drains into this column, and nobody is in front of the queue to be the person. Every card it merges would stop in Approved. Gate this column on an action, or on nothing.';
  if (spot.gate === 'none')
    return owner === 'approved'
      ? 'Auto-approve. A card finishing Review goes straight into the merge queue, and nobody reads the diff first.'
      : 'Nothing gates the way in. A card that is next in line comes in on its own, with nobody pressing anything.';
  if (spot.gate === 'action') {
    const a = records.find((x) => x.name === spot.runs);
    if (a && kindOf(a) === 'prompt') {
      if (owner === 'approved' && w.reviewRuns === a.name && !a.answers)
        return `${a.name} answers with decide, so a review that files nothing refuses this gate. Set its answers to comments.`;
      if (a.answers === 'comments')
        return "That turn answers by what it files. Filing nothing lets the card in. Filing a comment refuses the move, and the turn can send its comments to the card's agent as a round.";
      return 'That turn has to call decide with a yes or a no and a reason. A turn that never answers refuses the move, and the reason lands on the card.';
    }
  }
  return null;
}

/** The hint under a run picker, or null. */
export function runHint(w: Working, owner: 'review' | number): string | null {
  const name = owner === 'review' ? w.reviewRuns : w.columns[owner]?.runs;
  if (!name) return null;
  const a = w.actions.find((e) => e.record.name === name)?.record;
  if (!a) return `This project has no action called “${name}”, so nothing runs. Pick one, or add it back on the Actions tab.`;
  if (owner !== 'review' && w.columns[owner]?.after === 'backlog') {
    const p = beforeReadyProblem(a, false);
    if (p) return `${p} Pick another action, or change this one on the Actions tab.`;
  }
  return null;
}

function readyRule(w: Working): string | null {
  const gate = w.readyGate;
  if ((gate === 'none' || gate === 'action') && !w.columns.some((c) => c.after === 'backlog'))
    return `Ready's gate can only be ${gate} once the project has a column before Ready.`;
  return null;
}

/** An action that runs or gates before Ready and does not fit there. */
function unfitBeforeReady(w: Working): boolean {
  const records = w.actions.map((e) => e.record);
  const unfit = (name: string | undefined, asGate: boolean) => {
    const a = name ? records.find((x) => x.name === name) : undefined;
    return a ? beforeReadyProblem(a, asGate) !== null : false;
  };
  if (w.readyGate === 'action' && unfit(w.readyGateRuns, true)) return true;
  return w.columns.some((c) => c.after === 'backlog' && ((c.gate === 'action' && unfit(c.gateRuns, true)) || unfit(c.runs, false)));
}

/** The Columns tab's check of the whole list: the tab's problem and the sentence under the list, or null. */
export function columnsCheck(w: Working, stored: readonly ColumnRecord[], cards: readonly CardLike[]): { tab: string; text: string } | null {
  if (w.columns.some((c) => !str(c.name).trim())) return { tab: COLUMN_NO_LABEL, text: COLUMN_NEEDS_LABEL };
  const first = w.columns.find((c) => c.after === 'approved');
  if (first?.gate === 'user') return { tab: QUEUE_INTO_USER, text: gatedByUser(columnLabel(first)) };
  const ready = readyRule(w);
  if (ready) return { tab: READY_NO_COLUMN, text: `${ready} Add a column before Ready, or set Ready's gate to user.` };
  const started = startedBeforeReady([...stored], w.columns, [...cards]);
  if (started) return { tab: STARTED_BEFORE_READY, text: started };
  if (unfitBeforeReady(w)) return { tab: UNFIT_BEFORE_READY, text: UNFIT_LIST };
  return null;
}

// ---- Repos ----

/** Why a repo cannot be removed: started cards have worktrees on it. */
export function repoRemoveBlock(repo: string, cards: readonly CardLike[]): string | null {
  return cards.some((c) => c.started && (c.repos ?? []).includes(repo)) ? repoHasWorktrees(repo) : null;
}

/** The Repos tab's problem, or null. */
export function reposProblem(repos: readonly RepoRecord[]): string | null {
  if (!repos.length) return NEEDS_REPO;
  if (repos.every((r) => r.readOnly === true)) return ALL_READ_ONLY;
  for (const r of repos) {
    const problem = originProblem(str(r.origin));
    if (problem) return problem;
  }
  return null;
}

// ---- Tabs and Save ----

/** The places actions can show in, for the working copy. */
export const placesFor = (w: Working) =>
  placesOf(
    boardColumns({ columns: columnsWithIds(w.columns) }),
    w.actions.map((e) => e.record),
  );

/** Each tab's problem text ("" when none). */
export function tabProblems(w: Working, stored: readonly ColumnRecord[], cards: readonly CardLike[]): Record<Tab, string> {
  const project = !w.name.trim()
    ? NEEDS_NAME
    : patternProblem(w.ticketBranch)
      ? PATTERN_BROKEN
      : 'problem' in parseOverrides(w.ticketBranches)
        ? MAPPED_BROKEN
        : linkProblem(w.ticketUrl)
          ? LINK_BROKEN
          : '';
  const places = placesFor(w);
  const count = w.actions.filter((e) => actionProblems(e.record, places).length).length;
  const actions = count ? unfinished(count) : 'problem' in parseEnv(w.env) ? BAD_ENV : '';
  return {
    Project: project,
    Repos: reposProblem(w.repos) ?? '',
    Columns: columnsCheck(w, stored, cards)?.tab ?? '',
    Fields: fieldsProblem(w.fields) ?? '',
    Actions: actions,
    Agent: '',
    Notes: '',
  };
}

/** Whether Save is allowed: no tab has a problem. */
export const canSave = (problems: Record<Tab, string>) => TABS.every((t) => !problems[t]);

const saveBlockedText = (tab: Tab, problem: string) => `Fix the ${tab} tab to save. ${problem}`;

/** Why Save is off: the first tab with a problem, in tab order, or null when it is on. */
export function saveBlocked(problems: Record<Tab, string>): string | null {
  const tab = TABS.find((t) => problems[t]);
  return tab ? saveBlockedText(tab, problems[tab]) : null;
}

export const DISCARD_QUESTION = 'Discard your unsaved changes to this project?';
export const DISCARD = 'Discard changes';
export const KEEP_EDITING = 'Keep editing';

/** Whether Save would write something other than the record as it was opened. */
export const hasEdits = (opened: ProjectRecord, w: Working): boolean =>
  JSON.stringify(savedRecord(opened, w)) !== JSON.stringify(savedRecord(opened, workingOf(opened)));

const setKey = (o: Record<string, unknown>, key: string, value: unknown) => {
  if (
    value === undefined ||
    value === '' ||
    value === false ||
    (Array.isArray(value) && !value.length) ||
    (isObject(value) && !Object.keys(value).length)
  )
    delete o[key];
  else o[key] = value;
};

/** The record Save writes for the working copy: every key of the opened record, then the edited ones. */
export function savedRecord(opened: ProjectRecord, w: Working): ProjectRecord {
  const out: Record<string, unknown> = { ...opened };
  out.name = w.name.trim();
  out.repos = w.repos.map((r) => {
    const repo: Record<string, unknown> = { ...r };
    setKey(repo, 'setup', str(r.setup).trim());
    setKey(repo, 'readOnly', r.readOnly === true);
    // An origin emptied by the person stays empty: no fetch or push, never the one the repo's config names.
    if (typeof r.origin === 'string') repo.origin = r.origin.trim();
    return repo;
  });
  setKey(out, 'ticketBranch', w.ticketBranch.trim());
  const over = parseOverrides(w.ticketBranches);
  setKey(out, 'ticketBranches', 'map' in over ? over.map : undefined);
  setKey(out, 'ticketUrl', w.ticketUrl.trim());
  setKey(out, 'assistantInstructions', w.assistantInstructions.trim());
  setKey(out, 'taskInstructions', w.taskInstructions.trim());
  setKey(
    out,
    'assistantAllow',
    w.assistantAllow
      .split('\n')
      .map((l) => l.trim())
      .filter(Boolean),
  );
  setKey(out, 'trustScripts', w.trustScripts);
  const columns = columnsWithIds(w.columns);
  const columnIds = columnOrder({ columns });
  // Columns added while the sheet was open join the actions that narrowed their places to columns.
  let actions = w.actions;
  columns.forEach((c, i) => {
    if (!w.columns[i]?.id) actions = addColumnToActions(actions, c.id);
  });
  const places = placesOf(
    columnIds,
    actions.map((e) => e.record),
  );
  setKey(
    out,
    'actions',
    actions.map((e) => tidyAction(e.record, places, columnIds)),
  );
  setKey(out, 'columns', columns);
  setKey(
    out,
    'fields',
    w.fields.map((f) => ({ ...f, name: f.name.trim() })),
  );
  for (const k of ['reviewRuns', 'approvedGate', 'approvedGateRuns', 'readyGate'] as const) setKey(out, k, w[k]);
  setKey(out, 'readyGateRuns', w.readyGate === 'action' ? w.readyGateRuns : undefined);
  const env = parseEnv(w.env);
  setKey(out, 'env', 'env' in env ? env.env : undefined);
  return out as ProjectRecord;
}

function same(a: unknown, b: unknown): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

/**
 * Merges the sheet's record with the record on disk now, key by key against the opened record: the person's change
 * wins, a change made only on disk stays, and a key changed on both sides refuses with a sentence naming it.
 */
export function mergeSaved(opened: ProjectRecord, edited: ProjectRecord, current: ProjectRecord): ProjectRecord {
  const untouched = savedRecord(opened, workingOf(opened));
  const keys = [...new Set([...Object.keys(current), ...Object.keys(edited), ...Object.keys(opened)])];
  const out: Record<string, unknown> = {};
  for (const k of keys) {
    if (k === 'id') continue;
    const mine = !same(edited[k], untouched[k]);
    const theirs = !same(current[k], opened[k]);
    if (mine && theirs && !same(edited[k], current[k])) throw new Error(keyChangedOnDisk(k));
    const v = mine ? edited[k] : theirs ? current[k] : edited[k];
    if (v !== undefined) out[k] = v;
  }
  return { ...out, id: opened.id } as ProjectRecord;
}

// ---- Delete ----

/** What deleting the project removes, counted. */
export interface DeleteCounts {
  worktrees: number;
  events: number;
  reviews: number;
  sketches: number;
  documents: number;
}

/** The armed delete button's text. */
export function deleteLabel(name: string, c: DeleteCounts | null): string {
  if (!c) return `Delete ${name}, its worktrees, events, reviews, sketches and documents`;
  return `Delete ${name}, ${plural(c.worktrees, 'worktree', 'worktrees')}, ${plural(c.events, 'event', 'events')}, ${plural(c.reviews, 'review', 'reviews')}, ${plural(c.sketches, 'sketch', 'sketches')} and ${plural(c.documents, 'document', 'documents')}`;
}
