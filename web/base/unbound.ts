/// A service member's or registry entry's placeholder until start-up binds its owner. Reaching one is a wiring fault of
/// this build, not something a person can meet, so it names what was reached rather than saying something to the person.
export const unbound =
  (name: string) =>
  (..._args: unknown[]): never => {
    throw notBound(name);
  };

/** The error of a service member or registry entry reached before start-up bound it. */
export const notBound = (name: string) => new Error(`${name} was called before start-up bound it.`);
