/// A failure as the interface words it.

/** The message of an `Error`; anything else thrown, as `String` gives it. */
export function errorMessage(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

/** A failure as a line of a log or a file's place: "Error: " before an `Error`'s message; anything else as given. */
export function errorLine(e: unknown): string {
  return e instanceof Error ? `Error: ${e.message}` : String(e);
}
