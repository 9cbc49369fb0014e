/// The two texts a proposal is put to the human with: `what` the agent wants done, and `consequence`, what it will and
/// will not do to the board. Computed from the proposal, the board, the project and the live counts when shown.
import { documentTitle } from '../library/documents';
import { pageTitle } from '../library/pages';
import type { Proposal } from './intake';
import type { ActionRecord, ProjectRecord } from '../project/project';
import type { Board, Card } from '../board/board';
import { hasRun, landingBranch } from '../board/board';
import { labelOf } from '../board/columns';
import { ticketBranch } from '../board/cards';
import { resetNote } from '../board/cleanup';
import { cardBranch, normalizeCardBranch } from '../base/names';
import { isObject } from '../base/objects';
import { plural } from '../base/plural';

/** What the sentences read besides the proposal. */
export interface DescribeContext {
  board: Board;
  project: ProjectRecord;
  /** Agents working now in this project, and across every project. */
  working: number;
  workingAll?: number;
  /** The working-agent limit. */
  limit: number;
  /** A document's text, a page's HTML, or undefined when unknown. */
  documentText?(name: string): string | undefined;
  pageHtml?(name: string): string | undefined;
}

type Args = Record<string, unknown>;
const str = (v: unknown) => (typeof v === 'string' ? v : '');
const list = (v: unknown): string[] => (Array.isArray(v) ? v.map(String) : []);
const has = (a: Args, k: string) => Object.prototype.hasOwnProperty.call(a, k) && a[k] !== undefined;

const PLURALS: Record<string, string> = { box: 'boxes', branch: 'branches' };
/** "<n> <noun>", the noun plural unless n is 1. */
const counted = (n: number, noun: string) => plural(n, noun, PLURALS[noun]);

const cardOf = (ctx: DescribeContext, id: string): Card | undefined => ctx.board.tasks.find((c) => c.id === id);
const titleOf = (ctx: DescribeContext, id: string) => cardOf(ctx, id)?.title ?? id;
const columnName = (ctx: DescribeContext, id: string) => labelOf(ctx.project, id);
const upperFirst = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);

export { documentTitle, pageTitle };

const keyName = (k: string) => (k === 'startsAfter' ? 'what it starts after' : k);

function buttonDoes(a: Args): string {
  const project = list(a.showIn).includes('project');
  const params = list(isObject(a) && Array.isArray(a.params) ? (a.params as unknown[]).map((p) => (isObject(p) ? p.name : p)) : []);
  const asking = params.length ? `, asking for ${params.join(', ')} first` : '';
  switch (a.kind) {
    case 'command': {
      const repo = str(a.repo);
      const where = project ? `the project's own ${repo ? `${repo} ` : ''}worktree` : `the card's ${repo ? `${repo} ` : ''}worktree`;
      return `runs ${str(a.command)} in ${where}${asking}`;
    }
    case 'prompt':
      return (project ? 'goes to the assistant as a message' : "sends one headless turn to an agent in the card's worktree") + asking;
    default: {
      let s = project && str(a.from) ? `merges ${str(a.from)} into ${str(a.merge)}` : `merges the card's branch into ${str(a.merge)}`;
      const repos = list(a.repos);
      if (repos.length) s += ` in ${repos.join(', ')}`;
      if (str(a.check)) s += `, and pushes only once ${str(a.check)} passes`;
      if (a.askOnConflict === true) s += ', and asks an agent on a conflict';
      return s;
    }
  }
}

