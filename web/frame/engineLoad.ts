/// The card engine (./engine.ts) comes as a module of its own, loaded once the first board is drawn, so the first
/// screen's script stays small. Whatever needs it before then waits on the load; nothing is dropped.
import { slots } from '../board/services/slots';
import { unbound } from '../base/unbound';
import { lazy, preloadLazy } from '../ui/lazy';

export type EngineModule = typeof import('./engine');

/** What the page gives the card engine. */
export interface LiveIo {
  /** Subscribes to the window gaining the focus; answers the function that ends it. */
  onFocus?(listener: () => void): () => void;
}

/** What the window's start adds for the engine: showing a card, and the projects' list. */
export interface EngineIo extends LiveIo {
  selectCard(card: string | null): Promise<void>;
  showProjects(): void;
}

const engineModule = lazy('card engine', () => import('./engine'), { early: true });
let io: EngineIo = { selectCard: unbound('selectCard'), showProjects: unbound('showProjects') };
let binding: Promise<EngineModule> | null = null;
let bound: EngineModule | null = null;
let waiting: ((m: EngineModule) => void)[] = [];

/** The engine loaded and bound (once per window): its handlers registered, its services bound, the card logs followed. */
export function loadEngine(): Promise<EngineModule> {
  // Asked for once the first screen is drawn (or by a press that needs it): every other lazy module follows.
  preloadLazy();
  binding ??= engineModule.load().then(async (m) => {
    // The engine keeps what it is given; these reach the io the start binds, even when a press loads it first.
    await m.bindEngine({ ...io, selectCard: (card) => io.selectCard(card), showProjects: () => io.showProjects() });
    bound = m;
    for (const work of waiting.splice(0)) work(m);
    return m;
  });
  return binding;
}

/** The engine if it is bound, else null: what it alone keeps (its chats, its queue) cannot exist before. */
export const engineNow = (): EngineModule | null => bound;

/** Runs `work` once the engine is bound, without asking for it to load. */
export function afterEngine(work: (m: EngineModule) => void): void {
  if (bound) work(bound);
  else waiting.push(work);
}

/**
 * Before the engine: the window's io kept for it, and the tile's "Send to agent" bound to wait on its load. The
 * engine binds its own in its place.
 */
export function bindEngineLater(live: EngineIo): void {
  io = live;
  slots.bind({ sendBrief: async (...args) => (await loadEngine()).sendBrief(...args) });
}

/** Forgets the binding so the next start binds again (tests). */
export function resetEngine(): void {
  bound?.unbindEngine();
  bound = null;
  binding = null;
  waiting = [];
}
