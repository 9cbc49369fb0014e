/// Following a card for one viewer: its detail sent when it changes, its diff read again once changes settle, and
/// its session transcript sent as it grows.
import { errorMessage } from '../base/errors';
import { cardDetail, diffText, type BoardState, type DiffInput, type DiffText } from './viewers';

const diffFailed = (e: string) => `Could not read the diff: ${e}`;
const transcriptFailed = (e: string) => `Could not read the session transcript: ${e}`;

const DIFF_WAIT = 1000;

export interface TranscriptFollow {
  key: string;
  start(onEntries: (entries: readonly unknown[]) => void, onProblem: (text: string) => void): Promise<() => void>;
}

/** What following needs of the room: its feed and clock, a send to a viewer, and whether the viewer is still there. */
export interface FollowHost {
  feed: {
    board(): BoardState;
    diff(card: string): Promise<DiffInput[]>;
    transcript(card: string): TranscriptFollow | null;
  };
  clock: { setTimer(ms: number, fn: () => void): () => void };
  /** Sends to the viewer under the newest key. */
  send(id: string, m: Record<string, unknown>): void;
  /** True while `v` is still the viewer `id`. */
  holds(id: string, v: Follower): boolean;
}

/** A viewer as following sees it: the card it follows, if any. */
export interface Follower {
  follow: Follow | null;
}

export interface Follow {
  card: string;
  sent: string | null;
  diff: DiffText | { problem: string } | null;
  reading: boolean;
  again: boolean;
  cancel: (() => void) | null;
  facts: string;
  /** The transcript followed: its key, its stop, what was sent of it, its problem. */
  tKey: string | null;
  tStop: (() => void) | null;
  tSent: readonly unknown[];
  tProblem: string | null;
}

export const stopFollow = (f: Follow | null) => {
  if (!f) return;
  f.cancel?.();
  f.cancel = null;
  f.tStop?.();
  f.tStop = null;
  f.tKey = null;
};

export async function follow(h: FollowHost, id: string, v: Follower, card: unknown): Promise<void> {
  stopFollow(v.follow);
  v.follow = null;
  const facts = typeof card === 'string' ? h.feed.board().cards.find((c) => c.id === card) : undefined;
  if (!facts) {
    h.send(id, { t: 'missing', id: typeof card === 'string' ? card : null });
    return;
  }
  const f: Follow = {
    card: facts.id,
    sent: null,
    diff: null,
    reading: false,
    again: false,
    cancel: null,
    facts: JSON.stringify(facts),
    tKey: null,
    tStop: null,
    tSent: [],
    tProblem: null,
  };
  v.follow = f;
  sendDetail(h, id, f);
  followTranscript(h, id, v, f);
  void readDiff(h, id, v, f);
}

/** Starts, or starts again when the agent, path or run changed, the follow of the card's transcript. */
export function followTranscript(h: FollowHost, id: string, v: Follower, f: Follow): void {
  const t = h.feed.transcript(f.card);
  const key = t?.key ?? null;
  if (key === f.tKey) return;
  f.tStop?.();
  f.tStop = null;
  const first = f.tKey === null && f.tSent.length === 0;
  f.tKey = key;
  f.tSent = [];
  if (!first) h.send(id, { t: 'transcript', id: f.card, at: 0, entries: [] });
  if (!t) return;
  const live = () => v.follow === f && f.tKey === key && h.holds(id, v);
  t.start(
    (entries) => {
      if (!live()) return;
      const sent = f.tSent;
      let at = 0;
      while (at < sent.length && at < entries.length && sent[at] === entries[at]) at++;
      if (at === entries.length && at === sent.length) return;
      f.tSent = entries;
      h.send(id, { t: 'transcript', id: f.card, at, entries: entries.slice(at) });
      diffLater(h, id, v, f);
    },
    (text) => {
      if (!live()) return;
      f.tProblem = text;
      sendDetail(h, id, f);
    },
  ).then(
    (stop) => (live() ? (f.tStop = stop) : stop()),
    (e: unknown) => {
      if (!live()) return;
      f.tProblem = transcriptFailed(errorMessage(e));
      sendDetail(h, id, f);
    },
  );
}

/** A change of the card or its transcript reads the diff again once it settles. */
export function diffLater(h: FollowHost, id: string, v: Follower, f: Follow): void {
  f.cancel?.();
  f.cancel = h.clock.setTimer(DIFF_WAIT, () => {
    f.cancel = null;
    if (v.follow === f) void readDiff(h, id, v, f);
  });
}

/** Sends the followed card's detail when its text changed; "missing" once the card is gone. */
export function sendDetail(h: FollowHost, id: string, f: Follow): boolean {
  const facts = h.feed.board().cards.find((c) => c.id === f.card);
  if (!facts) {
    h.send(id, { t: 'missing', id: f.card });
    return false;
  }
  const detail = cardDetail(facts, f.diff, f.tProblem);
  const text = JSON.stringify(detail);
  if (text !== f.sent) {
    f.sent = text;
    h.send(id, { t: 'detail', detail });
  }
  return true;
}

async function readDiff(h: FollowHost, id: string, v: Follower, f: Follow): Promise<void> {
  if (f.reading) {
    f.again = true;
    return;
  }
  f.reading = true;
  do {
    f.again = false;
    try {
      f.diff = diffText(await h.feed.diff(f.card));
    } catch (e) {
      f.diff = { problem: diffFailed(errorMessage(e)) };
    }
    if (v.follow !== f || !h.holds(id, v)) return;
    if (!sendDetail(h, id, f)) {
      v.follow = null;
      return;
    }
  } while (f.again);
  f.reading = false;
}
