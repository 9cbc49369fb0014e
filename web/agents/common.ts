/// What the five agent adapters share: the hook configuration builder, where a record keeps a conversation id, the
/// per-run model lists and sending into a session (what the check needs of them is in ./needs.ts).
import { installHook, shellWord } from '../events/hook';
import { LEADS, sendToSession } from '../sessions/sessions';
import { isObject } from '../base/objects';

type Obj = Record<string, unknown>;

// ---- Hook configuration ----

/** One hook event an agent reports, with its optional matcher. */
export type HookEvent = readonly [name: string, matcher?: string];

/** The hook configuration of Claude Code, Codex and Grok Build: one key per event, in order, each running the command. */
export function hookConfig(events: readonly HookEvent[], command: string): Obj {
  const out: Obj = {};
  for (const [name, matcher] of events) {
    const entry: Obj = matcher === undefined ? {} : { matcher };
    entry.hooks = [{ type: 'command', command }];
    out[name] = [entry];
  }
  return out;
}

/** The hook script run by sh for the card: its id written in, or the session's `MORVEX_TASK`. */
export const hookCommand = (script: string, card?: string) => `sh ${shellWord(script)} ${card ?? '"$MORVEX_TASK"'}`;

/** Writes the hook script and every agent's stop list; answers the script's path. */
export const hookScriptPath = () => installHook();

// ---- Conversation ids ----

/** Where an agent keeps its conversation id on a card or chat tab. */
export interface SessionKeeping {
  sessionId(record: object): string | null;
  withSessionId(record: object, id: string | null | undefined): Obj;
}

/** The id under a key of its own (`claudeSessionId`, `codexSessionId`); an empty id clears the key. */
export function ownSessionKey(key: string): SessionKeeping {
  return {
    sessionId: (record) => {
      const v = (record as Obj)[key];
      return typeof v === 'string' && v !== '' ? v : null;
    },
    withSessionId: (_record, id) => ({ [key]: id || undefined }),
  };
}

/** The id as the agent's entry of the record's `sessionIds` map; the other agents' entries stay. */
export function mappedSessionKey(agent: string): SessionKeeping {
  return {
    sessionId: (record) => {
      const map = (record as Obj).sessionIds;
      const v = isObject(map) ? map[agent] : undefined;
      return typeof v === 'string' && v !== '' ? v : null;
    },
    withSessionId: (record, id) => {
      const held = (record as Obj).sessionIds;
      const ids: Obj = { ...(isObject(held) ? held : {}) };
      if (id) ids[agent] = id;
      else delete ids[agent];
      return { sessionIds: ids };
    },
  };
}

// ---- Model lists ----

/** A list fetched once per run and then reused, a failed or empty answer too. */
export function oncePerRun<T>(fetch: () => Promise<T>, failed: T): () => Promise<T> {
  let held: Promise<T> | null = null;
  return () => (held ??= fetch().catch(() => failed));
}

// ---- Sending ----

/** Who sends text to a card's agent: the person, or the application on its own behalf. */
export type Sender = 'you' | 'app';

/** Sends into the card's live session with the lead sentence of the sender (Claude Code) or none. */
export const sender = (withLead: boolean) => (card: string, project: string, text: string, lead: Sender) =>
  sendToSession(card, project, text, withLead ? LEADS[lead] : null);
