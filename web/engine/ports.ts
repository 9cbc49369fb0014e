/// The port choice: the port each card's runs and each project's own use, one holder a port across every project's board.
import { errorMessage } from '../base/errors';
import { host } from '../base/host';
import { boardReadPath } from '../base/paths';
import { listProjectRecords, type ProjectRecord } from '../project/project';
import { runsAnything } from '../sessions/sessions';
import { boardOf, cardIn, patchCard, updateBoard, type Board, type Card } from '../board/board';
import { aheadStore } from '../base/ahead';
import { inChain } from '../base/chain';
import { notice } from '../ui/notices';

export const FIRST_PORT = 14200;
export const LAST_PORT = 14999;
export const PORTS_HELD = `Every port from ${FIRST_PORT} to ${LAST_PORT} is held by a project.`;
export const boardSkippedText = (project: string, error: string) =>
  `The board of ${project} could not be read. It was skipped, so its ports are unknown. A port handed out now can clash with one of ${project} until its board.json is fixed. ${error}`;
export const boardReadOffText = (project: string, error: string) =>
  `The board of ${project} did not load. Its ports were read off the file for this start. ${error}`;
export const portMovedText = (who: string, old: number, now: number, holder: string) =>
  `${who} moved from port ${old} to ${now}. ${holder} holds ${old} too. What ${who} still runs uses ${old}. The next run on ${old} stops that server. Restart ${who} to use ${now}.`;
export const UNLOADED_HOLDER = 'A board that did not load';

const PORT_KEY = /"port"\s*:\s*(\d+)/g;

/**
 * The port for a card's runs (or the project's own, with no card): its stored one when no other holder has it, else
 * the lowest free one; stored when it changed. Choices run one at a time.
 */
export function portFor(p: ProjectRecord, card: string | null): Promise<number> {
  return inChain('ports', () => choosePort(p, card));
}

/**
 * Chooses the card's port as `portFor` does: `port` answers once it is chosen, `stored` once it is on the board. A
 * start prepares its agent with the port meanwhile, and starts it only once it is stored; the next choice waits for
 * the write.
 */
export function portChosen(p: ProjectRecord, card: string, along: Promise<Partial<Card>>): { port: Promise<number>; stored: Promise<number> } {
  let tell!: (port: number) => void;
  const told = new Promise<number>((resolve) => (tell = resolve));
  const stored = inChain('ports', () => choosePort(p, card, tell, along));
  // A failure before the choice fails both; one after it is met through `stored`.
  const port = Promise.race([told, stored]);
  port.catch(() => {});
  stored.catch(() => {});
  return { port, stored };
}

// The project listing a port's choice reads, begun at a drop that starts a card (see `startAhead`).
const listingAhead = aheadStore<ReturnType<typeof listProjectRecords>>();

/** `along`: what the card's start stores with the port, in the same write (the next choice waits for it). */
async function choosePort(p: ProjectRecord, card: string | null, chosen?: (port: number) => void, along?: Promise<Partial<Card>>): Promise<number> {
  let told = false;
  try {
    return await choosePortOnce(p, card, (port) => ((told = true), chosen?.(port)), along);
  } catch (e) {
    // No port: what the start made is recorded all the same, as it was before the port came to share its write.
    const more = along && card !== null && !told ? await along : {};
    if (card !== null && Object.keys(more).length > 0) await patchCard(p.id, card, more).catch(() => {});
    throw e;
  }
}

async function choosePortOnce(
  p: ProjectRecord,
  card: string | null,
  chosen: (port: number) => void,
  along?: Promise<Partial<Card>>,
): Promise<number> {
  const h = host();
  const { projects } = await (listingAhead.take('ports') ?? listProjectRecords());
  if (!projects.some((x) => x.id === p.id)) projects.push(p);
  const held = new Map<number, string>();
  const hold = (port: unknown, who: string) => {
    if (typeof port === 'number' && !held.has(port)) held.set(port, who);
  };
  let own: Board | null = null;
  for (const x of projects) {
    let board: Board;
    try {
      board = await boardOf(x.id);
    } catch (e) {
      let fileText: string;
      try {
        fileText = await h.readText(boardReadPath(x.id));
      } catch (why) {
        notice(boardSkippedText(x.name, errorMessage(why)));
        continue;
      }
      notice(boardReadOffText(x.name, errorMessage(e)));
      for (const m of fileText.matchAll(PORT_KEY)) hold(Number(m[1]), UNLOADED_HOLDER);
      continue;
    }
    if (x.id === p.id) own = board;
    if (!(x.id === p.id && card === null)) hold(board.port, x.name);
    for (const c of board.tasks) {
      if (c.column === 'done' || (x.id === p.id && c.id === card)) continue;
      hold(c.port, `"${c.title}" on ${x.name}`);
    }
  }
  const me = card === null ? null : own ? cardIn(own, card) : null;
  const stored = card === null ? own?.port : me?.port;
  let port: number | null = typeof stored === 'number' && !held.has(stored) ? stored : null;
  if (port === null) {
    for (let n = FIRST_PORT; n <= LAST_PORT && port === null; n++) if (!held.has(n)) port = n;
  }
  if (port === null) throw new Error(PORTS_HELD);
  chosen(port);
  const more = along ? await along : {};
  if (port !== stored || Object.keys(more).length > 0) {
    if (card === null) await updateBoard(p.id, (b) => ({ ...b, port }));
    else await patchCard(p.id, card, { ...more, port });
  }
  if (typeof stored === 'number' && port !== stored && (await runsAnything({ card, project: p.id }))) {
    const who = card === null ? p.name : `"${me?.title ?? card}" on ${p.name}`;
    notice(portMovedText(who, stored, port, held.get(stored) ?? UNLOADED_HOLDER));
  }
  return port;
}

/** Begins the listing the next port choice reads, at a drop that starts a card; the release drops it untaken. */
export function listingForPorts(): () => void {
  return listingAhead.begin([
    [
      'ports',
      () => {
        const listed = listProjectRecords();
        // Met by the choice that takes it; one nobody took fails quietly.
        listed.catch(() => {});
        return listed;
      },
    ],
  ]);
}

/** The name other parts of the application use for `port_for`. */
export const cardPort = portFor;
