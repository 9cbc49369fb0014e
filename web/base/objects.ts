// A parsed JSON value that is a plain object (not null, not a list): the shape every stored record and event has.
export const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

// Objects `freezeData` froze with everything under them, all of it plain data. Kept apart from `Object.isFrozen`,
// which another module's shallow freeze would also answer yes to.
const frozenData = new WeakSet<object>();

const plain = (o: object) => {
  const proto = Object.getPrototypeOf(o);
  return Array.isArray(o) ? proto === Array.prototype : proto === Object.prototype || proto === null;
};

/**
 * Freezes a JSON-like value all the way down, so a change in place throws (all of web/ is strict) instead of going
 * unseen. Objects frozen by an earlier call are skipped with what is under them, so freezing a new board that shares
 * most of its cards with the last one costs only the new objects. Anything that is not a plain object or list (a
 * Date, a Map, a function) is left as it is, and the objects holding it never count as frozen data. Answers `value`.
 */
export function freezeData<T>(value: T): T {
  freezeTree(value);
  return value;
}

function freezeTree(v: unknown): boolean {
  if (typeof v === 'function') return false;
  if (typeof v !== 'object' || v === null) return true;
  if (frozenData.has(v)) return true;
  if (!plain(v)) return false;
  let data = true;
  if (Array.isArray(v)) {
    for (let i = 0; i < v.length; i++) if (!freezeTree(v[i])) data = false;
  } else {
    const o = v as Record<string, unknown>;
    for (const k in o) if (!freezeTree(o[k])) data = false;
  }
  Object.freeze(v);
  if (data) frozenData.add(v);
  return data;
}

/** True when `freezeData` froze the object and all under it, so its JSON text can never change. */
export const isFrozenData = (o: object): boolean => frozenData.has(o);
