/// Counts as the interface says them.

/** "<n> <one>" for 1, else "<n> <many>"; `many` is `one` plus "s" unless given. */
export function plural(n: number, one: string, many = `${one}s`): string {
  return `${n} ${n === 1 ? one : many}`;
}