function projectClauses(f: Args): string[] {
  const out: string[] = [];
  if (has(f, 'name')) out.push(`rename the project to ${str(f.name)}`);
  if (has(f, 'ticketBranch')) out.push(str(f.ticketBranch) ? `fork ticketed cards from ${str(f.ticketBranch)}` : 'turn ticket branches off');
  if (isObject(f.ticketBranches)) {
    for (const [k, v] of Object.entries(f.ticketBranches)) out.push(str(v) ? `map ${k} to ${str(v)}` : `drop the mapping for ${k}`);
  }
  if (has(f, 'ticketUrl')) out.push(str(f.ticketUrl) ? `link ticket keys to ${str(f.ticketUrl)}` : 'turn ticket links off');
  if (has(f, 'assistantInstructions')) out.push(`${str(f.assistantInstructions) ? 'replace' : 'remove'} this project's assistant instructions`);
  if (has(f, 'taskInstructions')) out.push(`${str(f.taskInstructions) ? 'replace' : 'remove'} this project's task instructions`);
  if (has(f, 'assistantAllow')) {
    const n = list(f.assistantAllow).length;
    out.push(n ? `allow its Claude Code agents ${n} more ${n === 1 ? 'tool' : 'tools'}` : "give up every tool but Morvex's own");
  }
  if (has(f, 'reviewRuns')) out.push(str(f.reviewRuns) ? `run ${str(f.reviewRuns)} on every card that reaches Review` : 'run nothing on Review');
  if (has(f, 'readyGate') || has(f, 'readyGateRuns')) {
    const gate = str(f.readyGate);
    const runs = str(f.readyGateRuns);
    if (has(f, 'readyGate')) {
      if (gate === 'none') out.push('let a card into Ready on its own, with nobody choosing what starts');
      else if (gate === 'action') out.push(runs ? `run ${runs} on the way into Ready` : "run the action Ready's gate already names on the way in");
      else out.push('let only a person put a card in Ready');
    } else out.push(runs ? `have Ready's gate run ${runs}` : "have Ready's gate run nothing");
  }
  if (has(f, 'approvedGate') || has(f, 'approvedGateRuns')) {
    const gate = str(f.approvedGate);
    const runs = str(f.approvedGateRuns);
    if (has(f, 'approvedGate')) {
      if (gate === 'none') out.push('let a card into Approved on its own, with nobody reading the diff');
      else if (gate === 'action')
        out.push(runs ? `run ${runs} on the way into Approved` : "run the action Approved's gate already names on the way in");
      else out.push('let only a person put a card in Approved');
    } else out.push(runs ? `have Approved's gate run ${runs}` : "have Approved's gate run nothing");
  }
  if (has(f, 'maxConcurrent')) out.push(`run ${counted(Number(f.maxConcurrent), 'agent')} at once on this machine`);
  return out;
}

const sentence = (clauses: string[]) => `${upperFirst(clauses.join(', '))}.`;

function repoClauses(a: Args): string[] {
  const repo = str(a.repo);
  const f = isObject(a.fields) ? a.fields : {};
  const out: string[] = [];
  if (has(f, 'path')) out.push(`point ${repo} at ${str(f.path)}`);
  if (has(f, 'defaultBranch')) out.push(`fork ${repo}'s cards from ${str(f.defaultBranch)}`);
  if (has(f, 'setup'))
    out.push(str(f.setup) ? `run ${str(f.setup)} in every fresh worktree of ${repo}` : `run nothing in a fresh worktree of ${repo}`);
  if (has(f, 'readOnly')) out.push(f.readOnly === true ? `register ${repo} for reading only` : `let cards work in ${repo} again`);
  if (has(f, 'displayName')) out.push(str(f.displayName) ? `show ${repo} as ${str(f.displayName)}` : `show ${repo} by its name again`);
  if (has(a, 'position')) out.push(`put ${repo} at position ${String(a.position)} of the merge order`);
  return out;
}

function sketchCounts(sketch: Args): [number, number] {
  const boxes = Array.isArray(sketch.boxes) ? sketch.boxes.length : Array.isArray(sketch.nodes) ? sketch.nodes.length : 0;
  const arrows = Array.isArray(sketch.arrows) ? sketch.arrows.length : Array.isArray(sketch.edges) ? sketch.edges.length : 0;
  return [boxes, arrows];
}

const INSTRUCTIONS = ['assistantInstructions', 'taskInstructions'];

/**
 * A document edit's passages, old beside new; with the project known, also the instructions an `update_project`
 * would give agents, so the person reads the very text before it reaches them.
 */
export function passagesOf(p: Proposal, project?: ProjectRecord): { old: string; new: string }[] | undefined {
  if (p.tool === 'update_project' && project) {
    const f = isObject(p.args.fields) ? p.args.fields : {};
    const changed = INSTRUCTIONS.filter((k) => has(f, k)).map((k) => ({ old: str(project[k]), new: str(f[k]) }));
    return changed.length ? changed : undefined;
  }
  if (p.tool !== 'set_document') return undefined;
  const d = isObject(p.args.document) ? p.args.document : p.args;
  if (!Array.isArray(d.edits)) return undefined;
  return d.edits.filter(isObject).map((e) => ({ old: String(e.old ?? ''), new: String(e.new ?? '') }));
}

/** A feature's own wording of one tool's proposals (the sketch store words edit_sketch), by tool name. */
const describers = new Map<string, (args: Args) => string>();
export function registerDescriber(tool: string, describe: (args: Args) => string): void {
  describers.set(tool, describe);
}

