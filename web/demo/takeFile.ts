/// The take file: the small YAML subset it is written in, read by hand because its grammar and messages are fixed, and
/// the check that turns the parsed value into a take the player can play.

type Yaml = null | boolean | number | string | Yaml[] | { [key: string]: Yaml };

const COLUMNS = ['backlog', 'ready', 'development', 'review', 'approved', 'done'] as const;
const TABS = ['task', 'files', 'terminal'] as const;
const VIEWS = ['transcript', 'terminal'] as const;
const ACTIONS = [
  'pick-repo',
  'assistant',
  'new-card',
  'start',
  'wait',
  'wait-cards',
  'move',
  'open',
  'attach',
  'comment',
  'submit',
  'approve',
  'pause',
] as const;
const SCENE_KEYS = ['name', 'at', 'speed', 'cut', 'hold'];

export type Column = (typeof COLUMNS)[number];
type Tab = (typeof TABS)[number];
type View = (typeof VIEWS)[number];

export type Action =
  | { kind: 'pick-repo' }
  | { kind: 'assistant'; text: string }
  | { kind: 'new-card'; title: string; body?: string }
  | { kind: 'start'; card: string }
  | { kind: 'wait'; card?: string; column: Column }
  | { kind: 'wait-cards'; count: number }
  | { kind: 'move'; cards: string; to: Column }
  | { kind: 'open'; card?: string; tab?: Tab; view?: View }
  | { kind: 'attach'; cards: string }
  | { kind: 'comment'; card?: string; file: string; line: number; text: string }
  | { kind: 'submit'; card?: string }
  | { kind: 'approve'; card?: string }
  | { kind: 'pause'; ms: number };

export interface Scene {
  name: string;
  action: Action;
  at?: number;
  speed?: number;
  cut?: boolean;
  hold?: number;
}

export interface Take {
  window: { x: number; y: number; width: number; height: number };
  repo: string;
  agent: { recording: string; pace: number; bin: string; record: boolean };
  pane: { columns: number; rows: number } | null;
  scenes: Scene[];
}

// ---- Parsing ----

interface Line {
  n: number;
  indent: number;
  text: string;
  blank: boolean;
  raw: string;
}

class ParseError extends Error {}
const fail = (line: number, message: string): never => {
  throw new ParseError(`line ${line}: ${message}`);
};

const isItem = (text: string) => text === '-' || text.startsWith('- ');

/** Where the ":" ends a key: the first colon followed by white space or the end; -1 when there is none. */
function keyColon(text: string): number {
  for (let i = 0; i < text.length; i++) if (text[i] === ':' && (i + 1 === text.length || /\s/.test(text[i + 1] ?? ''))) return i;
  return -1;
}

/** "key: value" as a list item's rest: no opening quote, and the first colon ends the key. */
function looksLikeKey(text: string): boolean {
  if (text.startsWith('"') || text.startsWith("'")) return false;
  const first = text.indexOf(':');
  return first > 0 && first === keyColon(text);
}

/** The text before a comment: a "#" outside quotes that starts the text or follows a blank. */
function cutComment(text: string): string {
  let quote: string | null = null;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quote === '"') {
      if (c === '\\') i++;
      else if (c === '"') quote = null;
    } else if (quote === "'") {
      if (c === "'") quote = null;
    } else if (c === '"' || c === "'") quote = c;
    else if (c === '#' && (i === 0 || /\s/.test(text[i - 1] ?? ''))) return text.slice(0, i);
  }
  return text;
}

function scalar(raw: string, line: number): Yaml {
  const text = cutComment(raw).trim();
  if (text.startsWith('"')) {
    let end = -1;
    for (let i = 1; i < text.length; i++) {
      if (text[i] === '\\') i++;
      else if (text[i] === '"') {
        end = i;
        break;
      }
    }
    if (end !== text.length - 1) fail(line, 'a double-quoted string that does not close');
    try {
      return JSON.parse(text) as string;
    } catch {
      return fail(line, 'a double-quoted string that does not close');
    }
  }
  if (text.startsWith("'")) {
    const inner = text.slice(1, -1);
    if (text.length < 2 || !text.endsWith("'") || inner.replaceAll("''", '').includes("'")) {
      fail(line, 'a single-quoted string that does not close');
    }
    return inner.replaceAll("''", "'");
  }
  if (text === 'true') return true;
  if (text === 'false') return false;
  if (text === 'null' || text === '~') return null;
  if (/^-?\d+(\.\d+)?$/.test(text)) return Number(text);
  return text;
}

class Parser {
  private pos = 0;
  constructor(private readonly lines: Line[]) {}

