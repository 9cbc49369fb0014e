/// The one remote-viewing room of this window: started by the dock's "Remote", ended by "Stop remote" or by another
/// window taking the room. Loaded on the first "Remote".
import { host } from '../base/host';
import { getRelays, getRoomSecret } from '../base/settings';
import { windowState } from '../board/windowState';
import { onLive } from '../board/live';
import { proposalChanges } from '../proposals/proposals';
import { runRows } from '../actions/rows';
import { activeTab, setMirror } from '../assistant/conversations';
import { remoteShown } from '../assistant/dock';
import { Room, type SocketLike } from './room';
import { randomText } from './seal';
import { feedOf } from './feed';

let room: Room | null = null;
let unhook: (() => void)[] = [];

/** The page's own socket; it reaches loopback relays from our pages as well as sealed ones. */
const pageSocket = (url: string) => new WebSocket(url) as unknown as SocketLike;

/** Stops any room and holds a new one for the project. */
export async function startRemote(project: string, socket: (url: string) => SocketLike = pageSocket): Promise<void> {
  stopRemote();
  const [relays, secret] = await Promise.all([getRelays(), getRoomSecret(() => randomText(32))]);
  const r = new Room({
    project,
    relays,
    secret,
    socket,
    clock: host(),
    feed: feedOf(project),
    onStatus: (s) => {
      if (room === r || s?.status === 'taken') remoteShown.set(s);
      if (s?.status === 'taken' && room === r) unbind();
    },
  });
  room = r;
  const mirrored = (c: { project: string; tab: string }) => room === r && c.project === project && c.tab === activeTab(project);
  setMirror({
    line: (c, line) => void (mirrored(c) && r.chatLine(line)),
    changed: (c) => void (mirrored(c) && r.chatChanged()),
  });
  const changed = () => r.boardChanged();
  unhook = [windowState.subscribe(changed), onLive(changed), proposalChanges.subscribe(changed), runRows.subscribe(changed)];
  await r.start();
}

function unbind(): void {
  for (const u of unhook) u();
  unhook = [];
  setMirror(null);
  room = null;
}

export function stopRemote(): void {
  const r = room;
  if (!r) {
    remoteShown.set(null);
    return;
  }
  unbind();
  r.stop();
  remoteShown.set(null);
}

export const newLink = () => room?.newLink();
