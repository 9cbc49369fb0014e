/// The remote-viewing room: holds a room on a WebSocket relay, admits viewers with a link's token, seals what they are
/// shown, and turns their presses into the desktop's own presses. The relay and the viewers are outside parties:
/// their frames are checked against the protocol and never quoted back.
import type { RemoteShown } from '../assistant/dockControls';
import { LINE_LIMITS, overLimit } from '../base/lineLimits';
import { forgetKeys, open, randomText, roomIdOf, seal } from './seal';
import {
  boardMessage,
  cardsDelta,
  droppedRelayText,
  fromHeld,
  hostAddress,
  proposalsOf,
  relayAllowed,
  relayHost,
  sentOf,
  viewerLink,
  type BoardState,
  type DiffInput,
  type RecoverKind,
  type SentBoard,
} from './viewers';
import { errorMessage } from '../base/errors';
import { diffLater, follow, followTranscript, sendDetail, stopFollow, type Follow, type FollowHost, type TranscriptFollow } from './follow';

export const EXPIRED = 'This link has expired. Make a new one in the desktop app.';
export const UNREADABLE = 'A message could not be read. Joining again.';
export const BUTTON_GONE = 'That button is gone. The card changed on the desktop.';
export const QUESTION_CLOSED = 'That question is closed. It was answered on the desktop, or it went away.';
export const STILL_WORKING = 'The agent is still working. Interrupt it first.';
export const TAKEN = 'Another Morvex window took this link.';
export const NO_RELAY = 'No relay answers. Trying again in 5 s.';
export const BAD_FRAME = 'The relay sent a message outside its protocol. It was left out.';
const NO_RELAY_ALLOWED = 'No relay is set that may carry the room.';
export const LINK_USED_UP = 'This link has let in as many browsers as it may. Make a new one in the desktop app.';
export const ROOM_FULL = 'As many browsers as the room takes are viewing. Close one and join again.';
export const IN_USE = 'This link is open in another browser.';
export const TEXT_TOO_LONG = `The text is longer than ${LINE_LIMITS.text} characters.`;

const TOKEN_LIFE = 10 * 60_000;
const ROTATE_EVERY = 8 * 60_000;
const RESUME_LIFE = 24 * 3600_000;
const HELD_WAIT = 5000;
const RETRY_WAIT = 5000;
const BURST = 100;
/** Admissions one access token allows in its life, and viewers admitted at once: a relay sees tokens in clear. */
const ADMITS_PER_TOKEN = 8;
const MAX_VIEWERS = 10;
/** A relay frame longer than this is left out unread. */
const MAX_FRAME = 16 * 1024 * 1024;

/** The part of a WebSocket the room uses; the page's WebSocket and the `ws` package both fit. */
export interface SocketLike {
  send(text: string): void;
  close(code?: number): void;
  onopen: ((ev: unknown) => void) | null;
  onmessage: ((ev: { data: unknown }) => void) | null;
  onclose: ((ev: { code: number }) => void) | null;
  onerror: ((ev: unknown) => void) | null;
}

interface Clock {
  now(): number;
  setTimer(ms: number, fn: () => void): () => void;
}

/** What the window gives the room: the board as it is now, its presses, the active chat. */
export interface RoomFeed {
  board(): BoardState;
  /** Each answers null when done, "working" when the agent still works, else the refusal text. */
  move(card: string, column: string): Promise<string | null>;
  archive(card: string): Promise<string | null>;
  run(card: string, action: string, values: Record<string, string>): Promise<string | null>;
  recover(card: string, kind: RecoverKind): Promise<string | null>;
  answer(proposal: string, ok: boolean, note?: string): Promise<string | null>;
  /** The active chat's entries and state. */
  chat(): { entries: readonly unknown[]; state: string };
  say(text: string): Promise<void>;
  /** The card's diff since it forked, per file; throws the reason. */
  diff(card: string): Promise<DiffInput[]>;
  /** What the card's transcript follow would be now: a key that changes with the agent, path or run, and its start. */
  transcript(card: string): TranscriptFollow | null;
}

/** What the room tells the dock: the dock's own record of it. */
export type RemoteStatus = RemoteShown;

interface RoomOptions {
  project: string;
  relays: readonly string[];
  secret: string;
  socket(url: string): SocketLike;
  clock: Clock;
  feed: RoomFeed;
  onStatus(s: RemoteStatus | null): void;
}

