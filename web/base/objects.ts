// A parsed JSON value that is a plain object (not null, not a list): the shape every stored record and event has.
export const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
