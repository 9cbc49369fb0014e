/// How much text one card-log line may carry into the board, per kind of value. A line over a limit is refused
/// whole: one huge value once froze the page and, stored in the board, froze it again at every start. The MCP
/// server refuses the same values with the same limits before it writes them (src/mcp/limits.h).

export const LINE_LIMITS = {
  title: 1000,
  name: 256,
  value: 10000,
  text: 100000,
} as const;

type LimitKind = keyof typeof LINE_LIMITS;

/** The kind of each capped key of a line; nested `values` and `links` entries are capped by their own keys. */
export const LINE_KEYS: Record<string, LimitKind> = {
  title: 'title',
  id: 'name',
  feature: 'name',
  ticket: 'name',
  base: 'name',
  target: 'name',
  comment: 'name',
  name: 'name',
  repo: 'name',
  file: 'name',
  command: 'value',
  body: 'text',
  summary: 'text',
  howToTest: 'text',
  risks: 'text',
  because: 'text',
  reason: 'text',
  line: 'text',
};

/** Whether the text has more than `max` code points (as the server counts), without walking a huge one whole. */
export function overLimit(text: string, max: number): boolean {
  if (text.length <= max) return false;
  let n = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length) {
      const d = text.charCodeAt(i + 1);
      if (d >= 0xdc00 && d <= 0xdfff) i++;
    }
    if (++n > max) return true;
  }
  return false;
}

const tooLong = (what: string, kind: LimitKind) => `its ${what} is longer than ${LINE_LIMITS[kind]} characters`;

/** Why the line's values may not enter the board, or null when all are within their limits. */
export function lineOverLimit(line: Record<string, unknown>): string | null {
  for (const [key, kind] of Object.entries(LINE_KEYS)) {
    const v = line[key];
    if (typeof v === 'string' && overLimit(v, LINE_LIMITS[kind])) return tooLong(key, kind);
  }
  for (const v of Array.isArray(line.values) ? line.values : []) {
    if (typeof v !== 'object' || v === null) continue;
    const { field, value } = v as Record<string, unknown>;
    if (typeof field === 'string' && overLimit(field, LINE_LIMITS.name)) return tooLong('field name', 'name');
    if (typeof value === 'string' && overLimit(value, LINE_LIMITS.value)) return tooLong(`value of ${field}`, 'value');
  }
  for (const l of Array.isArray(line.links) ? line.links : []) {
    if (typeof l !== 'object' || l === null) continue;
    const { kind, name } = l as Record<string, unknown>;
    if (typeof kind === 'string' && overLimit(kind, LINE_LIMITS.name)) return tooLong('link kind', 'name');
    if (typeof name === 'string' && overLimit(name, LINE_LIMITS.name)) return tooLong('link name', 'name');
  }
  return null;
}