  private line(i: number): Line {
    return this.lines[i]!;
  }

  /** Index of the next line that is not blank, from `from`. */
  private next(from = this.pos): number {
    let i = from;
    while (i < this.lines.length && this.line(i).blank) i++;
    return i;
  }

  top(): Yaml {
    this.pos = this.next();
    if (this.pos >= this.lines.length) return {};
    const value = this.node(this.line(this.pos).indent);
    this.pos = this.next();
    if (this.pos < this.lines.length) fail(this.line(this.pos).n, 'indented less than the line before it and matches no key');
    return value;
  }

  private node(indent: number): Yaml {
    return isItem(this.line(this.pos).text) ? this.list(indent) : this.map(indent);
  }

  /** The value after a key or dash with nothing on its line: the deeper line that follows, or null. */
  private nested(indent: number, listAtSame: boolean): Yaml {
    const i = this.next();
    if (i >= this.lines.length) return null;
    const l = this.line(i);
    if (l.indent > indent || (listAtSame && l.indent === indent && isItem(l.text))) {
      this.pos = i;
      return l.indent > indent ? this.node(l.indent) : this.list(indent);
    }
    return null;
  }

  private list(indent: number): Yaml[] {
    const out: Yaml[] = [];
    for (this.pos = this.next(); this.pos < this.lines.length; this.pos = this.next()) {
      const l = this.line(this.pos);
      if (l.indent < indent) break;
      if (l.indent > indent) fail(l.n, 'indented too far');
      if (!isItem(l.text)) fail(l.n, 'expected a list item');
      const after = l.text.slice(1);
      const rest = after.trimStart();
      if (rest === '') {
        this.pos++;
        out.push(this.nested(indent, false));
      } else if (looksLikeKey(rest)) {
        // The item is a map that starts on this line, at the column of its first key.
        const at = indent + 1 + (after.length - rest.length);
        this.lines[this.pos] = { ...l, indent: at, text: rest };
        out.push(this.map(at));
      } else {
        this.pos++;
        out.push(scalar(rest, l.n));
      }
    }
    return out;
  }

  private map(indent: number): { [key: string]: Yaml } {
    const out: { [key: string]: Yaml } = {};
    for (this.pos = this.next(); this.pos < this.lines.length; this.pos = this.next()) {
      const l = this.line(this.pos);
      if (l.indent < indent) break;
      if (l.indent > indent) fail(l.n, 'indented too far');
      const colon = keyColon(l.text);
      if (colon < 1) fail(l.n, 'expected `key: value`');
      const key = l.text.slice(0, colon).trimEnd();
      if (Object.hasOwn(out, key)) fail(l.n, `${key} is given twice`);
      const rest = l.text.slice(colon + 1).trim();
      this.pos++;
      if (rest === '|') out[key] = this.block(indent, l.n);
      else if (rest !== '') out[key] = scalar(rest, l.n);
      else out[key] = this.nested(indent, true);
    }
    return out;
  }

  private block(indent: number, line: number): string {
    const taken: Line[] = [];
    while (this.pos < this.lines.length) {
      const l = this.line(this.pos);
      if (!(l.text === '' || l.blank || l.indent > indent)) break;
      taken.push(l);
      this.pos++;
    }
    while (taken.length && (taken.at(-1)!.blank || taken.at(-1)!.text === '')) taken.pop();
    if (!taken.length) fail(line, 'a `|` block with nothing under it');
    const cut = taken.find((l) => l.indent > indent)!.indent;
    return taken.map((l) => (l.indent > indent ? l.raw.slice(Math.min(cut, l.indent)) : '')).join('\n');
  }
}

/** Reads the YAML subset; throws "line <n>: <message>". */
export function parseYaml(text: string): Yaml {
  const lines: Line[] = text.split('\n').map((full, i) => {
    const raw = full.replace(/\s+$/, '');
    const body = raw.replace(/^\s+/, '');
    return { n: i + 1, indent: raw.length - body.length, text: body, blank: body === '' || body.startsWith('#'), raw };
  });
  return new Parser(lines).top();
}

// ---- Validation ----

class Invalid extends Error {}
const invalid = (message: string): never => {
  throw new Invalid(message);
};

type Map = { [key: string]: Yaml };
const isMap = (v: Yaml | undefined): v is Map => typeof v === 'object' && v !== null && !Array.isArray(v);

