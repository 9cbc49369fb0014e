/// The hooks a demo take shares with the rest of the page: the agents' extra variables, whether a take runs, the open
/// board as the player sees it, the quit that ends the take, and the steps the person takes. All empty outside a take.

/** A card as the take sees it. */
export interface TakeCard {
  id: string;
  title: string;
  column: string;
  archivedAt?: string;
  lastActedAt?: string;
}

/** The open project's board: its cards, and a move made as the person would make it. */
interface TakeBoard {
  cards(): readonly TakeCard[];
  move(id: string, column: string): Promise<unknown>;
}

/** What the person did, reported where the gesture happens, before the write that carries it out. */
export type Step =
  | { kind: 'new-card'; id: string; title: string; body: string }
  | { kind: 'assistant'; text: string }
  | { kind: 'move'; id: string; to: string }
  | { kind: 'approve'; id: string }
  | { kind: 'select'; id: string }
  | { kind: 'tab'; id: string; tab: string }
  | { kind: 'comment'; id: string; file: string; line: number; text: string }
  | { kind: 'submit'; id: string };

let env: Record<string, string> = {};
let running = false;
let board: TakeBoard | null = null;
let quit: (() => unknown) | null = null;
let quitAsked = false;
const boardListeners = new Set<() => void>();
const stepListeners = new Set<(step: Step) => void>();

/** Marks the take as running with the variables its agents get. */
export function beginTake(vars: Record<string, string>): void {
  env = { ...vars };
  running = true;
}

export const takeRunning = () => running;

/** The variables every agent started now gets: none outside a take. */
export const takeEnv = (): Record<string, string> => ({ ...env });

export function setTakeBoard(b: TakeBoard | null): void {
  board = b;
}
export const takeBoard = () => board;

/** Calls `listener` on every change of the open board; answers the unsubscribe. */
export function onTakeBoardChange(listener: () => void): () => void {
  boardListeners.add(listener);
  return () => boardListeners.delete(listener);
}
export function takeBoardChanged(): void {
  if (running) for (const l of [...boardListeners]) l();
}

/** The quit flow's quit without asking; a quit the take asked for before it was registered runs now. */
export function setTakeQuit(f: () => unknown): void {
  quit = f;
  if (quitAsked) void f();
}
export function quitTake(): void {
  quitAsked = true;
  if (quit) void quit();
}

/** Tells the recorder what the person did; nothing outside a take. */
export function reportStep(step: Step): void {
  if (!running) return;
  for (const l of [...stepListeners]) l(step);
}
export function onStep(listener: (step: Step) => void): () => void {
  stepListeners.add(listener);
  return () => stepListeners.delete(listener);
}