interface Token {
  token: string;
  key: string;
  expires: number;
  admitted: number;
  /** The ivs of the join proofs that admitted a viewer: a proof the relay saw lets nobody in again. */
  proofs: Set<string>;
}

interface Resume {
  key: string;
  lastUse: number;
  proofs: Set<string>;
}

interface Viewer {
  nonce: string;
  last: number;
  /** The resume token the viewer holds. */
  resume: string;
  follow: Follow | null;
}

interface Conn {
  ws: SocketLike;
  relay: number;
  held: boolean;
  closed: boolean;
  /** Sends of this socket, in the order they were made; they end with it. */
  chain: Promise<void>;
  cancelWait: (() => void) | null;
}

type Msg = Record<string, unknown>;

const isRecord = (v: unknown): v is Msg => typeof v === 'object' && v !== null && !Array.isArray(v);
/** A viewer id the relay may route: not empty and not the broadcast address. */
const viewerId = (v: unknown): v is string => typeof v === 'string' && v !== '' && v !== '*';

export class Room {
  readonly project: string;
  private readonly relays: string[];
  private readonly dropped: string[];
  private roomId = '';
  private tokens: Token[] = [];
  private conn: Conn | null = null;
  private viewers = new Map<string, Viewer>();
  private resumes = new Map<string, Resume>();
  private sentChat: { entries: readonly unknown[]; state: string };
  private lineOut = false;
  private sentBoard: SentBoard;
  private sentProposals: string;
  private answering = new Set<string>();
  private burst: (() => void) | null = null;
  private rotation: (() => void) | null = null;
  private retry: (() => void) | null = null;
  private round: number[] = [];
  private problem: string | null;
  private incoming: Promise<void> = Promise.resolve();
  private stopped = false;
  private taken = false;
  private readonly follows: FollowHost;

  /** The relays left out, named for as long as the room runs. */
  private get droppedText(): string | null {
    return this.dropped.length ? this.dropped.map(droppedRelayText).join(' ') : null;
  }

  private withDropped(text: string | null): string | null {
    return [this.droppedText, text].filter(Boolean).join(' ') || null;
  }

  constructor(private readonly o: RoomOptions) {
    this.project = o.project;
    this.relays = o.relays.filter(relayAllowed);
    this.dropped = o.relays.filter((r) => !relayAllowed(r));
    this.problem = this.droppedText;
    this.tokens = [this.freshToken()];
    const chat = o.feed.chat();
    this.sentChat = { entries: chat.entries, state: chat.state };
    const b = o.feed.board();
    this.sentBoard = sentOf(b);
    this.sentProposals = JSON.stringify(proposalsOf(b));
    this.follows = {
      feed: o.feed,
      clock: o.clock,
      send: (id, m) => this.to(id, this.newestKey, m),
      holds: (id, v) => this.viewers.get(id) === v,
    };
  }

  /** Works out the room and connects; the status follows every change. */
  async start(): Promise<void> {
    this.roomId = await roomIdOf(this.o.secret);
    if (this.stopped) return;
    this.armRotation();
    if (this.relays.length === 0) {
      this.problem = this.withDropped(NO_RELAY_ALLOWED);
      this.report();
      return;
    }
    this.round = this.relays.map((_, i) => i);
    this.report();
    this.next();
  }

  status(): RemoteStatus | null {
    if (this.stopped && !this.taken) return null;
    const held = this.conn?.held ? this.conn.relay : null;
    const newest = this.tokens[this.tokens.length - 1]!;
    return {
      projectId: this.project,
      url: held !== null && !this.taken ? viewerLink(this.relays[held]!, this.roomId, newest.token, newest.key) : null,
      status: this.taken ? 'taken' : held !== null ? 'open' : 'connecting',
      problem: this.problem,
      viewers: this.viewers.size,
      relay: held !== null ? relayHost(this.relays[held]!) : null,
    };
  }

  private report(): void {
    this.o.onStatus(this.status());
  }

  private freshToken(): Token {
    return { token: randomText(18), key: randomText(32), expires: this.o.clock.now() + TOKEN_LIFE, admitted: 0, proofs: new Set() };
  }

  private get newestKey(): string {
    return this.tokens[this.tokens.length - 1]!.key;
  }

