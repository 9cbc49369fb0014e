/// Views and libraries the first screen does not draw come as modules of their own (a dynamic `import()` each):
/// loaded the first time something shows them, and all of them once the board is drawn, so the start-up script stays
/// small while the first terminal, diff or editor still opens without a wait. Their styles are in the page's style
/// sheet from the start (the build puts every module's CSS there), so a view never shows unstyled.
import { useEffect, useState, type ComponentType, type JSX } from 'react';
import { errorMessage } from '../base/errors';

export const lazyFailedText = (name: string, reason: string) => `Could not load the ${name} view: ${reason}`;

interface Lazy<T> {
  /** What the failure sentence calls it: "Could not load the <name> view". */
  readonly name: string;
  /** The module once it has loaded, else null. */
  now(): T | null;
  /** Loads the module once; rejects with the failure sentence, and a later call tries again. */
  load(): Promise<T>;
}

const registered: Lazy<unknown>[] = [];
const earlyOnes: Lazy<unknown>[] = [];
let preloading = false;
let preloadBegan: () => void = () => {};
const preloadBegun = new Promise<void>((resolve) => (preloadBegan = resolve));

/**
 * A module loaded by `importer` (a dynamic `import()`) on first use. `early`: what the first board needs right after it
 * is drawn (the card engine, the pane); the preload fetches these before the large libraries.
 */
export function lazy<T>(name: string, importer: () => Promise<T>, { early = false }: { early?: boolean } = {}): Lazy<T> {
  let value: T | null = null;
  let pending: Promise<T> | null = null;
  const mod: Lazy<T> = {
    name,
    now: () => value,
    load() {
      if (value !== null) return Promise.resolve(value);
      pending ??= importer().then(
        (v) => (value = v),
        (e: unknown) => {
          pending = null;
          throw new Error(lazyFailedText(name, errorMessage(e)));
        },
      );
      return pending;
    },
  };
  (early ? earlyOnes : registered).push(mod);
  if (preloading) void mod.load().catch(() => {});
  return mod;
}

/**
 * The module for a view: null while it loads, and the failure sentence if it could not. `afterPreload`: a view the
 * first screen mounts waits for the preload rather than loading before the board is drawn.
 */
export function useLazy<T>(mod: Lazy<T>, afterPreload = false): { value: T | null; failed: string | null } {
  const [value, setValue] = useState<T | null>(() => mod.now());
  const [failed, setFailed] = useState<string | null>(null);
  useEffect(() => {
    if (value !== null) return;
    let live = true;
    (afterPreload ? preloadBegun : Promise.resolve())
      .then(() => mod.load())
      .then(
        (v) => live && setValue(() => v),
        (e: unknown) => live && setFailed(errorMessage(e)),
      );
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [mod]);
  return { value, failed };
}

/**
 * A component that lives in a lazily loaded module: a small placeholder while the module loads, the failure sentence
 * in its place if it cannot (the rest of the window goes on working), then the component itself.
 */
export function lazyView<M, P extends object>(
  mod: Lazy<M>,
  pick: (m: M) => ComponentType<P>,
  { afterPreload = false, placeholder }: { afterPreload?: boolean; placeholder?: () => JSX.Element } = {},
): (props: P) => JSX.Element {
  return function LazyView(props: P) {
    const { value, failed } = useLazy(mod, afterPreload);
    if (value !== null) {
      const View = pick(value);
      return <View {...props} />;
    }
    if (failed) {
      return (
        <p className="lazy-failed" data-lazy={mod.name} role="alert">
          {failed}
        </p>
      );
    }
    // A view that holds a place in the layout keeps it while it loads, so nothing beside it moves.
    if (placeholder) return placeholder();
    return <div className="lazy-loading" data-lazy={mod.name} aria-busy="true" />;
  };
}

/** The performance mark set when the preload starts. */
const PRELOAD_MARK = 'lazy-preload';

/** Loads every lazy module, those registered later too, while the person looks at the board: the early ones first. */
export function preloadLazy(): void {
  if (preloading) return;
  // A profile or a test can tell from it that nothing lazy was fetched before the board was drawn.
  performance.mark(PRELOAD_MARK);
  preloading = true;
  preloadBegan();
  const loadAll = (mods: Lazy<unknown>[]) => Promise.allSettled(mods.map((mod) => mod.load()));
  void loadAll(earlyOnes).then(() => loadAll(registered));
}
