// Asking the assistant for a new tile: the request box of each project, the ask, and what the box shows after.
import { errorMessage } from '../../base/errors';
import type { RefObject } from 'react';
import { store } from '../../base/store';
import { useStore } from '../../ui/useStore';
import { tileSlug } from '../../library/tiles/rules';
import { loadDashboard, type ListedTile } from '../../library/tiles/store';
import type { DashboardServices } from '../services';

/** The tile request box of each project, kept outside the view so it survives leaving the dashboard. */
export type Request = { text: string; name?: string; error?: string } | null;
export const tileRequests = store<ReadonlyMap<string, Request>>(new Map());
const setRequest = (project: string, r: Request) => tileRequests.set((m) => new Map(m).set(project, r));

export function useTileRequest(
  pid: string,
  tiles: ListedTile[],
  grid: RefObject<HTMLDivElement | null>,
  servicesNow: RefObject<DashboardServices>,
  reloadNow: () => void,
) {
  const requests = useStore(tileRequests);
  const request = requests.get(pid) ?? null;
  const building = Boolean(request?.name && !request.error);
  const openRequest = (text: string) => {
    if (building) return;
    if (request && !request.name) {
      grid.current?.querySelector<HTMLTextAreaElement>('.tile-request textarea')?.focus();
      return;
    }
    setRequest(pid, { text });
  };
  const sendRequest = async (text: string) => {
    const name = tileSlug(
      text,
      tiles.map((t) => t.name),
    );
    setRequest(pid, { text, name });
    const answer = await servicesNow.current
      .askAssistantForReply(
        `Draw a new dashboard tile with set_tile. Name it \`${name}\` exactly, and set its recipe and size with set_tile_recipe. The tile should show: ${text}`,
      )
      .catch((e: unknown) => ({ error: errorMessage(e) }));
    try {
      const r = await loadDashboard(pid);
      if (r.tiles.some((t) => t.name === name)) {
        setRequest(pid, null);
        reloadNow();
        return;
      }
    } catch {
      // The load's own failure shows above the grid at the next load.
    }
    setRequest(pid, { text, error: 'error' in answer ? answer.error : 'The assistant wrote no tile.' });
  };
  const showRequest = request && !(request.name && tiles.some((t) => t.name === request.name)) ? request : null;
  return { request, building, showRequest, openRequest, sendRequest, closeRequest: () => setRequest(pid, null) };
}