  // ---- Connecting ----

  private next(): void {
    if (this.stopped) return;
    const i = this.round.shift();
    if (i === undefined) {
      this.problem = this.withDropped(NO_RELAY);
      this.report();
      this.retry = this.o.clock.setTimer(RETRY_WAIT, () => {
        this.retry = null;
        this.round = this.relays.map((_, j) => j);
        this.next();
      });
      return;
    }
    let ws: SocketLike;
    try {
      ws = this.o.socket(hostAddress(this.relays[i]!));
    } catch {
      // A socket the page refuses to open counts as a relay that does not answer.
      this.o.clock.setTimer(0, () => this.next());
      return;
    }
    const conn: Conn = { ws, relay: i, held: false, closed: false, chain: Promise.resolve(), cancelWait: null };
    this.conn = conn;
    conn.cancelWait = this.o.clock.setTimer(HELD_WAIT, () => {
      if (!conn.held) ws.close();
    });
    ws.onopen = () => {
      if (this.conn === conn) ws.send(JSON.stringify({ t: 'host', room: this.roomId, secret: this.o.secret }));
    };
    ws.onmessage = (ev) => {
      const data = ev.data;
      this.incoming = this.incoming.then(() => this.frame(conn, data)).catch(() => {});
    };
    ws.onerror = () => {};
    ws.onclose = (ev) => (this.incoming = this.incoming.then(() => this.closed(conn, ev.code)).catch(() => {}));
  }

  private closed(conn: Conn, code: number): void {
    conn.closed = true;
    conn.cancelWait?.();
    if (this.conn !== conn || this.stopped) return;
    this.conn = null;
    if (code === 4001) {
      this.taken = true;
      this.problem = TAKEN;
      this.stop();
      return;
    }
    this.dropViewers();
    if (conn.held) {
      const n = this.relays.length;
      this.round = Array.from({ length: n }, (_, k) => (conn.relay + 1 + k) % n);
    }
    this.report();
    this.next();
  }

  private dropViewers(): void {
    for (const v of this.viewers.values()) stopFollow(v.follow);
    this.viewers.clear();
  }

  // ---- Frames from the relay ----

  private async frame(conn: Conn, data: unknown): Promise<void> {
    if (this.conn !== conn || conn.closed) return;
    if (conn.held && typeof data === 'string' && data.length > MAX_FRAME) return this.badFrame();
    let f: unknown;
    try {
      f = typeof data === 'string' ? JSON.parse(data) : typeof data === 'object' && data !== null ? JSON.parse(String(data)) : undefined;
    } catch {
      f = undefined;
    }
    if (!conn.held) {
      if (isRecord(f) && f.t === 'held') {
        conn.held = true;
        conn.cancelWait?.();
        this.problem = this.droppedText;
        this.report();
      }
      return;
    }
    if (!isRecord(f)) return this.badFrame();
    if (f.t === 'left' && viewerId(f.from)) {
      this.drop(f.from);
      return;
    }
    if (f.t === undefined && viewerId(f.from) && 'msg' in f) return this.fromViewer(f.from, f.msg);
    if (f.t === 'held') return;
    this.badFrame();
  }

  private badFrame(): void {
    this.problem = this.withDropped(BAD_FRAME);
    this.report();
  }

  private drop(id: string): void {
    const v = this.viewers.get(id);
    if (!v) return;
    stopFollow(v.follow);
    this.viewers.delete(id);
    this.report();
  }

  private async fromViewer(id: string, msg: unknown): Promise<void> {
    if (isRecord(msg) && msg.t === 'join') return this.join(id, msg);
    const v = this.viewers.get(id);
    if (!v) return;
    const m = await this.openFor(v, msg);
    if (!m || m.nonce !== v.nonce || typeof m.n !== 'number' || !Number.isFinite(m.n) || m.n <= v.last) {
      this.relay({ t: 'refuse', to: id, text: UNREADABLE });
      this.drop(id);
      return;
    }
    v.last = m.n;
    await this.act(id, v, m);
  }

  private async openFor(v: Viewer, msg: unknown): Promise<Msg | null> {
    const keys = [...this.tokens].reverse().map((t) => t.key);
    const resume = this.resumes.get(v.resume);
    if (resume) keys.push(resume.key);
    for (const k of keys) {
      try {
        const m = await open(k, msg);
        return isRecord(m) ? m : null;
      } catch {
        // Not under this key; the next is tried.
      }
    }
    return null;
  }

