/// The step recorder: what the person does on the board, and what the board does in answer, written as the scenes of a
/// take in recorded.yaml beside the take file, rewritten after every change.
import { host } from '../base/host';
import { onStep, onTakeBoardChange, takeBoard, type Step, type TakeCard } from '../base/take';
import { inChain } from '../base/chain';

type Value = null | string | number | { [key: string]: string | number };
interface Item {
  at: number;
  kind: string;
  value: Value;
  /** The card an "open" is about, so a later select or tab of it changes that open. */
  card?: string;
  burst?: { id: string; backlog: string[] };
}

const BURST_MS = 5000;
const NAMES: Record<string, string> = {
  'pick-repo': 'repo',
  assistant: 'ask',
  'new-card': 'card',
  start: 'start-card',
  wait: 'wait',
  'wait-cards': 'filed',
  move: 'move',
  open: 'open',
  attach: 'attach',
  comment: 'comment',
  submit: 'submit',
  approve: 'approve',
  pause: 'pause',
};

const BARE_START = /^[\s"'#\-?:,[\]{}&*!|>%@`]/;

/** A value as the take file reads it back: bare when it cannot be misread, else a JSON string with "#" escaped. */
export function yamlValue(v: string | number): string {
  if (typeof v === 'number') return String(v);
  const misread = v === '' || /^(true|false|null|~|-?\d+(\.\d+)?)$/.test(v);
  const bare = !misread && !BARE_START.test(v) && !/[\r\n#]/.test(v) && !v.includes(': ') && !/[:\s]$/.test(v);
  return bare ? v : JSON.stringify(v).replaceAll('#', '\\u0023');
}

export class Recorder {
  private items: Item[] = [];
  private seen: Map<string, string> | null = null;
  private titles = new Map<string, string>();
  private expect = new Map<string, string[]>();
  private live = 0;
  private counted = 0;

  constructor(private readonly start: number) {}

  private title(id: string): string {
    return this.titles.get(id) ?? id;
  }

  private record(at: number, kind: string, value: Value, extra: Partial<Item> = {}): Item {
    if (kind !== 'pick-repo' && this.live > this.counted) {
      // Cards that came without a recorded "new-card" (an agent filed them) are waited for.
      this.items.push({ at, kind: 'wait-cards', value: this.live });
      this.counted = this.live;
    }
    const item = { at, kind, value, ...extra };
    this.items.push(item);
    return item;
  }

  /** The board as it is now. */
  update(at: number, cards: readonly TakeCard[]): void {
    const current = cards.filter((c) => !c.archivedAt);
    this.live = current.length;
    const first = this.seen === null;
    if (first) this.record(at, 'pick-repo', null);
    for (const c of current) this.titles.set(c.id, c.title);
    for (const c of current) {
      const was = this.seen?.get(c.id);
      if (was === undefined || was === c.column) continue;
      const expected = this.expect.get(c.id);
      this.expect.delete(c.id);
      if (!expected?.includes(c.column)) this.record(at, 'wait', { card: c.title, column: c.column });
    }
    this.seen = new Map(current.map((c) => [c.id, c.column]));
  }

  /** What the person did. */
  step(at: number, s: Step): void {
    switch (s.kind) {
      case 'new-card': {
        this.titles.set(s.id, s.title);
        const lines = s.body.split('\n');
        if (lines[0]!.trim() === s.title) lines.shift();
        const body = lines.join('\n').trim();
        this.record(at, 'new-card', body === '' ? { title: s.title } : { title: s.title, body });
        this.counted++;
        return;
      }
      case 'assistant':
        this.record(at, 'assistant', s.text);
        return;
      case 'move': {
        const was = this.seen?.get(s.id);
        if (was === s.to) return;
        this.expect.set(s.id, s.to === 'development' ? ['ready', 'development'] : [s.to]);
        const backlog = [...(this.seen ?? [])].filter(([, col]) => col === 'backlog').map(([id]) => id);
        this.record(at, 'move', { cards: this.title(s.id), to: s.to }, was === 'backlog' ? { burst: { id: s.id, backlog } } : {});
        return;
      }
      case 'select':
      case 'tab': {
        const last = this.items[this.items.length - 1];
        const open = last?.kind === 'open' && last.card === s.id ? last : this.record(at, 'open', { card: this.title(s.id) }, { card: s.id });
        if (s.kind === 'tab') (open.value as Record<string, string>).tab = s.tab;
        return;
      }
      case 'comment':
        this.record(at, 'comment', { card: this.title(s.id), file: s.file, line: s.line, text: s.text });
        return;
      case 'submit':
        this.expect.set(s.id, ['ready', 'development']);
        this.record(at, 'submit', { card: this.title(s.id) });
        return;
      case 'approve':
        this.expect.set(s.id, ['approved']);
        this.record(at, 'approve', { card: this.title(s.id) });
        return;
    }
  }

  /** Runs of burst moves that took every Backlog card to one column become one "all" move. */
  private collapsed(): Item[] {
    const out: Item[] = [];
    for (let i = 0; i < this.items.length; i++) {
      const first = this.items[i]!;
      if (first.kind !== 'move' || !first.burst) {
        out.push(first);
        continue;
      }
      const to = (first.value as Record<string, string>).to!;
      const run = [first];
      const waits: Item[] = [];
      let j = i + 1;
      for (; j < this.items.length; j++) {
        const next = this.items[j]!;
        if (next.kind === 'wait') waits.push(next);
        else if (next.kind === 'move' && next.burst && (next.value as Record<string, string>).to === to && next.at - run.at(-1)!.at <= BURST_MS)
          run.push(next);
        else break;
      }
      const ids = new Set(run.map((m) => m.burst!.id));
      const backlog = new Set(first.burst.backlog);
      if (run.length > 1 && ids.size === backlog.size && [...ids].every((id) => backlog.has(id))) {
        out.push({ at: first.at, kind: 'move', value: { cards: 'all', to } }, ...waits);
        i = j - 1;
      } else out.push(first);
    }
    return out;
  }

  /** The scenes as take-file text. */
  render(): string {
    const counts = new Map<string, number>();
    const lines = ['scenes:'];
    for (const item of this.collapsed()) {
      const n = (counts.get(item.kind) ?? 0) + 1;
      counts.set(item.kind, n);
      const name = n === 1 ? NAMES[item.kind] : `${NAMES[item.kind]}-${n}`;
      const at = Math.round(Math.max(0, (item.at - this.start) / 1000) * 10) / 10;
      lines.push(`  - name: ${name}`, `    at: ${at}`);
      const v = item.value;
      if (v === null) lines.push(`    ${item.kind}:`);
      else if (typeof v !== 'object') lines.push(`    ${item.kind}: ${yamlValue(v)}`);
      else {
        lines.push(`    ${item.kind}:`);
        for (const [k, x] of Object.entries(v)) lines.push(`      ${k}: ${yamlValue(x)}`);
      }
    }
    return lines.join('\n') + '\n';
  }
}

/** Records from `start` until the app quits: every board change and step, each followed by a write of the file. */
export function startRecorder(start: number): void {
  const rec = new Recorder(start);
  const write = () =>
    void inChain('recorded.yaml', () => host().invoke('write_recorded_steps', { text: rec.render() })).catch(() => {
      // A failed write is not reported; the next change writes the whole file again.
    });
  const board = takeBoard();
  if (board) {
    rec.update(host().now(), board.cards());
    write();
  }
  onTakeBoardChange(() => {
    const b = takeBoard();
    if (!b) return;
    rec.update(host().now(), b.cards());
    write();
  });
  onStep((s) => {
    rec.step(host().now(), s);
    write();
  });
}