/** The `what` sentence of a proposal. */
export function describeProposal(p: Proposal, ctx: DescribeContext): string {
  const own = describers.get(p.tool)?.(p.args) ?? ownWhat(p, ctx);
  if (p.task === undefined) return own;
  return `${p.action || 'An action'} on ${titleOf(ctx, p.task)} asks: ${own}`;
}

function ownWhat(p: Proposal, ctx: DescribeContext): string {
  const a = p.args;
  const ids = list(a.tasks);
  const titles = () => ids.map((id) => titleOf(ctx, id)).join(', ');
  switch (p.tool) {
    case 'move_task':
      return ids.length === 1
        ? `Move ${titleOf(ctx, ids[0]!)} to ${columnName(ctx, str(a.column))}.`
        : `Move ${ids.length} tasks to ${columnName(ctx, str(a.column))} — ${titles()}.`;
    case 'update_task': {
      const keys = Object.keys(isObject(a.fields) ? a.fields : {})
        .sort()
        .map(keyName)
        .join(', ');
      return ids.length === 1 ? `Edit ${keys} on ${titleOf(ctx, ids[0]!)}.` : `Edit ${keys} on ${ids.length} tasks — ${titles()}.`;
    }
    case 'reorder_task': {
      const c = cardOf(ctx, str(a.id));
      return `Put ${titleOf(ctx, str(a.id))} at position ${String(a.position)} of ${c ? columnName(ctx, c.column) : 'Backlog'}.`;
    }
    case 'delete_task':
      return `Delete ${titleOf(ctx, str(a.id))} from Backlog.`;
    case 'reset_task':
      return `Reset ${titleOf(ctx, str(a.id))} to unstarted, at the top of Backlog.`;
    case 'update_project':
      return sentence(projectClauses(isObject(a.fields) ? a.fields : {}));
    case 'add_repo':
      return `Register ${str(a.path)}${str(a.name) ? ` as ${str(a.name)}` : ''} on this project.`;
    case 'update_repo':
      return sentence(repoClauses(a));
    case 'remove_repo':
      return `Drop ${str(a.repo)} from this project.`;
    case 'set_action': {
      const action = isObject(a.action) ? a.action : {};
      return `Set the ${str(action.name)} button, which ${buttonDoes(action)}.`;
    }
    case 'delete_action':
      return `Remove the ${str(a.name)} button from every card and the project.`;
    case 'set_column': {
      const c = isObject(a.column) ? a.column : {};
      const placement = c.after === 'approved' ? 'between Approved and Done' : 'between Review and Approved';
      const entry =
        c.gate === 'none'
          ? 'open to whatever is next in line'
          : c.gate === 'action'
            ? `entered where ${str(c.gateRuns)} comes back clean`
            : 'entered by hand';
      const runs = str(c.runs) ? `, running ${str(c.runs)} on every card that arrives` : '';
      return `Set the ${str(c.name)} column, ${placement}, ${entry}${runs}.`;
    }
    case 'delete_column':
      return `Remove the ${columnName(ctx, str(a.id))} column from the board.`;
    case 'set_sketch': {
      const s = isObject(a.sketch) ? a.sketch : a;
      const [boxes, arrows] = sketchCounts(s);
      return `Draw over the ${str(s.title) || str(s.name)} sketch — ${counted(boxes, 'box')} and ${counted(arrows, 'arrow')}.`;
    }
    case 'edit_sketch':
      return str(a.summary) || `Change the ${str(a.title) || str(a.name)} sketch.`;
    case 'set_document': {
      const d = isObject(a.document) ? a.document : a;
      const name = str(d.name);
      const title = documentTitle(name, ctx.documentText?.(name));
      if (Array.isArray(d.edits)) return `Change ${counted(d.edits.length, 'passage')} in the ${title} document.`;
      const words = str(d.text).split(/\s+/).filter(Boolean).length;
      return `Write over the ${title} document — ${counted(words, 'word')}.`;
    }
    case 'set_page': {
      const pg = isObject(a.page) ? a.page : a;
      const name = str(pg.name);
      return `Redraw the ${pageTitle(name, ctx.pageHtml?.(name) ?? str(pg.html))} page.`;
    }
    case 'remove_tile':
      return `Remove the ${str(a.title)} tile from the dashboard.`;
    case 'edit_library': {
      const parts: string[] = [];
      const folders = list(a.folders);
      if (folders.length) parts.push(`Make the folders ${folders.join(', ')} in the Library.`);
      const moves = Array.isArray(a.moves) ? (a.moves.filter(isObject) as Args[]) : [];
      const into = new Map<string, string[]>();
      for (const m of moves) {
        const to = str(m.to ?? m.folder);
        into.set(to, [...(into.get(to) ?? []), str(m.name)]);
      }
      for (const [to, names] of into) parts.push(to ? `Into ${to}: ${names.join(', ')}.` : `To the top: ${names.join(', ')}.`);
      return parts.join(' ');
    }
    default:
      return `${p.tool}.`;
  }
}