function mapOf(v: Yaml | undefined, key: string): Map {
  return isMap(v) ? v : invalid(`${key} is a map of keys.`);
}
function textOf(v: Yaml | undefined, key: string): string {
  if (typeof v === 'number') return String(v);
  return typeof v === 'string' ? v : invalid(`${key} is missing.`);
}
function numberOf(v: Yaml | undefined, key: string, rule: 'any' | 'above' | 'whole' = 'any'): number {
  if (typeof v !== 'number') return invalid(`${key} is a number.`);
  if (rule !== 'any' && !(v > 0)) invalid(`${key} is above zero.`);
  if (rule === 'whole' && !Number.isInteger(v)) invalid(`${key} is a whole number.`);
  return v;
}
const optional = <T>(v: Yaml | undefined, read: (v: Yaml) => T): T | undefined => (v === undefined || v === null ? undefined : read(v));

/** Where a take's relative path points: "~" from the home folder, "/" as given, anything else beside the take file. */
export function resolveTakePath(text: string, folder: string, home: string): string {
  if (text === '~') return home;
  if (text.startsWith('~/')) return home + text.slice(1);
  if (text.startsWith('/')) return text;
  let joined = folder.endsWith('/') ? folder + text : `${folder}/${text}`;
  while (joined.includes('/./')) joined = joined.replaceAll('/./', '/');
  return joined;
}

function action(name: string, kind: (typeof ACTIONS)[number], v: Yaml): Action {
  const at = (key: string) => `scene ${name}: ${key}`;
  const text = (x: Yaml | undefined, key: string) => textOf(x, at(key));
  const keys = (m: Map, allowed: string[]) => {
    const extra = Object.keys(m).filter((k) => !allowed.includes(k));
    if (extra.length) invalid(`${at(kind)} takes ${allowed.join(', ')}, not ${extra.join(', ')}.`);
  };
  const column = (x: Yaml | undefined, key: string): Column =>
    COLUMNS.includes(x as Column) ? (x as Column) : invalid(`${at(key)} names a column, one of ${COLUMNS.join(', ')}.`);
  const cardOnly = (): { card?: string } => {
    if (v === null) return {};
    const m = mapOf(v, at(kind));
    keys(m, ['card']);
    return { card: optional(m.card, (x) => text(x, `${kind}.card`)) };
  };
  switch (kind) {
    case 'pick-repo':
      if (v !== null) invalid(`${at(kind)} takes nothing.`);
      return { kind };
    case 'assistant':
      return { kind, text: text(v, kind) };
    case 'new-card': {
      const m = mapOf(v, at(kind));
      keys(m, ['title', 'body']);
      const title = text(m.title, 'new-card.title');
      if (/[\r\n]/.test(title)) invalid(`${at('new-card.title')} is one line.`);
      const body = optional(m.body, (x) => text(x, 'new-card.body'));
      return body === undefined ? { kind, title } : { kind, title, body };
    }
    case 'start':
      return { kind, card: text(v, kind) };
    case 'wait': {
      if (!isMap(v)) return { kind, column: column(v, kind) };
      keys(v, ['card', 'column']);
      const card = optional(v.card, (x) => text(x, 'wait.card'));
      return { kind, ...(card === undefined ? {} : { card }), column: column(v.column, 'wait.column') };
    }
    case 'wait-cards': {
      if (typeof v !== 'number') invalid(`${at(kind)} is a number.`);
      if (!((v as number) > 0)) invalid(`${at(kind)} is above zero.`);
      if (!Number.isInteger(v)) invalid(`${at(kind)} is a whole number.`);
      return { kind, count: v as number };
    }
    case 'move': {
      const m = mapOf(v, at(kind));
      keys(m, ['cards', 'to']);
      return { kind, cards: text(m.cards, 'move.cards'), to: column(m.to, 'move.to') };
    }
    case 'open': {
      const m = mapOf(v, at(kind));
      keys(m, ['card', 'tab', 'view']);
      const card = optional(m.card, (x) => text(x, 'open.card'));
      const tab = optional(m.tab, (x) => (TABS.includes(x as Tab) ? (x as Tab) : invalid(`${at('open.tab')} is one of ${TABS.join(', ')}.`)));
      const view = optional(m.view, (x) => (VIEWS.includes(x as View) ? (x as View) : invalid(`${at('open.view')} is one of ${VIEWS.join(', ')}.`)));
      if (view !== undefined && tab !== 'terminal') invalid(`${at('open.view')} goes with the terminal tab.`);
      if (card === undefined && tab === undefined) invalid(`${at('open')} names a card, a tab or both.`);
      return { kind, ...(card === undefined ? {} : { card }), ...(tab === undefined ? {} : { tab }), ...(view === undefined ? {} : { view }) };
    }
    case 'attach':
      return { kind, cards: text(v, kind) };
    case 'comment': {
      const m = mapOf(v, at(kind));
      keys(m, ['card', 'file', 'line', 'text']);
      const card = optional(m.card, (x) => text(x, 'comment.card'));
      return {
        kind,
        ...(card === undefined ? {} : { card }),
        file: text(m.file, 'comment.file'),
        line: numberOf(m.line, at('comment.line'), 'above'),
        text: text(m.text, 'comment.text'),
      };
    }
    case 'submit':
    case 'approve':
      return { kind, ...cardOnly() } as Action;
    case 'pause':
      return { kind, ms: numberOf(v, at(kind), 'above') };
  }
}

