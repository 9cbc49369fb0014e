/// What remote viewers are shown, as plain data: board cards, a card's detail and buttons, a card's diff cut to size,
/// what changed since the last send, and the relay addresses. Nothing here reads the window; the room hands in facts.

/** The next step of a card, as the dock offers it. */
interface Step {
  to: string;
  label: string;
  off?: string;
  note?: string;
  warn?: boolean;
}

export interface ActionButton {
  name: string;
  label: string;
  params: { name: string; default: string }[];
  off?: string;
  mark?: string | null;
}

export type RecoverKind = 'approve' | 'rebase' | 'retry' | 'push' | 'cleanup';

interface RecoverButton {
  kind: RecoverKind;
  label: string;
  off?: string;
  note?: string;
}

interface Buttons {
  step: Step | null;
  actions: ActionButton[];
  recover: RecoverButton[];
}

export interface CardStatus {
  live: {
    session: boolean;
    sub: string | null;
    since: number | null;
    blockedBy: string | null;
    blockedDetail: unknown;
    rebasing: boolean;
    committing: string | null;
    merging: boolean;
  };
  untrusted: boolean;
  into: string;
  died: boolean;
}

/** What the window knows of one card, worked out with the desktop's own functions. */
export interface CardFacts {
  id: string;
  title: string;
  body: string;
  column: string;
  order: number;
  repos: string[];
  ticket: string | null;
  branch: string | null;
  lastActedAt: string | null;
  status: CardStatus | null;
  edge: 'attention' | 'working' | null;
  mergeBlocked: unknown;
  buttons: Buttons;
  comments: unknown[];
}

interface ViewerProposal {
  id: string;
  tool: string;
  what: string;
  consequence: string;
  passages: unknown[];
}

/** The board as the room sees it: the open project's columns, its cards not archived in display order, the open proposals. */
export interface BoardState {
  project: string;
  name: string;
  columns: { id: string; name: string }[];
  cards: CardFacts[];
  proposals: ViewerProposal[];
  /** False when the board cannot take presses (another project is open on the desktop). */
  pressable: boolean;
}

/** A board card for viewers: only these keys, so nothing else of a card record leaves the window. */
export function viewerCard(f: CardFacts) {
  return {
    id: f.id,
    title: f.title,
    column: f.column,
    order: f.order,
    repos: f.repos,
    ticket: f.ticket,
    lastActedAt: f.lastActedAt,
    ...(f.status ? { status: f.status } : {}),
    step: f.buttons.step,
    edge: f.edge,
  };
}
type ViewerCard = ReturnType<typeof viewerCard>;

export interface DiffText {
  files: { repo: string; path: string; added: number; removed: number; text: string; cut?: true }[];
  left: number;
}

/** A card's detail for the viewer that follows it. */
export function cardDetail(f: CardFacts, diff: DiffText | { problem: string } | null, transcriptProblem: string | null) {
  return {
    id: f.id,
    title: f.title,
    body: f.body,
    column: f.column,
    repos: f.repos,
    ticket: f.ticket,
    branch: f.branch,
    status: f.status,
    mergeBlocked: f.mergeBlocked,
    diff,
    problem: transcriptProblem,
    buttons: f.buttons,
    comments: f.comments,
  };
}

export const proposalsOf = (b: BoardState) =>
  b.proposals.map((p) => ({ id: p.id, tool: p.tool, what: p.what, consequence: p.consequence, passages: p.passages }));

export const boardMessage = (b: BoardState) => ({ t: 'board', columns: b.columns, cards: b.cards.map(viewerCard) });

/** What was last sent of the board: each card's JSON text by id, and the columns' text. */
export interface SentBoard {
  cards: Map<string, string>;
  columns: string;
}

export const sentOf = (b: BoardState): SentBoard => ({
  cards: new Map(b.cards.map((f) => [f.id, JSON.stringify(viewerCard(f))])),
  columns: JSON.stringify(b.columns),
});