/** The Ready forecast for n cards. */
function readyForecast(n: number, w: number, m: number): string {
  const s = Math.min(n, Math.max(m - w, 0));
  const r = n - s;
  const head = `Working agents are at ${w} / ${m}, so`;
  if (s === 0) return `${head} all ${n} wait in Ready.`;
  if (r === 0) return `${head} ${n === 1 ? 'it starts' : `all ${n} start`} now.`;
  return `${head} ${plural(s, 'starts', 'start')} now and ${plural(r, 'waits', 'wait')} in Ready.`;
}

function moveForecast(n: number, column: string, ctx: DescribeContext): string {
  switch (column) {
    case 'ready':
      return readyForecast(n, ctx.working, ctx.limit);
    case 'development':
      return `${n === 1 ? 'It lands' : 'They land'} in Ready first. ${readyForecast(n, ctx.working, ctx.limit)}`;
    case 'approved':
      return `Puts ${counted(n, 'branch')} in the merge queue. Each merges into its base in Morvex's own worktree, and any agent they have ends. Pull to see the work.`;
    case 'done':
      return 'Ends any session they have and removes their worktrees. A dirty tree stops it.';
    case 'review': {
      const action = (ctx.project.actions ?? []).find((x) => x.name === ctx.project.reviewRuns);
      return action
        ? `Runs ${action.name} on ${n === 1 ? 'it' : 'each of them'}, which moves no card. The card then waits for you to read its diff.`
        : 'Nothing runs. The card waits for you to read its diff.';
    }
    default:
      return 'Ends any session they have. Nothing else starts or stops.';
  }
}

// ---- The edit forecast ----

interface Landing {
  moves: { repo: string; from: string; to: string }[];
  landing: string | null;
  stopped: string[];
  goingBack: string | null;
}

const merged = (c: Card, repo: string) => c.mergeStateByRepo?.[repo] === 'merged';
const joinAnd = (items: string[]) => items.join(' and ');

function landingOf(c: Card, f: Args, ctx: DescribeContext): Landing {
  const repos = c.repos ?? [];
  const targetGiven = has(f, 'target');
  const target = str(f.target).trim();
  const base = str(f.base).trim();
  let to: string | null = targetGiven ? target || null : base || null;
  if (!to && !targetGiven && (has(f, 'ticket') || has(f, 'feature'))) {
    const next = ticketBranch(ctx.project, {
      ticket: has(f, 'ticket') ? str(f.ticket) : c.ticket,
      feature: has(f, 'feature') ? str(f.feature) : c.feature,
    });
    const now = ticketBranch(ctx.project, c);
    if (next && next !== now) to = next;
  }
  const moves: Landing['moves'] = [];
  if (to && c.started && c.branch) {
    for (const repo of repos) {
      if (merged(c, repo)) continue;
      const from = landingBranch(c, repo) ?? c.baseByRepo?.[repo] ?? '';
      if (from !== to) moves.push({ repo, from, to });
    }
  }
  const landing = moves[0]?.to ?? (targetGiven ? target || null : base || null);
  const stopped = landing ? repos.filter((r) => merged(c, r) && (landingBranch(c, r) ?? '') !== landing) : [];
  let goingBack: string | null = null;
  if (targetGiven && !target) {
    const back = repos.filter((r) => !merged(c, r) && c.targetByRepo?.[r] !== undefined && c.targetByRepo[r] !== c.baseByRepo?.[r]);
    goingBack = back.length
      ? `${back.join(', ')} ${back.length === 1 ? 'goes' : 'go'} back to merging where ${back.length === 1 ? 'it' : 'they'} forked`
      : 'the work already merges where it forked';
  }
  return { moves, landing, stopped, goingBack };
}

