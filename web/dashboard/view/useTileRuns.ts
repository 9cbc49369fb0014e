// When tiles run: a press or an open runs only a recipe the person approved as it stands, and tiles with a period
// refresh on their timers while the dashboard is open.
import { useCallback, useEffect, type RefObject } from 'react';
import type { Board } from '../../board/board';
import { autoRefreshPeriod } from '../../library/tiles/rules';
import { isApproved, type ListedTile } from '../../library/tiles/store';
import { everyPeriod, isTileRunning, runRecipe, runTile } from '../../library/tiles/runs';

/** Runs a tile whose recipe the person approved as it stands; any other recipe stays put. */
export function useTileRuns(pid: string, boardNow: RefObject<Board | null>, report: (t: string) => void) {
  return useCallback(
    async (t: ListedTile) => {
      if (!t.recipe || t.recipe.kind === 'board' || isTileRunning(pid, t.name)) return;
      if (!(await isApproved(boardNow.current, t.name, t.recipe))) return;
      await runTile(pid, t, runRecipe, report);
    },
    [pid, report],
  );
}

/** Auto refresh, only while the dashboard is open. */
export function useAutoRefresh(tiles: ListedTile[], tilesNow: RefObject<ListedTile[]>, start: (t: ListedTile) => Promise<void>) {
  const periods = tiles.map((t) => [t.name, autoRefreshPeriod(t)] as const).filter((p): p is readonly [string, number] => p[1] !== null);
  const periodKey = JSON.stringify(periods);
  useEffect(() => {
    const stops = periods.map(([name, ms]) =>
      everyPeriod(ms, () => {
        const t = tilesNow.current.find((x) => x.name === name);
        if (t) void start(t);
      }),
    );
    return () => stops.forEach((s) => s());
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [periodKey, start]);
}