  // ---- Joining ----

  private async join(id: string, m: Msg): Promise<void> {
    const now = this.o.clock.now();
    const held = new Set([...this.viewers.values()].map((v) => v.resume));
    for (const [t, r] of this.resumes) if (now - r.lastUse > RESUME_LIFE && !held.has(t)) this.resumes.delete(t);
    const token = typeof m.token === 'string' ? m.token : '';
    const access = this.tokens.find((t) => t.token === token && t.expires > now);
    const resume = access ? undefined : this.resumes.get(token);
    const proof = m.room === this.roomId && (access || resume) ? await this.proven(m, (access ?? resume)!) : null;
    if (!proof) {
      this.relay({ t: 'refuse', to: id, text: EXPIRED });
      return;
    }
    // Spent even when the join is turned away below: a relay replaying it later gets nothing more.
    (access ?? resume)!.proofs.add(proof);
    const again = this.viewers.get(id);
    const full = this.viewers.size >= MAX_VIEWERS && !again;
    const inUse = resume && [...this.viewers].some(([vid, v]) => vid !== id && v.resume === token);
    const refusal = inUse ? IN_USE : access && access.admitted >= ADMITS_PER_TOKEN ? LINK_USED_UP : full ? ROOM_FULL : null;
    if (refusal) {
      this.relay({ t: 'refuse', to: id, text: refusal });
      return;
    }
    if (access) access.admitted++;
    this.flushBoard();
    this.relay({ t: 'admit', to: id });
    stopFollow(this.viewers.get(id)?.follow ?? null);
    const key = access ? access.key : resume!.key;
    let resumeToken = token;
    const v: Viewer = { nonce: randomText(18), last: -Infinity, resume: token, follow: null };
    this.viewers.set(id, v);
    this.to(id, key, { t: 'nonce', nonce: v.nonce });
    if (access) {
      resumeToken = randomText(18);
      const r: Resume = { key: randomText(32), lastUse: now, proofs: new Set() };
      this.resumes.set(resumeToken, r);
      v.resume = resumeToken;
      this.to(id, key, { t: 'resume', token: resumeToken, key: r.key });
    } else {
      resume!.lastUse = now;
    }
    this.to(id, key, { t: 'urls', urls: this.urls() });
    const chat = this.o.feed.chat();
    const b = this.o.feed.board();
    this.to(id, this.newestKey, { t: 'snapshot', project: b.name, entries: chat.entries, state: chat.state });
    this.to(id, this.newestKey, boardMessage(b));
    this.to(id, this.newestKey, { t: 'proposals', proposals: proposalsOf(b) });
    this.report();
  }

  /**
   * The join's proof that it holds the token's key: the join itself, sealed with that key, never used before. Gives
   * the proof's iv, or null. The token crosses the relay in clear; the key stays in the link's fragment.
   */
  private async proven(m: Msg, t: { key: string; proofs: Set<string> }): Promise<string | null> {
    const p = m.proof;
    if (!isRecord(p) || typeof p.iv !== 'string' || t.proofs.has(p.iv)) return null;
    try {
      const inner = await open(t.key, p);
      return isRecord(inner) && inner.t === 'join' && inner.room === m.room && inner.token === m.token ? p.iv : null;
    } catch {
      return null;
    }
  }

  private urls(): string[] {
    const held = this.conn?.held ? this.conn.relay : 0;
    const newest = this.tokens[this.tokens.length - 1]!;
    return fromHeld(this.relays, held).map((r) => viewerLink(r, this.roomId, newest.token, newest.key));
  }

  // ---- Sending ----

  /** A frame in clear to the relay, after every send made before it. */
  private relay(frame: Msg): void {
    this.queue(async () => JSON.stringify(frame));
  }

  private to(id: string, key: string, m: Msg): void {
    this.queue(async () => JSON.stringify({ to: id, msg: await seal(key, m) }));
  }

  private all(key: string, m: Msg): void {
    if (this.viewers.size === 0) return;
    this.queue(async () => JSON.stringify({ to: '*', msg: await seal(key, m) }));
  }

