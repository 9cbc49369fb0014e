/// A service: what code in a lower folder calls and a folder above it provides, bound once at start-up. Every service
/// has the same shape: the caller's folder declares its interface and makes it with `service`, the owner's folder binds
/// its functions, tests bind fakes and reset. A member called before its owner bound it throws the sentence that names
/// it (a wiring fault of this build, never something a person meets), unless the service gave it a default.
import { notBound } from './unbound';

interface Service<T extends object> {
  /** Replaces some members (the owner at start-up, tests with fakes). */
  bind(some: Partial<T>): void;
  /** The members as bound now. */
  get(): T;
  /** Back to the defaults (tests). */
  reset(): void;
}

/**
 * Makes a service named `name`. `defaults` holds the members that have a harmless answer before start-up (nothing
 * runs yet, nothing is queued); every other member throws until bound.
 */
export function service<T extends object>(name: string, defaults: Partial<T> = {}): Service<T> {
  let bound: Partial<T> = { ...defaults };
  const view = new Proxy({} as T, {
    get(_target, key) {
      const member = (bound as Record<PropertyKey, unknown>)[key];
      // Not a promise: awaiting a service answers the service.
      if (member !== undefined || typeof key !== 'string' || key === 'then') return member;
      return () => {
        throw notBound(`${name}.${key}`);
      };
    },
  });
  return {
    bind: (some) => void (bound = { ...bound, ...some }),
    get: () => view,
    reset: () => void (bound = { ...defaults }),
  };
}
