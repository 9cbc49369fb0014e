/// Headless agent turns from the interface: start one, follow its lines, write to it, kill it.
import { host } from '../base/host';

/** The end of a turn: the exit code (null when a signal ended it) and a wait failure's text. */
export interface Ended {
  code: number | null;
  error: string | null;
}

/** What a prompt-action turn runs for; `card` is empty for a project action. */
export interface Turn {
  card: string;
  action: string;
}

/** Called with each standard-output line, each standard-error line, and once at the end. */
export interface TurnHandlers {
  line: (line: string) => void;
  stderr: (line: string) => void;
  ended: (ended: Ended) => void;
}

/** A started turn. */
export interface TurnHandle {
  /** Writes the text to the turn's standard input exactly as given. */
  write(data: string): Promise<void>;
  /** Kills the turn's process group; its `ended` still follows. */
  kill(): Promise<void>;
}

/** Arguments of the `assistant` command, without `id`. */
interface AssistantArgs {
  agent: string;
  cwd: string;
  env: Record<string, string>;
  settings?: string | null;
  instructions?: string | null;
  mcp?: string | null;
  others?: string[] | null;
  model?: string | null;
  prompt?: string | null;
  resume?: string | null;
  tab?: string | null;
}

/** Arguments of the `action_turn` command, without `id`. */
interface ActionTurnArgs {
  agent: string;
  cwd: string;
  env: Record<string, string>;
  prompt: string;
  model?: string | null;
  turn: Turn;
  mcp?: string | null;
  allow?: string[] | null;
  home?: string | null;
}

// Subscribes before the command runs, so no line can be missed; the subscriptions end with the
// turn's exit, or at once when the command refuses.
async function startTurn(command: 'assistant' | 'action_turn', args: object, on: TurnHandlers): Promise<TurnHandle> {
  const h = host();
  const id = crypto.randomUUID();
  const stops: (() => void)[] = [];
  const unsubscribe = () => {
    for (const stop of stops.splice(0)) stop();
  };
  let over = false;
  stops.push(await h.listen<string>(`claude:${id}`, (line) => !over && on.line(line)));
  stops.push(await h.listen<string>(`claude:${id}:err`, (line) => !over && on.stderr(line)));
  stops.push(
    await h.listen<Ended>(`claude:${id}:exit`, (ended) => {
      if (over) return;
      over = true;
      unsubscribe();
      on.ended(ended);
    }),
  );
  try {
    await h.invoke(command, { id, ...args });
  } catch (e) {
    over = true;
    unsubscribe();
    throw e;
  }
  return {
    write: async (data) => void (await h.invoke('claude_write', { id, data })),
    kill: async () => void (await h.invoke('claude_kill', { id })),
  };
}

/** Starts one project-assistant turn. */
export function startAssistant(args: AssistantArgs, on: TurnHandlers): Promise<TurnHandle> {
  return startTurn('assistant', args, on);
}

/** Starts one prompt-action turn. */
export function startActionTurn(args: ActionTurnArgs, on: TurnHandlers): Promise<TurnHandle> {
  return startTurn('action_turn', args, on);
}

/** The running prompt-action turns. */
export function turnsRunning(): Promise<Turn[]> {
  return host().invoke<Turn[]>('turns_running');
}

/** Calls `changed` whenever a prompt-action turn starts or ends; resolves to the unsubscriber. */
export function onTurns(changed: () => void): Promise<() => void> {
  return host().listen<null>('turns', () => changed());
}
