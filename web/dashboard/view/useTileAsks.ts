// What a tile's page asks of the window: an address to open, a card to show, an action, a comment to confirm. A
// request that acts counts only just after a press into its own tile.
import { errorMessage } from '../../base/errors';
import { useEffect, useRef, useState, type RefObject } from 'react';
import { host } from '../../base/host';
import { decide, hideDecision } from '../../ui/notices';
import type { TileRequest } from '../../library/frames/checks';
import type { ListedTile } from '../../library/tiles/store';
import type { TileComment } from '../../review/review';
import type { DashboardServices } from '../services';

export const OPEN_FAILED = (url: string, e: string) => `Could not open ${url}: ${e}`;
/** A tile's address is shown before it opens: the tile's own script chose it, not the person. */
export const TILE_OPENS = (title: string) => `The tile “${title}” asks to open this address.`;
export const OPEN_ADDRESS = 'Open';
export const CANCEL_OPEN = 'Cancel';
// A press into a tile's frame lets it ask for one thing (an address, a card, an action's form, the comment sheet) this
// long after.
const PRESS_HOLDS = 1000;

export function useTileAsks(
  pid: string,
  grid: RefObject<HTMLDivElement | null>,
  servicesNow: RefObject<DashboardServices>,
  report: (t: string) => void,
) {
  const [confirm, setConfirm] = useState<TileComment | null>(null);
  const pressedAt = useRef(new Map<string, number>());

  // A press into a tile's frame: the window loses the focus to it.
  useEffect(() => {
    const onBlur = () => {
      const el = document.activeElement;
      if (!(el instanceof HTMLIFrameElement)) return;
      const name = el.closest<HTMLElement>('[data-tile]')?.dataset.tile;
      if (!name) return;
      pressedAt.current.set(name, host().now());
      host().setTimer(PRESS_HOLDS, () => {
        if (document.activeElement === el) grid.current?.focus();
      });
    };
    window.addEventListener('blur', onBlur);
    return () => window.removeEventListener('blur', onBlur);
  }, []);

  // A request that acts counts only just after a press into its own tile, and one press counts once: a tile's
  // script can ask as often as it likes, but never without the person.
  const pressedJustNow = (name: string) => {
    const at = pressedAt.current.get(name);
    if (at === undefined || host().now() - at > PRESS_HOLDS) return false;
    pressedAt.current.delete(name);
    return true;
  };

  const onAsk = (t: ListedTile) => (req: TileRequest) => {
    const s = servicesNow.current;
    if ('open' in req) {
      if (!pressedJustNow(t.name)) return;
      // Out of the frame, so its script reads no more keys; focus the person put elsewhere stays there.
      if (document.activeElement instanceof HTMLIFrameElement) grid.current?.focus();
      const kind = `tile-open:${pid}/${t.name}`;
      const url = req.open;
      decide({
        kind,
        text: TILE_OPENS(t.title),
        pre: url,
        buttons: [
          {
            label: OPEN_ADDRESS,
            primary: true,
            run: () => {
              hideDecision(kind);
              servicesNow.current.openUrl(url).catch((e: unknown) => report(OPEN_FAILED(url, errorMessage(e))));
            },
          },
          { label: CANCEL_OPEN, run: () => hideDecision(kind) },
        ],
      });
    } else if ('card' in req) {
      if (pressedJustNow(t.name)) s.showCard(req.card);
    } else if ('action' in req) {
      if (pressedJustNow(t.name)) s.pressFrom(req.action.name, req.action.params, t.name);
    } else if ('comment' in req) {
      if (confirm || !onScreen(t.name) || !pressedJustNow(t.name)) return;
      setConfirm(req.comment);
    }
  };

  const onScreen = (name: string) => {
    const g = grid.current;
    const el = g?.querySelector<HTMLElement>(`[data-tile="${CSS.escape(name)}"]`);
    if (!g || !el || document.visibilityState !== 'visible') return false;
    const a = g.getBoundingClientRect();
    const b = el.getBoundingClientRect();
    return b.right > a.left && b.left < a.right && b.bottom > a.top && b.top < a.bottom;
  };

  return { onAsk, confirm, closeConfirm: () => setConfirm(null) };
}
