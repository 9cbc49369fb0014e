/// The layered layout behind `arrangeSketch`: boxes in ranks along a flow, one lane per group, ordered to cross
/// few arrows, kept boxes where they are.
import type { Flow } from './ops';
import type { Point } from './format';

export interface Box {
  id: string;
  w: number;
  h: number;
}
export interface Arrow {
  from: string;
  to: string;
}

export interface ArrangeSpec {
  flow: Flow;
  labelRoom: (from: string, to: string) => number;
  regionRoom: { inset: number; band: number };
  at: Point | null;
}

/** Ids compare by code units, the same on every machine and locale. */
export const byId = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

/** A min-heap of ids by code units: the ready queue taken in id order. */
class IdHeap {
  private items: string[] = [];
  get size() {
    return this.items.length;
  }
  push(id: string): void {
    const a = this.items;
    a.push(id);
    for (let i = a.length - 1; i > 0;) {
      const p = (i - 1) >> 1;
      if (a[p]! <= a[i]!) break;
      [a[p], a[i]] = [a[i]!, a[p]!];
      i = p;
    }
  }
  pop(): string {
    const a = this.items;
    const top = a[0]!;
    const last = a.pop()!;
    if (a.length) {
      a[0] = last;
      for (let i = 0; ;) {
        const l = 2 * i + 1;
        const r = l + 1;
        let m = i;
        if (l < a.length && a[l]! < a[m]!) m = l;
        if (r < a.length && a[r]! < a[m]!) m = r;
        if (m === i) break;
        [a[m], a[i]] = [a[i]!, a[m]!];
        i = m;
      }
    }
    return top;
  }
}

type Cells = { lane: string | null; slots: string[][] }[];

