// The Dashboard mode: the open project's tiles on a four-column grid, their recipe runs (on open, on timers and on a
// press), moving and resizing by drag, the settings sheet, tile requests to the assistant and tiles' messages.
import { plural } from '../../base/plural';
import { useCallback, useEffect, useRef, useState } from 'react';
import type { ProjectRecord } from '../../project/project';
import type { Board } from '../../board/board';
import { host } from '../../base/host';
import { useStore } from '../../ui/useStore';
import { Icon } from '../../ui/icons';
import { autoRefreshPeriod } from '../../library/tiles/rules';
import { boardSnapshotNow, noteOpenCards, runsOf, snapshotBlob, tileRuns } from '../../library/tiles/runs';
import { TileSettingsSheet } from './TileSettingsSheet';
import { CommentConfirmSheet } from './CommentConfirmSheet';
import type { DashboardServices } from '../services';
import { RecipeReviewSheet } from './RecipeReviewSheet';
import { DashboardTile } from './DashboardTile';
import { TileRequestBox } from './TileRequestBox';
import { useAutoRefresh, useTileRuns } from './useTileRuns';
import { useDashboardLoad } from './useDashboardLoad';
import { useRecipeReview } from './useRecipeReview';
import { useTileAsks } from './useTileAsks';
import { useTileDrag } from './useTileDrag';
import { useTileRequest } from './useTileRequest';
import '../../styles/dashboard.css';

/** The one line that says recipes wait for the person's approval, and the press that shows them. */
export const WAITING = (n: number) =>
  n === 1 ? '1 tile waits for you to approve its recipe before it runs.' : `${n} tiles wait for you to approve their recipes before they run.`;
export const REVIEW = 'Review…';
const NOW_EVERY = 30_000;

export function DashboardView({ project, board, services }: { project: ProjectRecord; board: Board | null; services: DashboardServices }) {
  const pid = project.id;
  const [now, setNow] = useState(() => host().now());
  const [settingsFor, setSettingsFor] = useState<string | null>(null);
  const [popoverFor, setPopoverFor] = useState<string | null>(null);
  useStore(tileRuns);
  const runs = runsOf(pid);
  const snapshot = useStore(boardSnapshotNow);
  const grid = useRef<HTMLDivElement>(null);
  const boardNow = useRef(board);
  boardNow.current = board;
  const servicesNow = useRef(services);
  servicesNow.current = services;
  const report = useCallback((t: string) => servicesNow.current.report(t), []);

  // Board tiles draw the open board even when it was drawn before the snapshot's followers were bound.
  const cards = board?.tasks;
  useEffect(() => {
    if (cards) noteOpenCards(pid, cards);
  }, [pid, cards]);

  const start = useTileRuns(pid, boardNow, report);
  const { tiles, setTiles, tilesNow, diskLast, error, reloadNow } = useDashboardLoad(pid, start);
  const { press, approveAndRun, waiting, reviewed, setReview } = useRecipeReview(pid, board, boardNow, tiles, tilesNow, start, report);
  useAutoRefresh(tiles, tilesNow, start);
  const { onAsk, confirm, closeConfirm } = useTileAsks(pid, grid, servicesNow, report);
  const { listNames, order, sizing, draggedName, beginDrag, moveDrag, dropDrag } = useTileDrag(pid, tiles, setTiles, reloadNow, report);
  const { building, showRequest, openRequest, sendRequest, closeRequest } = useTileRequest(pid, tiles, grid, servicesNow, reloadNow);

  useEffect(() => {
    const stop = host().setTimer(NOW_EVERY, () => setNow(host().now()));
    return stop;
  }, [now]);

  const byName = [...tiles].sort((a, b) => a.name.localeCompare(b.name));
  const withPeriod = tiles.filter((t) => autoRefreshPeriod(t) !== null).length;
  const commands = tiles.filter((t) => t.recipe?.kind === 'command');
  const settingsTile = tiles.find((t) => t.name === settingsFor) ?? null;
  // The slot after the tiles takes the place after the last one, and fills a cell as a tile does.
  const afterTiles = { order: tiles.length };

  return (
    <div className="dashboard">
      <header className="dash-head">
        <h2>Dashboard</h2>
        <span className="dash-count">
          {plural(tiles.length, 'tile')}
          {withPeriod ? ` · ${withPeriod} on auto refresh` : ''}
        </span>
        <span className="dash-spacer" />
        <button type="button" className="dash-add" disabled={building} onClick={() => openRequest('')}>
          + Tile
        </button>
        <button type="button" className="dash-refresh-all" disabled={commands.length === 0} onClick={() => commands.forEach((t) => void start(t))}>
          <Icon name="rotate" /> Refresh all
        </button>
      </header>
      {error ? <p className="dash-error">{error}</p> : null}
      {waiting.length ? (
        <p className="dash-waiting">
          {WAITING(waiting.length)}{' '}
          <button type="button" className="dash-review" onClick={() => setReview(waiting.map((t) => t.name))}>
            {REVIEW}
          </button>
        </p>
      ) : null}
      <div
        ref={grid}
        className={`dash-grid${sizing || order ? ' dragging' : ''}`}
        tabIndex={-1}
        onPointerMove={moveDrag}
        onPointerUp={dropDrag}
        onPointerCancel={dropDrag}
      >
        {byName.map((t) => (
          <DashboardTile
            key={t.name}
            project={project}
            tile={t}
            index={listNames.indexOf(t.name)}
            size={sizing?.name === t.name ? sizing : null}
            live={runs.live[t.name] ?? {}}
            last={t.recipe?.kind === 'board' ? snapshot : (runs.last[t.name] ?? diskLast[t.name])}
            shared={t.recipe?.kind === 'board' ? snapshotBlob(snapshot) : undefined}
            now={now}
            popover={popoverFor === t.name}
            services={services}
            onPopover={(open) => setPopoverFor(open ? t.name : null)}
            onRun={() => void press(t)}
            onSettings={() => setSettingsFor(t.name)}
            onAsk={onAsk(t)}
            onGrab={(e, kind) => beginDrag(e, t, kind)}
            dragged={draggedName === t.name}
          />
        ))}
        {showRequest ? (
          <TileRequestBox
            style={afterTiles}
            request={showRequest}
            big={tiles.length === 0}
            onClose={closeRequest}
            onSend={(text) => void sendRequest(text)}
          />
        ) : tiles.length === 0 ? (
          <div className="tile tile-empty w2 h2" style={afterTiles}>
            <p>No tiles yet.</p>
            <button type="button" onClick={() => openRequest('')}>
              Ask the assistant for one here.
            </button>
            <button type="button" className="tile-example" onClick={() => openRequest('Show my open PRs with approvals')}>
              “Show my open PRs with approvals”
            </button>
          </div>
        ) : (
          <button type="button" className="tile tile-ask" style={afterTiles} onClick={() => openRequest('')}>
            + Ask the assistant for a tile
          </button>
        )}
      </div>
      {settingsTile ? (
        <TileSettingsSheet
          key={settingsTile.name}
          project={project}
          tile={settingsTile}
          services={services}
          onClose={() => setSettingsFor(null)}
          onSaved={() => {
            setSettingsFor(null);
            reloadNow();
          }}
        />
      ) : null}
      {reviewed.length ? (
        <RecipeReviewSheet project={project} tiles={reviewed} onRun={(t, r) => void approveAndRun(t, r)} onClose={() => setReview(null)} />
      ) : null}
      {confirm ? <CommentConfirmSheet comment={confirm} services={services} onClose={closeConfirm} /> : null}
    </div>
  );
}
