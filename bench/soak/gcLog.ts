// The page's collections as JavaScriptCore logs them (JSC_logGC=1): each collection's kind and the heap's size after
// it, per heap. Lines of one collection may be split by other output, so the file is read as a stream of fragments.

export interface HeapSeen {
  /** The heap's size after its last full collection, in MB: what the page still holds. */
  afterFull?: number;
  /** The size after its last collection of any kind. */
  afterAny?: number;
  fulls: number;
  edens: number;
}

export class GcLog {
  private heaps = new Map<string, HeapSeen & { scope?: 'Full' | 'Eden' }>();
  private rest = '';

  /** Reads more of the log. */
  feed(text: string): void {
    const all = this.rest + text;
    const cut = all.lastIndexOf('\n');
    this.rest = cut < 0 ? all : all.slice(cut + 1);
    for (const line of (cut < 0 ? '' : all.slice(0, cut)).split('\n')) {
      const who = /\[GC<(0x[0-9a-f]+)>/.exec(line)?.[1];
      if (!who) continue;
      const h = this.heaps.get(who) ?? { fulls: 0, edens: 0 };
      this.heaps.set(who, h);
      const scope = /=> (Full|Eden)Collection/.exec(line)?.[1] as 'Full' | 'Eden' | undefined;
      if (scope) h.scope = scope;
      const after = /=> (\d+)kb, p=/.exec(line)?.[1];
      if (after && h.scope) {
        const mb = Number(after) / 1024;
        h.afterAny = mb;
        if (h.scope === 'Full') {
          h.afterFull = mb;
          h.fulls++;
        } else h.edens++;
        h.scope = undefined;
      }
    }
  }

  /** The largest heap by its size after its last full collection: the page's. */
  page(): HeapSeen | undefined {
    let best: HeapSeen | undefined;
    for (const h of this.heaps.values()) if (h.afterFull !== undefined && (best?.afterFull ?? -1) < h.afterFull) best = h;
    return best && { afterFull: best.afterFull, afterAny: best.afterAny, fulls: best.fulls, edens: best.edens };
  }
}