export function layeredLayout(
  boxes: readonly Box[],
  links: readonly Arrow[],
  fixed: ReadonlyMap<string, Point>,
  spacing: number,
  lanesOf: ReadonlyMap<string, string>,
  spec: ArrangeSpec,
): Map<string, Point> {
  const out = new Map<string, Point>();
  const free = boxes.filter((b) => !fixed.has(b.id));
  if (!free.length) return out;
  const size = new Map(boxes.map((b) => [b.id, b]));
  const isFree = new Set(free.map((b) => b.id));
  const inner = links.filter((a) => isFree.has(a.from) && isFree.has(a.to));
  const lr = spec.flow === 'left-to-right';
  const along = (b: Box) => (lr ? b.w : b.h);
  const across = (b: Box) => (lr ? b.h : b.w);

  // Ranks: back arrows found depth-first and reversed, then a topological order taken by id.
  const succ = new Map<string, string[]>(free.map((b) => [b.id, []]));
  for (const a of inner) succ.get(a.from)!.push(a.to);
  const back = new Set<string>();
  const visited = new Set<string>();
  const onPath = new Set<string>();
  for (const b of free) {
    if (visited.has(b.id)) continue;
    visited.add(b.id);
    onPath.add(b.id);
    const stack: { id: string; i: number }[] = [{ id: b.id, i: 0 }];
    while (stack.length) {
      const top = stack[stack.length - 1]!;
      const next = succ.get(top.id)!;
      if (top.i < next.length) {
        const s = next[top.i++]!;
        if (onPath.has(s)) back.add(`${top.id}\n${s}`);
        else if (!visited.has(s)) {
          visited.add(s);
          onPath.add(s);
          stack.push({ id: s, i: 0 });
        }
        continue;
      }
      onPath.delete(top.id);
      stack.pop();
    }
  }
  const preds = new Map<string, Set<string>>(free.map((b) => [b.id, new Set()]));
  const succs = new Map<string, Set<string>>(free.map((b) => [b.id, new Set()]));
  for (const a of inner) {
    const [f, t] = back.has(`${a.from}\n${a.to}`) ? [a.to, a.from] : [a.from, a.to];
    succs.get(f)!.add(t);
    preds.get(t)!.add(f);
  }
  const rank = new Map<string, number>(free.map((b) => [b.id, 0]));
  const waiting = new Map<string, number>(free.map((b) => [b.id, preds.get(b.id)!.size]));
  const ready = new IdHeap();
  for (const b of free) if (!waiting.get(b.id)) ready.push(b.id);
  const order: string[] = [];
  while (ready.size) {
    const b = ready.pop();
    order.push(b);
    for (const s of succs.get(b)!) {
      rank.set(s, Math.max(rank.get(s)!, rank.get(b)! + 1));
      const left = waiting.get(s)! - 1;
      waiting.set(s, left);
      if (left === 0) ready.push(s);
    }
  }
  for (let i = order.length - 1; i >= 0; i--) {
    const b = order[i]!;
    const s = succs.get(b)!;
    if (preds.get(b)!.size || !s.size) continue;
    let lowest = Infinity;
    for (const x of s) lowest = Math.min(lowest, rank.get(x)!);
    rank.set(b, lowest - 1);
  }
  const touched = new Set<string>();
  for (const a of inner) {
    touched.add(a.from);
    touched.add(a.to);
  }
  let R = 0;
  for (const id of touched) R = Math.max(R, rank.get(id)! + 1);
  const laneKey = (id: string) => lanesOf.get(id) ?? null;
  const laneIds = [...new Set(free.map((b) => laneKey(b.id)))].sort((a, b) => (a === null ? 1 : b === null ? -1 : byId(a, b)));
  for (const lane of laneIds) {
    const loose = free.filter((b) => laneKey(b.id) === lane && !touched.has(b.id));
    const C = Math.max(R, Math.ceil(Math.sqrt(loose.length)));
    loose.forEach((b, i) => rank.set(b.id, i % C));
  }

  // Cells: per lane, one ordered list per rank.
  let slotCount = 0;
  for (const b of free) slotCount = Math.max(slotCount, rank.get(b.id)! + 1);
  let cells: Cells = laneIds.map((lane) => {
    const slots: string[][] = Array.from({ length: slotCount }, () => []);
    for (const b of free) if (laneKey(b.id) === lane) slots[rank.get(b.id)!]!.push(b.id);
    return { lane, slots };
  });

  const slotSize = new Array<number>(slotCount).fill(0);
  for (const b of free) {
    const k = rank.get(b.id)!;
    slotSize[k] = Math.max(slotSize[k]!, along(b));
  }
  const gap = new Array<number>(slotCount).fill(spacing);
  for (const a of inner) {
    const ra = rank.get(a.from)!;
    const rb = rank.get(a.to)!;
    const k = Math.min(ra, rb) + Math.floor((Math.abs(ra - rb) - 1) / 2);
    gap[k] = Math.max(gap[k]!, spec.labelRoom(a.from, a.to));
  }
  const offset = new Array<number>(slotCount).fill(0);
  for (let k = 1; k < slotCount; k++) offset[k] = offset[k - 1]! + slotSize[k - 1]! + gap[k - 1]!;

  const { inset, band } = spec.regionRoom;
  const coordinates = (cs: Cells) => {
    const corner = new Map<string, Point>();
    const extent = { x0: Infinity, y0: Infinity, x1: -Infinity, y1: -Infinity };
    const boxRect = { x0: Infinity, y0: Infinity, x1: -Infinity, y1: -Infinity };
    let start = 0;
    for (const { lane, slots } of cs) {
      const before = lane === null ? 0 : inset + (lr ? band : 0);
      const after = lane === null ? 0 : inset;
      const measure = (list: string[]) => list.reduce((s, id) => s + across(size.get(id)!), 0) + spacing * Math.max(0, list.length - 1);
      const width = Math.max(0, ...slots.map(measure));
      const laneRect = { x0: Infinity, y0: Infinity, x1: -Infinity, y1: -Infinity };
      slots.forEach((list, k) => {
        let c = start + before + (width - measure(list)) / 2;
        for (const id of list) {
          const b = size.get(id)!;
          const a = offset[k]! + (slotSize[k]! - along(b)) / 2;
          const p = lr ? { x: a, y: c } : { x: c, y: a };
          corner.set(id, p);
          for (const r of [boxRect, laneRect]) {
            r.x0 = Math.min(r.x0, p.x);
            r.y0 = Math.min(r.y0, p.y);
            r.x1 = Math.max(r.x1, p.x + b.w);
            r.y1 = Math.max(r.y1, p.y + b.h);
          }
          c += across(b) + spacing;
        }
      });
      if (lane !== null && laneRect.x0 !== Infinity) {
        extent.x0 = Math.min(extent.x0, laneRect.x0 - inset);
        extent.y0 = Math.min(extent.y0, laneRect.y0 - inset - band);
        extent.x1 = Math.max(extent.x1, laneRect.x1 + inset);
        extent.y1 = Math.max(extent.y1, laneRect.y1 + inset);
      }
      start += before + width + after + spacing;
    }
    extent.x0 = Math.min(extent.x0, boxRect.x0);
    extent.y0 = Math.min(extent.y0, boxRect.y0);
    extent.x1 = Math.max(extent.x1, boxRect.x1);
    extent.y1 = Math.max(extent.y1, boxRect.y1);
    return { corner, extent, boxRect };
  };
  const crossings = (corner: Map<string, Point>) => {
    const seg = inner.map((a) => {
      const p = corner.get(a.from)!;
      const q = corner.get(a.to)!;
      const bp = size.get(a.from)!;
      const bq = size.get(a.to)!;
      return { a, p: { x: p.x + bp.w / 2, y: p.y + bp.h / 2 }, q: { x: q.x + bq.w / 2, y: q.y + bq.h / 2 } };
    });
    const side = (p: Point, q: Point, r: Point) => Math.sign((q.x - p.x) * (r.y - p.y) - (q.y - p.y) * (r.x - p.x));
    let count = 0;
    for (let i = 0; i < seg.length; i++) {
      for (let j = i + 1; j < seg.length; j++) {
        const s = seg[i]!;
        const t = seg[j]!;
        if (s.a.from === t.a.from || s.a.from === t.a.to || s.a.to === t.a.from || s.a.to === t.a.to) continue;
        if (side(s.p, s.q, t.p) * side(s.p, s.q, t.q) < 0 && side(t.p, t.q, s.p) * side(t.p, t.q, s.q) < 0) count++;
      }
    }
    return count;
  };
  const indexOf = (cs: Cells) => {
    const index = new Map<string, number>();
    let base = 0;
    for (const { slots } of cs) {
      let longest = 1;
      for (const list of slots) {
        list.forEach((id, i) => index.set(id, base + i));
        longest = Math.max(longest, list.length);
      }
      base += longest;
    }
    return index;
  };
  const neighbours = new Map<string, string[]>(free.map((b) => [b.id, []]));
  for (const a of inner) {
    neighbours.get(a.from)!.push(a.to);
    neighbours.get(a.to)!.push(a.from);
  }
  const mean = (values: number[]) => values.reduce((s, v) => s + v, 0) / values.length;
  const sweep = (cs: Cells, down: boolean) => {
    const ks = [...Array(slotCount).keys()];
    if (!down) ks.reverse();
    for (const k of ks) {
      const index = indexOf(cs);
      for (const lane of cs) {
        const list = lane.slots[k]!;
        if (list.length < 2) continue;
        const key = new Map<string, number>();
        for (const id of list) {
          const near = neighbours.get(id)!.filter((o) => (down ? rank.get(o)! < k : rank.get(o)! > k));
          key.set(id, near.length ? mean(near.map((o) => index.get(o)!)) : index.get(id)!);
        }
        lane.slots[k] = [...list].sort((a, b) => key.get(a)! - key.get(b)!);
      }
    }
  };
  const reorderLanes = (cs: Cells): Cells => {
    const index = indexOf(cs);
    const laneOf = (id: string) => laneKey(id);
    const keyed = cs.map((lane) => {
      const own = lane.slots.flat();
      const others: number[] = [];
      for (const a of inner) {
        const fl = laneOf(a.from);
        const tl = laneOf(a.to);
        if (fl === lane.lane && tl !== lane.lane) others.push(index.get(a.to)!);
        if (tl === lane.lane && fl !== lane.lane) others.push(index.get(a.from)!);
      }
      const key = others.length ? mean(others) : own.length ? mean(own.map((id) => index.get(id)!)) : 0;
      return { lane, key };
    });
    return keyed.sort((a, b) => a.key - b.key).map((k) => k.lane);
  };
  const copy = (cs: Cells): Cells => cs.map((l) => ({ lane: l.lane, slots: l.slots.map((s) => [...s]) }));

  let best = coordinates(cells);
  let bestCross = crossings(best.corner);
  for (let round = 0; round < 8 && bestCross > 0; round++) {
    cells = copy(cells);
    sweep(cells, true);
    sweep(cells, false);
    cells = reorderLanes(cells);
    const next = coordinates(cells);
    const cross = crossings(next.corner);
    if (cross < bestCross) {
      best = next;
      bestCross = cross;
    }
  }

  // The block goes at the anchor, or beside the kept boxes.
  let move: Point;
  if (!fixed.size) {
    const at = spec.at ?? { x: 0, y: 0 };
    move = { x: at.x - best.boxRect.x0, y: at.y - best.boxRect.y0 };
  } else {
    const K = { x0: Infinity, y0: Infinity, x1: -Infinity, y1: -Infinity };
    // A kept box in a group counts with its group's region, so the block's regions keep clear of it.
    for (const [id, p] of fixed) {
      const b = size.get(id);
      if (!b) continue;
      const around = lanesOf.has(id) ? inset : 0;
      K.x0 = Math.min(K.x0, p.x - around);
      K.y0 = Math.min(K.y0, p.y - around - (around ? band : 0));
      K.x1 = Math.max(K.x1, p.x + b.w + around);
      K.y1 = Math.max(K.y1, p.y + b.h + around);
    }
    let toKept = 0;
    let fromKept = 0;
    for (const a of links) {
      if (isFree.has(a.from) && fixed.has(a.to)) toKept++;
      if (fixed.has(a.from) && isFree.has(a.to)) fromKept++;
    }
    const before = toKept > fromKept;
    const e = best.extent;
    if (lr) move = { x: before ? K.x0 - spacing - e.x1 : K.x1 + spacing - e.x0, y: K.y0 - e.y0 };
    else move = { x: K.x0 - e.x0, y: before ? K.y0 - spacing - e.y1 : K.y1 + spacing - e.y0 };
  }
  for (const [id, p] of best.corner) out.set(id, { x: p.x + move.x, y: p.y + move.y });
  return out;
}
