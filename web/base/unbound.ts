/// A seam's placeholder until start-up binds its owner. Reaching one is a wiring fault of this build, not something a
/// person can meet, so it names the seam rather than saying something to the person.
export const unbound =
  (seam: string) =>
  (..._args: unknown[]): never => {
    throw notBound(seam);
  };

/** The error of a seam or registry entry reached before start-up bound it. */
export const notBound = (seam: string) => new Error(`${seam} was called before start-up bound it.`);
