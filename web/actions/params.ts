/// An action's parameters: their names and defaults, the values a run gets, the refusals of missing values and of
/// names no shell takes, and how a command and a prompt read them.
import type { ActionRecord } from '../project/project';

export type Kind = 'merge' | 'command' | 'prompt';

/** An action's kind; absent means a merge. */
export const kindOf = (a: ActionRecord): Kind => (a.kind === 'command' || a.kind === 'prompt' ? a.kind : 'merge');

/** `$NAME` and `${NAME}` replaced by the variable of that name; an unknown name stays as written. */
export function expand(value: string, vars: Readonly<Record<string, string>>): string {
  return value.replace(
    /\$\{([A-Za-z_][A-Za-z0-9_]*)\}|\$([A-Za-z_][A-Za-z0-9_]*)/g,
    (whole, braced: string | undefined, bare: string | undefined) => {
      const name = (braced ?? bare)!;
      return Object.prototype.hasOwnProperty.call(vars, name) ? vars[name]! : whole;
    },
  );
}

interface Param {
  name: string;
  /** The default as text; "" when there is none. */
  default: string;
}

/** A default kept as given: text as is, another value as its JSON. */
const asText = (v: unknown) =>
  v === undefined || v === null ? '' : typeof v === 'string' ? v : typeof v === 'number' || typeof v === 'boolean' ? String(v) : JSON.stringify(v);

/** The action's params; entries that are not records are left out, a missing name reads as "". */
export function paramsOf(a: ActionRecord): Param[] {
  if (!Array.isArray(a.params)) return [];
  return (a.params as unknown[])
    .filter((x): x is Record<string, unknown> => typeof x === 'object' && x !== null && !Array.isArray(x))
    .map((x) => ({ name: typeof x.name === 'string' ? x.name.trim() : asText(x.name).trim(), default: asText(x.default) }));
}

const ENV_NAME = /^[A-Za-z_][A-Za-z0-9_]*$/;

export const notShellVariableText = (name: string) =>
  `“${name}” cannot be a shell variable. A param's name starts with a letter or an underscore and holds letters, digits and underscores.`;

const and = (names: string[]) => names.join(' and ');

/** "<name> asks for <p>, and nothing filled it in. …": nobody types on an arrival or a gate. */
export const missingText = (action: string, names: string[]) =>
  names.length === 1
    ? `${action} asks for ${names[0]}, and nothing filled it in. Nobody types on a column's arrival, so give it a default on the Actions tab or press the button yourself.`
    : `${action} asks for ${and(names)}, and nothing filled them in. Nobody types on a column's arrival, so give them defaults on the Actions tab or press the button yourself.`;

/** A press left a value with no default blank: the first sentence alone. */
const unfilledText = (action: string, names: string[]) =>
  `${action} asks for ${and(names)}, and nothing filled ${names.length === 1 ? 'it' : 'them'} in.`;

/**
 * The values a run gets by name: the typed value trimmed, else the default trimmed. `typed` null means nobody typed
 * (an arrival or a gate): every param takes its default.
 */
export function valuesFor(a: ActionRecord, typed: Readonly<Record<string, string>> | null): Record<string, string> {
  const out: Record<string, string> = {};
  for (const p of paramsOf(a)) out[p.name] = (typed?.[p.name] ?? '').trim() || p.default.trim();
  return out;
}

/** Why the run cannot have its params: a name no shell takes, or values nothing filled in; null when none. */
export function paramsProblem(a: ActionRecord, typed: Readonly<Record<string, string>> | null): string | null {
  if (a.kind !== 'command' && a.kind !== 'prompt') return null;
  const params = paramsOf(a);
  const bad = params.find((p) => !ENV_NAME.test(p.name));
  if (bad) return notShellVariableText(bad.name);
  const values = valuesFor(a, typed);
  const missing = params.filter((p) => values[p.name] === '').map((p) => p.name);
  if (!missing.length) return null;
  return typed === null ? missingText(a.name, missing) : unfilledText(a.name, missing);
}

/** "NAME=value" pairs joined by blanks, followed by a blank; "" with no params. */
export const pairsLead = (values: Readonly<Record<string, string>>) => {
  const pairs = Object.entries(values).map(([k, v]) => `${k}=${v}`);
  return pairs.length ? `${pairs.join(' ')} ` : '';
};

/** A prompt's text with "$NAME" and "${NAME}" replaced by the values; an unknown name stays as written. */
export const withParams = (text: string, values: Readonly<Record<string, string>>) => expand(text, values);

/**
 * Values for a press from elsewhere (a dashboard tile): by name, then by name without regard to case, then the
 * defaults. Answers the values, and whether one is still missing (the form opens then).
 */
export function matchValues(a: ActionRecord, given: Readonly<Record<string, unknown>>): { values: Record<string, string>; missing: boolean } {
  const values: Record<string, string> = {};
  let missing = false;
  const keys = Object.keys(given);
  for (const p of paramsOf(a)) {
    const key = keys.find((k) => k === p.name) ?? keys.find((k) => k.toLowerCase() === p.name.toLowerCase());
    const v = key === undefined ? '' : asText(given[key]).trim();
    values[p.name] = v || p.default.trim();
    if (!values[p.name]) missing = true;
  }
  return { values, missing };
}