function scene(v: Yaml, n: number): Scene {
  const m = isMap(v) ? v : {};
  const name = textOf(m.name, `scene ${n}'s name`);
  if (name === 'start' || name === 'end') invalid(`scene ${name}: the marks use that name.`);
  const unknown = Object.keys(m).filter((k) => !SCENE_KEYS.includes(k) && !ACTIONS.includes(k as never));
  if (unknown.length) invalid(`scene ${name}: ${unknown.join(', ')} is not an action.`);
  const kinds = ACTIONS.filter((k) => Object.hasOwn(m, k));
  if (kinds.length !== 1) invalid(`scene ${name} needs one action, one of ${ACTIONS.join(', ')}.`);
  const out: Scene = { name, action: action(name, kinds[0]!, m[kinds[0]!] ?? null) };
  const at = optional(m.at, (x) => (typeof x === 'number' && x >= 0 ? x : invalid(`scene ${name}: at is zero or more.`)));
  const speed = optional(m.speed, (x) => numberOf(x, `scene ${name}: speed`, 'above'));
  const cut = optional(m.cut, (x) => (typeof x === 'boolean' ? x : invalid(`scene ${name}: cut is true or false.`)));
  const hold = optional(m.hold, (x) => numberOf(x, `scene ${name}: hold`, 'above'));
  if (at !== undefined) out.at = at;
  if (speed !== undefined) out.speed = speed;
  if (cut !== undefined) out.cut = cut;
  if (hold !== undefined) out.hold = hold;
  return out;
}

/** Checks a parsed take; `folder` is the take file's folder and `home` the home folder, for its paths. */
function validateTake(value: Yaml, folder: string, home: string): Take {
  const top = mapOf(value, 'the take');
  const w = mapOf(top.window, 'window');
  const window = {
    x: optional(w.x, (x) => numberOf(x, 'window.x')) ?? 0,
    y: optional(w.y, (x) => numberOf(x, 'window.y')) ?? 0,
    width: numberOf(w.width, 'window.width', 'above'),
    height: numberOf(w.height, 'window.height', 'above'),
  };
  const repo = resolveTakePath(textOf(top.repo, 'repo'), folder, home);
  const a = mapOf(top.agent, 'agent');
  const agent = {
    recording: textOf(a.recording, 'agent.recording'),
    pace: optional(a.pace, (x) => numberOf(x, 'agent.pace', 'above')) ?? 1,
    bin: resolveTakePath(textOf(a.bin, 'agent.bin'), folder, home),
    record: optional(a.record, (x) => (typeof x === 'boolean' ? x : invalid('agent.record is true or false.'))) ?? false,
  };
  let pane: Take['pane'] = null;
  if (top.pane !== undefined && top.pane !== null) {
    const p = mapOf(top.pane, 'pane');
    pane = { columns: numberOf(p.columns, 'pane.columns', 'whole'), rows: numberOf(p.rows, 'pane.rows', 'whole') };
  }
  const list = top.scenes ?? [];
  if (!Array.isArray(list)) invalid('scenes is a list.');
  const scenes = (list as Yaml[]).map((s, i) => scene(s, i + 1));
  return { window, repo, agent, pane, scenes };
}

/** Parses and checks a take file's text; throws the "line <n>: …" or key-path message. */
export function readTake(text: string, folder: string, home: string): Take {
  return validateTake(parseYaml(text), folder, home);
}

/** The variables every agent started during the take gets. */
export function demoEnv(take: Take, path: string): Record<string, string> {
  const env: Record<string, string> = {
    [take.agent.record ? 'MORVEX_DEMO_RECORD' : 'MORVEX_DEMO']: take.agent.recording,
    MORVEX_DEMO_PACE: String(take.agent.pace),
    // An empty element would put the current folder (the agent's worktree) on the PATH.
    PATH: path === '' ? take.agent.bin : `${take.agent.bin}:${path}`,
  };
  if (take.pane) env.MORVEX_DEMO_PANE = `${take.pane.columns}x${take.pane.rows}`;
  return env;
}
