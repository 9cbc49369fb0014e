/// Hands a library chunk's exports to the page that loaded it. Imports nothing, so a chunk carries no copy of the
/// page's own modules.
export function provide(name: string, lib: unknown): void {
  const g = globalThis as { __morvexLibs?: Record<string, unknown> };
  (g.__morvexLibs ??= {})[name] = lib;
}