function whereText(moves: Landing['moves']): string {
  const froms = new Set(moves.map((m) => m.from));
  if (froms.size === 1) {
    return `${moves.map((m) => m.repo).join(', ')} ${moves.length === 1 ? 'merges' : 'merge'} into ${moves[0]!.to} instead of ${moves[0]!.from}`;
  }
  return moves.map((m) => `${m.repo} merges into ${m.to} instead of ${m.from}`).join(', ');
}

const landed = (c: Card) => (c.repos ?? []).length > 0 && (c.repos ?? []).every((r) => merged(c, r));

function oneCardForecast(c: Card | undefined, f: Args, ctx: DescribeContext): string {
  const never = 'The card has never started, so nothing is running against the body it has now.';
  if (!c) return never;
  if (!hasRun(c)) {
    if (!str(f.title) && !str(f.branch)) return never;
    const branch = str(f.branch) ? normalizeCardBranch(c.id, str(f.branch)) : (c.branch ?? cardBranch(c.id, str(f.title) || c.title));
    return `${never} It starts on ${branch}.`;
  }
  const L = landingOf(c, f, ctx);
  const bodyGiven = has(f, 'body') && Boolean(c.started);
  const opening = landed(c)
    ? 'The card has landed, so its opening prompt, its branch and where it merged stay as they are.'
    : bodyGiven
      ? 'The card has started, so its branch stays as it is.'
      : 'The card has started, so its opening prompt and its branch stay as they are.';
  const mergedNote = L.stopped.length
    ? ` It has already merged in ${L.stopped.join(', ')}, so ${L.landing} does not reach ${L.stopped.length === 1 ? 'that one' : 'those'}.`
    : '';
  const branchGiven = has(f, 'base') || has(f, 'target');
  let tail = '';
  if (branchGiven && has(f, 'ticket')) tail += ' Its ticket changes too.';
  if (branchGiven && has(f, 'feature')) tail += ' Its feature changes too.';
  if (str(f.title)) tail += ' Its title changes too.';
  if (bodyGiven) tail += ' Its body changes too.';
  if (has(f, 'links')) tail += ' Its links change too.';
  const keeps = bodyGiven ? ' The agent keeps the body it was given until you press Send to agent.' : '';
  let rest: string;
  if (L.moves.length) rest = `${whereText(L.moves)}.${mergedNote}${tail}${keeps}`;
  else if (L.goingBack) rest = `${upperFirst(L.goingBack)}.${tail}${keeps}`;
  else if (L.landing && L.stopped.length) rest = `Where it lands stays as it is.${mergedNote}${tail}${keeps}`;
  else if (L.landing) rest = `It already merges into ${L.landing}.${tail}${keeps}`;
  else {
    const items: string[] = [];
    if (str(f.title)) items.push('its title');
    if (has(f, 'ticket')) items.push('its ticket');
    if (has(f, 'feature')) items.push('its feature');
    if (bodyGiven) items.push('its body');
    if (has(f, 'links')) items.push('its links');
    const verb = items.length === 1 && items[0] !== 'its links' ? 'changes' : 'change';
    rest = `Only ${joinAnd(items)} ${verb}.${keeps}`;
  }
  return `${opening} ${rest}`;
}

function manyCardsForecast(ids: string[], f: Args, ctx: DescribeContext): string {
  const cards = ids.map((id) => cardOf(ctx, id)).filter((c): c is Card => c !== undefined);
  const out: string[] = [];
  const fresh = cards.filter((c) => !hasRun(c));
  if (fresh.length) {
    const one = fresh.length === 1;
    out.push(`${fresh.map((c) => c.title).join(', ')} ${one ? 'has' : 'have'} never started, so nothing is running against ${one ? 'it' : 'them'}.`);
  }
  const groups = new Map<string, string[]>();
  let phrased = false;
  for (const c of cards.filter(hasRun)) {
    const L = landingOf(c, f, ctx);
    const phrases: string[] = [];
    if (L.moves.length) phrases.push(whereText(L.moves));
    else if (L.goingBack) phrases.push(L.goingBack);
    else if (L.landing) {
      if (!L.stopped.length) phrases.push(`the work already merges into ${L.landing}`);
    } else phrases.push('only the labels change');
    if (L.stopped.length) {
      const one = L.stopped.length === 1;
      phrases.push(`${L.stopped.join(', ')} ${one ? 'has' : 'have'} already merged, so ${L.landing} does not reach ${one ? 'it' : 'them'}`);
    }
    for (const ph of phrases) {
      phrased = true;
      groups.set(ph, [...(groups.get(ph) ?? []), c.title]);
    }
  }
  for (const [ph, titles] of groups) out.push(`On ${titles.join(', ')}, ${ph}.`);
  if (phrased && (has(f, 'base') || has(f, 'target'))) {
    if (has(f, 'ticket')) out.push('The tickets change too.');
    if (has(f, 'feature')) out.push('The features change too.');
  }
  return out.join(' ');
}

