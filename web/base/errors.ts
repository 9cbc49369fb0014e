/// A failure as the interface words it.

/** The message of an `Error`; anything else thrown, as `String` gives it. */
export function errorMessage(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}
