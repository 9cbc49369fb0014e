// The page's side of the bridge: commands, channels and native events. This is the only code that
// talks to the shell. Calls leave as "morvex:call" events on the document, which the bridge's
// isolated script forwards; everything the shell sends back (replies, events, channel messages)
// arrives in order as "morvex:deliver" batches.
import type { FileText } from '../base/host';

/** A call's arguments: one JSON object keyed by argument name. */
export type Args = Record<string, unknown>;

type Delivery = { reply: string; ok?: unknown; err?: string } | { event: string; payload: unknown } | { channel: number; message: unknown };

interface Pending {
  resolve(value: unknown): void;
  reject(reason: string): void;
  channels: number[];
}

// Several bundles may share one page (a self-test beside the app); ids must not collide.
const instance = Math.random().toString(36).slice(2, 10);
let counter = 0;
let channelCounter = Math.floor(Math.random() * 2 ** 40) * 1024;
const pending = new Map<string, Pending>();
const channels = new Map<number, Channel<never>>();
const listeners = new Map<string, Set<(payload: unknown) => void>>();
let wired: EventTarget | undefined;

function nextId(): string {
  counter += 1;
  return `${instance}-${counter}`;
}

function target(): EventTarget {
  const doc = globalThis.document as EventTarget | undefined;
  if (!doc) throw new Error('no document to reach the shell through');
  if (wired !== doc) {
    doc.addEventListener('morvex:deliver', onDeliver);
    wired = doc;
  }
  return doc;
}

function onDeliver(e: Event): void {
  const detail = (e as CustomEvent).detail;
  if (typeof detail !== 'string') return;
  let batch: Delivery[];
  try {
    batch = JSON.parse(detail) as Delivery[];
  } catch {
    return;
  }
  for (const m of batch) route(m);
}

function route(m: Delivery): void {
  if ('reply' in m) {
    const p = pending.get(m.reply);
    if (!p) return;
    pending.delete(m.reply);
    // Every message of a channel arrives before the reply of the call that carried it.
    for (const id of p.channels) if (!channels.get(id)?.keep) channels.delete(id);
    if (typeof m.err === 'string') p.reject(m.err);
    else p.resolve(m.ok ?? null);
  } else if ('event' in m) {
    for (const handler of [...(listeners.get(m.event) ?? [])]) {
      try {
        handler(m.payload);
      } catch (err) {
        console.error(`listener of ${m.event} failed:`, err);
      }
    }
  } else if ('channel' in m) {
    channels.get(m.channel)?.deliver(m.message);
  }
}

/** A stream of messages from one command call; pass it as an argument. */
export class Channel<T> {
  readonly id = ++channelCounter;
  onmessage: (message: T) => void;
  /** Kept after its call's reply (a watch's changes keep coming) until `close()`. */
  readonly keep: boolean;

  constructor(onmessage?: (message: T) => void, options: { keep?: boolean } = {}) {
    this.onmessage = onmessage ?? (() => {});
    this.keep = options.keep ?? false;
    channels.set(this.id, this as unknown as Channel<never>);
  }

  /** Stops delivery to this channel. */
  close(): void {
    channels.delete(this.id);
  }

  /** @internal */
  deliver(message: unknown): void {
    this.onmessage(message as T);
  }

  toJSON(): { $channel: number } {
    return { $channel: this.id };
  }
}

/**
 * Calls a command of the shell. Resolves with its JSON result (null when it has none); rejects with
 * its error, one plain sentence.
 */
export function invoke<T = unknown>(cmd: string, args: Args = {}): Promise<T> {
  return send<T>(cmd, args);
}

/**
 * `invoke` with the text argument `key` carried raw after the call's JSON instead of escaped inside it: a whole
 * board crosses without its quotes being escaped here and unescaped by the shell. The text crosses as UTF-8, so a lone
 * surrogate (which has no UTF-8 form) arrives as U+FFFD, as any UTF-8 encoder writes it.
 */
export function invokeWithBody<T = unknown>(cmd: string, args: Args, key: string, text: FileText): Promise<T> {
  const wellFormed = (piece: string) => (piece as WellFormed).toWellFormed();
  return send<T>(cmd, args, key, typeof text === 'string' ? [wellFormed(text)] : text.map(wellFormed));
}

type WellFormed = string & { isWellFormed(): boolean; toWellFormed(): string };

function send<T>(cmd: string, args: Args, bodyKey?: string, text?: readonly string[]): Promise<T> {
  const doc = target();
  const id = nextId();
  const used: number[] = [];
  const call = JSON.stringify(
    { id, cmd, args, ...(bodyKey === undefined ? {} : { body: bodyKey }) },
    function (this: unknown, key: string, value: unknown) {
      // The replacer sees a channel's toJSON() result; the holder still has the channel itself.
      const raw = (this as Record<string, unknown>)[key];
      if (raw instanceof Channel) used.push(raw.id);
      // The shell reads UTF-8 and refuses an escaped lone surrogate, the call's id with it, so its answer would never
      // come: such a text crosses with U+FFFD in its place, as the raw body does.
      if (typeof value === 'string' && !(value as WellFormed).isWellFormed()) return (value as WellFormed).toWellFormed();
      return value;
    },
  );
  // The call's JSON holds no raw newline, so the first one ends it and the body follows.
  // Pieces are joined once, with the call.
  const detail = text === undefined ? call : [call, '\n', ...text].join('');
  return new Promise<T>((resolve, reject) => {
    pending.set(id, { resolve: resolve as (v: unknown) => void, reject, channels: used });
    doc.dispatchEvent(new CustomEvent('morvex:call', { detail }));
  });
}

/** Subscribes to an event by name; the handler gets its payload. Answers the unsubscribe function. */
export function listen<T = unknown>(event: string, handler: (payload: T) => void): () => void {
  target();
  let set = listeners.get(event);
  if (!set) listeners.set(event, (set = new Set()));
  const h = handler as (payload: unknown) => void;
  set.add(h);
  return () => {
    set.delete(h);
    if (set.size === 0 && listeners.get(event) === set) listeners.delete(event);
  };
}

/** Sends an event to every window's page, this one included. */
export function emit(event: string, payload: unknown = null): Promise<void> {
  return invoke('plugin:event|emit', { event, payload });
}

/** Sends an event to the page of the window labelled `target` only. */
export function emitTo(target: string, event: string, payload: unknown = null): Promise<void> {
  return invoke('plugin:event|emit_to', { target, event, payload });
}