function projectForecast(f: Args, ctx: DescribeContext): string {
  const out: string[] = [];
  if (has(f, 'ticketBranch')) out.push('Cards already made keep the base they recorded, so this reaches the ones made after.');
  if (has(f, 'ticketBranches'))
    out.push('Cards already made keep where they land. This reaches a card filed after it, and a key typed onto a card after it.');
  if (has(f, 'ticketUrl'))
    out.push(
      str(f.ticketUrl)
        ? 'The ticket key on every card opens its ticket, the cards already made included.'
        : 'A ticket key on a card goes back to opening nothing.',
    );
  if (has(f, 'assistantInstructions')) out.push('The running conversation keeps the copy it started with. The next one gets this.');
  if (has(f, 'taskInstructions')) out.push('Sessions already running keep the copy they started with. The next card to launch gets this.');
  if (has(f, 'assistantAllow')) {
    const tools = list(f.assistantAllow);
    out.push(
      tools.length
        ? `Every Claude Code that Morvex starts calls ${tools.join(', ')} without asking, from its next launch on. Morvex denies only Edit, Write and NotebookEdit, so a listed MCP tool can still write to a service.`
        : "The assistant keeps the board tools, Read, Glob, Grep, Bash and TodoWrite. A card's agent asks you about any other tool, and Morvex refuses it to a prompt action.",
    );
  }
  if (has(f, 'reviewRuns'))
    out.push(
      str(f.reviewRuns)
        ? `Cards already in Review stay put and run nothing. The next card to reach Review runs ${str(f.reviewRuns)}, and every arrival after that does too.`
        : 'Review goes back to running nothing. Cards already there are untouched.',
    );
  if (has(f, 'readyGate') || has(f, 'readyGateRuns')) {
    const gate = str(f.readyGate) || ctx.project.readyGate || 'user';
    out.push(
      gate === 'none'
        ? 'Cards already in Ready stay put. A card that leaves the columns before Ready after this moves into Ready on its own, and starts when a slot is free.'
        : gate === 'action'
          ? 'Cards already in Ready are untouched. The next one to try runs the gate, and a card the gate refuses stays where it is and carries the reason.'
          : 'Ready goes back to taking only what a person puts in it. Cards already there are untouched.',
    );
  }
  if (has(f, 'approvedGate') || has(f, 'approvedGateRuns')) {
    const gate = str(f.approvedGate) || ctx.project.approvedGate || 'user';
    out.push(
      gate === 'none'
        ? 'Cards already in Review stay put. A card that finishes Review after this goes into the merge queue on its own, and nobody reads the diff first.'
        : gate === 'action'
          ? 'Cards already in Approved are untouched. The next one to try runs the gate, and a card the gate refuses stays where it is and carries the reason.'
          : 'Approved goes back to taking only what a person puts in it. Cards already there are untouched.',
    );
  }
  if (has(f, 'maxConcurrent')) {
    const m = Number(f.maxConcurrent);
    const w = ctx.workingAll ?? ctx.working;
    const ready = ctx.board.tasks.filter((c) => c.column === 'ready' && !c.archivedAt).length;
    const s = Math.min(ready, Math.max(m - w, 0));
    const rest = s === 0 ? 'nothing starts or stops' : `${plural(s, 'starts', 'start')} from Ready now`;
    out.push(`Working agents are at ${w} of ${m} across every project, so ${rest}.`);
  }
  return out.length ? out.join(' ') : 'The tab shows the new name. Nothing on the board moves.';
}

function buttonWhere(a: Args, ctx: DescribeContext): string {
  if (!has(a, 'showIn')) return 'A button on every started card';
  const show = list(a.showIn);
  const columns = show.filter((s) => s !== 'project');
  if (columns.length === 0) return show.includes('project') ? 'A button on the board pane, with no card in it' : 'A button drawn nowhere';
  return `A button on a card in ${columns.map((c) => columnName(ctx, c)).join(', ')}${show.includes('project') ? ', and one on the board pane' : ''}`;
}