  private queue(make: () => Promise<string>): void {
    const conn = this.conn;
    if (!conn || !conn.held || conn.closed) return;
    // Sealing runs now, in parallel; the chain only keeps the order of the sends.
    const text = make();
    text.catch(() => {});
    conn.chain = conn.chain.then(async () => {
      const t = await text.catch(() => null);
      if (t !== null && !conn.closed) conn.ws.send(t);
    });
  }

  // ---- A viewer's messages ----

  private refused(id: string, card: unknown, text: string): void {
    this.to(id, this.newestKey, { t: 'refused', id: typeof card === 'string' ? card : null, text });
  }

  private async act(id: string, v: Viewer, m: Msg): Promise<void> {
    switch (m.t) {
      case 'say':
        if (typeof m.text !== 'string' || m.text.trim() === '') return;
        if (overLimit(m.text, LINE_LIMITS.text)) return this.refused(id, null, TEXT_TOO_LONG);
        await this.o.feed.say(m.text).catch(() => {});
        return;
      case 'answer':
        return this.answer(id, m);
      case 'move':
      case 'run':
      case 'recover':
        return this.press(id, m);
      case 'open':
        return follow(this.follows, id, v, m.id);
      case 'close':
        stopFollow(v.follow);
        v.follow = null;
        return;
    }
  }

  private async answer(id: string, m: Msg): Promise<void> {
    const p = typeof m.id === 'string' ? m.id : '';
    const open = this.o.feed.board().proposals.some((x) => x.id === p);
    if (!open || this.answering.has(p)) return this.refused(id, m.id, QUESTION_CLOSED);
    this.answering.add(p);
    const ok = m.ok === true;
    const note = !ok && typeof m.note === 'string' && m.note.trim() !== '' ? m.note.trim() : undefined;
    let reason: string | null;
    try {
      reason = await this.o.feed.answer(p, ok, note);
    } catch (e) {
      reason = errorMessage(e);
    }
    if (reason) {
      this.answering.delete(p);
      this.refused(id, p, reason);
    }
  }

  private async press(id: string, m: Msg): Promise<void> {
    const b = this.o.feed.board();
    const card = typeof m.id === 'string' ? b.cards.find((c) => c.id === m.id) : undefined;
    if (!card || !b.pressable) return this.refused(id, m.id, BUTTON_GONE);
    const { buttons } = card;
    let done: () => Promise<string | null>;
    let working = false;
    if (m.t === 'move') {
      const step = buttons.step;
      if (!step || step.to !== m.to) return this.refused(id, card.id, BUTTON_GONE);
      if (step.off) return this.refused(id, card.id, step.off);
      working = true;
      done = () => (step.to === 'archived' ? this.o.feed.archive(card.id) : this.o.feed.move(card.id, step.to));
    } else if (m.t === 'run') {
      const a = buttons.actions.find((x) => x.name === m.action);
      if (!a) return this.refused(id, card.id, BUTTON_GONE);
      if (a.off) return this.refused(id, card.id, a.off);
      const given = isRecord(m.params) ? m.params : {};
      // Only the action's own parameters, each a text; anything else in the press is left out.
      const values: Record<string, string> = {};
      for (const p of a.params) {
        const g = Object.hasOwn(given, p.name) ? given[p.name] : undefined;
        values[p.name] = typeof g === 'string' ? g : (p.default ?? '');
      }
      done = () => this.o.feed.run(card.id, a.name, values);
    } else {
      const r = buttons.recover.find((x) => x.kind === m.kind);
      if (!r) return this.refused(id, card.id, BUTTON_GONE);
      if (r.off) return this.refused(id, card.id, r.off);
      working = true;
      done = () => this.o.feed.recover(card.id, r.kind);
    }
    let reason: string | null;
    try {
      reason = await done();
    } catch (e) {
      reason = errorMessage(e);
    }
    if (reason === 'working' && working) reason = STILL_WORKING;
    if (reason) this.refused(id, card.id, reason);
  }

  // ---- The chat ----

  /** A raw output line of the active chat's process. */
  chatLine(line: string): void {
    if (this.stopped) return;
    this.all(this.newestKey, { t: 'line', line });
    this.lineOut = true;
  }