/** The "cards" message from what was sent to the new state, or null when nothing changed. */
export function cardsDelta(
  sent: SentBoard,
  b: BoardState,
): { t: 'cards'; columns?: BoardState['columns']; cards: ViewerCard[]; gone: string[] } | null {
  const now = sentOf(b);
  const cards = b.cards.filter((f) => sent.cards.get(f.id) !== now.cards.get(f.id)).map(viewerCard);
  const gone = [...sent.cards.keys()].filter((id) => !now.cards.has(id));
  const columnsChanged = now.columns !== sent.columns;
  if (cards.length === 0 && gone.length === 0 && !columnsChanged) return null;
  return { t: 'cards', ...(columnsChanged ? { columns: b.columns } : {}), cards, gone };
}

// ---- Diffs ----

const FILE_LIMIT = 64000;
const DIFF_LIMIT = 512000;

export interface DiffInput {
  repo: string;
  path: string;
  hunks: { content: string; changes: { type: string; content: string }[] }[];
}

const PREFIX: Record<string, string> = { insert: '+', delete: '-' };

/** A file's text cut at the last line break before the limit; a text with no break before it is cut at the limit. */
export function cut(text: string, limit = FILE_LIMIT): { text: string; cut?: true } {
  if (text.length <= limit) return { text };
  const at = text.lastIndexOf('\n', limit - 1);
  return { text: at > 0 ? text.slice(0, at + 1) : text.slice(0, limit), cut: true };
}

/** The files of a card's diff as viewers get them: hunk headers and prefixed lines, files added while they fit. */
export function diffText(files: readonly DiffInput[]): DiffText {
  const out: DiffText['files'] = [];
  let room = DIFF_LIMIT;
  let left = 0;
  for (const f of files) {
    if (left > 0) {
      left++;
      continue;
    }
    let added = 0;
    let removed = 0;
    const lines: string[] = [];
    for (const h of f.hunks) {
      lines.push(h.content);
      for (const c of h.changes) {
        if (c.type === 'insert') added++;
        if (c.type === 'delete') removed++;
        lines.push((PREFIX[c.type] ?? ' ') + c.content);
      }
    }
    const body = cut(lines.join('\n') + (lines.length ? '\n' : ''));
    if (body.text.length > room) {
      left++;
      continue;
    }
    room -= body.text.length;
    out.push({ repo: f.repo, path: f.path, added, removed, ...body });
  }
  return { files: out, left };
}

// ---- Relays ----

/** Why a relay address is not used: the room secret travels in the host message, so only sealed or loopback links. */
export const droppedRelayText = (relay: string) =>
  `${hostPart(relay)} is not used: a relay must be wss:// to a host name, or ws:// to 127.0.0.1 or localhost with a port.`;

function hostPart(relay: string): string {
  try {
    return new URL(relay).host || 'A relay';
  } catch {
    return 'A relay';
  }
}

// The shell lets the page reach exactly the relays these two patterns keep (src/shell/context.cc, relay_origins):
// plain host names, no user info, and plain ws only to this machine by name and port. An IPv6 literal such as [::1] is
// left out: the page's policy cannot name one. tests/fixtures/relays.json holds both sides to one table.
const SEALED_RELAY =
  /^(?:wss|https):\/\/[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?(?:\.[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?)*(?::[0-9]{1,5})?(?:\/[A-Za-z0-9._~/-]*)?$/;
const LOOPBACK_RELAY = /^(?:ws|http):\/\/(?:127\.0\.0\.1|localhost):[0-9]{1,5}(?:\/[A-Za-z0-9._~/-]*)?$/;

/** Whether a relay address may carry the room secret. */
export const relayAllowed = (relay: string): boolean => SEALED_RELAY.test(relay) || LOOPBACK_RELAY.test(relay);

const trimmed = (relay: string) => relay.replace(/\/+$/, '');

/** The address the host's socket opens. */
export const hostAddress = (relay: string) => trimmed(relay).replace(/^http/, 'ws') + '/host';

/** The viewer link of a relay; its three values stay in the fragment, which a browser does not send. */
export const viewerLink = (relay: string, room: string, token: string, key: string) =>
  `${trimmed(relay).replace(/^ws/, 'http')}/#r=${room}&k=${token}&e=${key}`;

/** The relay's host for the pairing line. */
export const relayHost = (relay: string) => hostPart(relay);

/** The relays from the one held, then the others in list order after it, wrapping around. */
export const fromHeld = <T>(list: readonly T[], held: number): T[] => [...list.slice(held), ...list.slice(0, held)];