/** The one-sentence description of what an action does. */
function describeAction(a: ActionRecord): string {
  const project = list(a.showIn).includes('project');
  if (a.kind === 'command') {
    const repo = str(a.repo);
    const where = project
      ? "It runs in the project's own worktree, not a card's. "
      : `It runs in the card's own ${repo ? `${repo} ` : ''}worktree, uncommitted work and all. `;
    return where + (a.exits === true ? 'Morvex waits for it and records what it exited with.' : 'It runs in a tmux window of its own.');
  }
  if (a.kind === 'prompt') {
    if (project) return 'It starts a turn in the dock, where you read it like any other.';
    if (a.answers === 'comments') {
      const n = Number(a.maxRounds ?? 3) || 3;
      const place = a.needsWorktree === false ? "the project's own worktree" : "the card's own worktree";
      return `It files comments in the review pane, unsent, from a turn in ${place}. It can send them to the card's agent as a round. A round returns the card to Development. It sends ${plural(n, 'round')} at most on one card.`;
    }
    return a.needsWorktree === false
      ? "It starts a turn in the project's own worktree, not the card's. A card that never started stays unstarted."
      : "It writes files in the card's own worktree, possibly while the card's own agent is mid-turn in it.";
  }
  // A conflict agent commits where a plain merge would abort: saying it aborts would hide that.
  return a.askOnConflict === true
    ? 'A conflict goes to an agent, and what it merges into is pushed.'
    : 'A conflict aborts and changes nothing, and what it merges into is pushed.';
}

/** Where the button runs with no press: the columns that run it on arrival, Review's run, and the gates. */
function runsUnpressed(name: string, ctx: DescribeContext): string[] {
  const p = ctx.project;
  const out = (p.columns ?? [])
    .filter((c) => c.runs === name)
    .map((c) => `Every card that arrives in ${columnName(ctx, c.id)} runs it, with no press.`);
  if (p.reviewRuns === name) out.push('Every card that reaches Review runs it, with no press.');
  const gates = [
    ...(p.readyGate === 'action' && p.readyGateRuns === name ? ['Ready'] : []),
    ...(p.approvedGate === 'action' && p.approvedGateRuns === name ? ['Approved'] : []),
    ...(p.columns ?? []).filter((c) => c.gate === 'action' && c.gateRuns === name).map((c) => columnName(ctx, c.id)),
  ];
  if (gates.length) out.push(`The gate into ${gates.join(', ')} runs it, with no press.`);
  return out;
}

/** What a stored merge button did before: its target, when the proposal changes it. */
function mergedBefore(action: Args, ctx: DescribeContext): string[] {
  const stored = (ctx.project.actions ?? []).find((x) => x.name === action.name);
  if (!stored || (stored.kind ?? 'merge') !== 'merge' || (action.kind ?? 'merge') !== 'merge' || str(stored.merge) === str(action.merge)) return [];
  return [`Until now it merged into ${str(stored.merge)}.`];
}