  /** The active chat changed (or another tab became the active one). */
  chatChanged(): void {
    if (this.stopped) return;
    const { entries, state } = this.o.feed.chat();
    const sent = this.sentChat;
    if (this.lineOut) {
      // The viewers read the line themselves: what it made counts as sent.
      this.lineOut = false;
    } else if (entries !== sent.entries) {
      const extends_ = entries.length > sent.entries.length && sent.entries.every((e, i) => entries[i] === e);
      if (extends_) this.all(this.newestKey, { t: 'added', entries: entries.slice(sent.entries.length) });
      else if (entries.length !== sent.entries.length || entries.some((e, i) => sent.entries[i] !== e)) {
        this.all(this.newestKey, { t: 'snapshot', project: this.o.feed.board().name, entries, state });
      }
    }
    if (state !== sent.state) this.all(this.newestKey, { t: 'state', state });
    this.sentChat = { entries, state };
  }

  // ---- The board ----

  /** The board handed a new state: answered marks go, and the burst's changes go out 100 ms after its first. */
  boardChanged(): void {
    if (this.stopped) return;
    this.answering.clear();
    this.burst ??= this.o.clock.setTimer(BURST, () => {
      this.burst = null;
      this.flushBoard();
    });
  }

  private flushBoard(): void {
    this.burst?.();
    this.burst = null;
    const b = this.o.feed.board();
    const delta = cardsDelta(this.sentBoard, b);
    const proposals = JSON.stringify(proposalsOf(b));
    if (delta) this.all(this.newestKey, delta);
    if (proposals !== this.sentProposals) this.all(this.newestKey, { t: 'proposals', proposals: proposalsOf(b) });
    this.sentBoard = sentOf(b);
    this.sentProposals = proposals;
    for (const [id, v] of this.viewers) {
      const f = v.follow;
      if (!f) continue;
      if (!sendDetail(this.follows, id, f)) {
        stopFollow(f);
        v.follow = null;
        continue;
      }
      followTranscript(this.follows, id, v, f);
      const facts = JSON.stringify(b.cards.find((c) => c.id === f.card));
      if (facts !== f.facts) {
        f.facts = facts;
        diffLater(this.follows, id, v, f);
      }
    }
  }

  // ---- Links ----

  private armRotation(): void {
    this.rotation = this.o.clock.setTimer(ROTATE_EVERY, () => {
      this.rotate();
      this.armRotation();
    });
  }

  /** Drops expired tokens, adds a new one, and tells the viewers the new links under the key they knew. */
  rotate(): void {
    const before = this.newestKey;
    const now = this.o.clock.now();
    const gone = this.tokens.filter((t) => t.expires <= now);
    this.tokens = [...this.tokens.filter((t) => t.expires > now), this.freshToken()];
    this.all(before, { t: 'urls', urls: this.urls() });
    forgetKeys(gone.map((t) => t.key));
    this.report();
  }

  /** Every link handed out so far stops working; the viewers inside get new resume tokens and stay. */
  newLink(): void {
    if (this.stopped) return;
    const before = this.newestKey;
    forgetKeys([...this.tokens.map((t) => t.key), ...[...this.resumes.values()].map((r) => r.key)].filter((k) => k !== before));
    this.tokens = [this.freshToken()];
    this.resumes.clear();
    const now = this.o.clock.now();
    for (const [id, v] of this.viewers) {
      const token = randomText(18);
      const r: Resume = { key: randomText(32), lastUse: now, proofs: new Set() };
      this.resumes.set(token, r);
      v.resume = token;
      this.to(id, before, { t: 'resume', token, key: r.key });
    }
    this.all(before, { t: 'urls', urls: this.urls() });
    this.report();
  }

  /** Ends the room: the viewers are told, then the socket closes after the sends queued before. */
  stop(): void {
    if (this.stopped) return;
    this.all(this.newestKey, { t: 'stopped' });
    this.stopped = true;
    for (const cancel of [this.burst, this.rotation, this.retry]) cancel?.();
    this.burst = this.rotation = this.retry = null;
    this.dropViewers();
    const conn = this.conn;
    this.conn = null;
    if (conn) {
      conn.cancelWait?.();
      void conn.chain.then(() => {
        conn.closed = true;
        conn.ws.close();
      });
    }
    forgetKeys([...this.tokens.map((t) => t.key), ...[...this.resumes.values()].map((r) => r.key)]);
    this.resumes.clear();
    this.report();
  }
}
