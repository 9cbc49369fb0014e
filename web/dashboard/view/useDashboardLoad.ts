// Reading the dashboard: again on a change from outside or a reload, and the runs that opening it or a changed recipe
// starts.
import { errorMessage } from '../../base/errors';
import { useEffect, useRef, useState } from 'react';
import { host } from '../../base/host';
import { useStore } from '../../ui/useStore';
import { recipeSignature, refreshesOnOpen, type LastData } from '../../library/tiles/rules';
import { dashboardChanged, loadDashboard, type ListedTile } from '../../library/tiles/store';
import { isTileRunning, runsOf } from '../../library/tiles/runs';

export const LOAD_FAILED = 'Could not read the dashboard: ';

export function useDashboardLoad(pid: string, start: (t: ListedTile) => Promise<void>) {
  const [tiles, setTiles] = useState<ListedTile[]>([]);
  const [diskLast, setDiskLast] = useState<Record<string, LastData>>({});
  const [error, setError] = useState<string | null>(null);
  const [reload, setReload] = useState(0);
  const changed = useStore(dashboardChanged);
  const counter = changed?.project === pid ? changed.at : 0;
  const tilesNow = useRef(tiles);
  tilesNow.current = tiles;
  const signatures = useRef<{ project: string; of: Map<string, string> | null }>({ project: pid, of: null });
  const loads = useRef(0);

  useEffect(() => {
    const seq = ++loads.current;
    if (signatures.current.project !== pid) signatures.current = { project: pid, of: null };
    loadDashboard(pid).then(
      (r) => {
        if (seq !== loads.current) return;
        setError(null);
        setTiles(r.tiles);
        setDiskLast(r.last);
        const before = signatures.current.of;
        const after = new Map(r.tiles.map((t) => [t.name, recipeSignature(t)]));
        signatures.current.of = after;
        const at = host().now();
        for (const t of r.tiles) {
          if (before && before.get(t.name) === after.get(t.name)) continue;
          if (isTileRunning(pid, t.name)) continue;
          if (refreshesOnOpen(t, runsOf(pid).last[t.name] ?? r.last[t.name], at)) void start(t);
        }
      },
      (e: unknown) => {
        if (seq === loads.current) setError(LOAD_FAILED + errorMessage(e));
      },
    );
  }, [pid, counter, reload, start]);

  const reloadNow = () => setReload((n) => n + 1);
  return { tiles, setTiles, tilesNow, diskLast, error, reloadNow };
}