/** The `consequence` text of a proposal. */
export function proposalConsequence(p: Proposal, ctx: DescribeContext): string {
  const a = p.args;
  switch (p.tool) {
    case 'move_task':
      return moveForecast(list(a.tasks).length, str(a.column), ctx);
    case 'update_task': {
      const ids = list(a.tasks);
      const f = isObject(a.fields) ? a.fields : {};
      return ids.length === 1 ? oneCardForecast(cardOf(ctx, ids[0]!), f, ctx) : manyCardsForecast(ids, f, ctx);
    }
    case 'reorder_task':
      return cardOf(ctx, str(a.id))?.column === 'ready'
        ? `Ready is a queue, so position ${String(a.position)} is its place in line for a session.`
        : 'Board order is priority order. Nothing starts or stops.';
    case 'delete_task':
      return 'A Backlog card owns no branch, worktree or session, so nothing else goes with it.';
    case 'reset_task': {
      const c = cardOf(ctx, str(a.id));
      return c ? resetNote(c) : 'That card is no longer on the board, so this does nothing.';
    }
    case 'update_project':
      return projectForecast(isObject(a.fields) ? a.fields : {}, ctx);
    case 'add_repo':
      return 'A card picks its repos when it is made, so nothing on the board touches this one yet. It joins the end of the merge order.';
    case 'update_repo': {
      const repo = str(a.repo);
      const f = isObject(a.fields) ? a.fields : {};
      const out: string[] = [];
      if (has(f, 'path')) out.push(`Cards reference repos by name, so all ${counted(onRepo(ctx, repo), 'card')} on ${repo} stay intact.`);
      if (has(f, 'defaultBranch')) out.push('Cards already made keep the base they recorded. Only later ones fork from it.');
      if (has(f, 'setup')) out.push('Worktrees that already ran a setup keep it. This reaches the ones made after it.');
      if (has(f, 'readOnly'))
        out.push(
          f.readOnly === true
            ? 'Cards already made keep it. A card made after this cannot pick it, so nothing new cuts a branch or merges there.'
            : 'Cards made after this can pick it again.',
        );
      if (has(f, 'displayName')) out.push(`Only the label changes. Cards, buttons and worktrees keep ${repo} as its name.`);
      if (has(a, 'position')) out.push('A card takes the merge order when it is made, so this reaches the ones made after it.');
      return out.join(' ');
    }
    case 'remove_repo': {
      const repo = str(a.repo);
      const n = onRepo(ctx, repo);
      return `${n ? `${counted(n, 'card')} name ${repo} and cannot start until it is registered again. ` : 'No card on the board names it. '}The repo itself, its branches and its worktrees are untouched.`;
    }
    case 'set_action': {
      const action = (isObject(a.action) ? a.action : {}) as ActionRecord;
      return [
        `${buttonWhere(action as Args, ctx)}, run as often as you ask. ${describeAction(action)}`,
        ...mergedBefore(action, ctx),
        ...runsUnpressed(str(action.name), ctx),
      ].join(' ');
    }
    case 'delete_action':
      return 'The button goes from every card. What it already ran stays recorded, and every branch it merged into is untouched.';
    case 'set_column': {
      const c = isObject(a.column) ? a.column : {};
      const existing = (ctx.project.columns ?? []).some((x) => x.id === c.id);
      const out = [
        existing
          ? 'Cards already in it stay where they are.'
          : 'It lands empty, and a card in it keeps its branch and its worktrees. Its agent ended on the way out of Review, so it costs nothing under the session cap.',
      ];
      if (c.after === 'approved') {
        const after = (ctx.project.columns ?? []).filter((x) => x.after === 'approved');
        const first = a.position === 1 || (a.position === undefined && (after.length === 0 || after[0]!.id === c.id));
        if (first) out.push('The Approved queue puts a card here once every repo on it has merged.');
      }
      if (str(c.runs)) out.push(`Every card that arrives runs ${str(c.runs)}, and that run moves no card.`);
      return out.join(' ');
    }
    case 'delete_column':
      return 'The board stops drawing it. Buttons that name it keep their toggle, so putting the column back brings them back.';
    case 'set_sketch':
      return 'The picture on it now is replaced outright, and nothing undoes that. Nothing on the board moves.';
    case 'edit_sketch': {
      const ops = Array.isArray(a.ops) ? (a.ops.filter(isObject) as Args[]) : [];
      const arranges = ops.some((o) => o.op === 'arrange');
      const removes = ops.some((o) => o.op === 'remove_node');
      return [
        arranges
          ? 'Every box moves to a new place, except the ones it keeps. Arrows, links and comments stay.'
          : 'The rest of the picture stays as it is.',
        ...(removes ? ['A box that goes takes its arrows with it.'] : []),
        'Nothing on the board moves.',
      ].join(' ');
    }
    case 'set_document': {
      const d = isObject(a.document) ? a.document : a;
      return Array.isArray(d.edits)
        ? 'The rest of the text stays as it is. Nothing on the board moves.'
        : 'The text in it now is replaced outright, and nothing undoes that. Nothing on the board moves.';
    }
    case 'set_page':
      return 'The page on it now is replaced outright. Its comments stay. Nothing on the board moves.';
    case 'remove_tile':
      return 'The tile goes, with its last data and the settings in its sheet. Nothing on the board moves.';
    case 'edit_library':
      return "No file is renamed, so every card's link and every box's link still finds its item. Nothing on the board moves.";
    default:
      return '';
  }
}

const onRepo = (ctx: DescribeContext, repo: string) => ctx.board.tasks.filter((c) => (c.repos ?? []).includes(repo)).length;

/** The line added to an answer the human gives the assistant while its proposals are still open; empty when none are. */
export function confirmationLine(open: readonly Proposal[], ctx: DescribeContext): string {
  const mine = open.filter((p) => p.task === undefined);
  if (mine.length === 0) return '';
  return `Waiting for confirmation: ${mine.map((p) => `${p.id} (${describeProposal(p, ctx)})`).join(', ')}`;
}
