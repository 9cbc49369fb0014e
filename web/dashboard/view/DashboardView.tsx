// The Dashboard mode: the open project's tiles on a four-column grid, their recipe runs (on open, on timers and on a
// press), moving and resizing by drag, the settings sheet, tile requests to the assistant and tiles' messages.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { ProjectRecord } from '../../project/project';
import type { Board } from '../../board/board';
import { host } from '../../base/host';
import { store } from '../../base/store';
import { useStore } from '../../ui/useStore';
import { decide, hideDecision } from '../../ui/notices';
import { Icon, RunMark } from '../../ui/icons';
import { PageFrame } from '../../library/frames/view/PageFrame';
import { frameKey } from '../../library/frames/watch';
import type { TileRequest } from '../../library/frames/checks';
import {
  ageText,
  autoRefreshPeriod,
  effectiveOnOpen,
  isStale,
  recipeLabel,
  recipeSignature,
  refreshesOnOpen,
  tileSlug,
  WIDEST,
  TALLEST,
  type LastData,
  type TileRecipe,
} from '../../library/tiles/rules';
import { applyTileRules, approveRecipe, dashboardChanged, isApproved, loadDashboard, reorderTiles, type ListedTile } from '../../library/tiles/store';
import { boardSnapshotNow, everyPeriod, isTileRunning, noteOpenCards, runRecipe, runsOf, runTile, snapshotBlob, tileRuns, type TileLive } from '../../library/tiles/runs';
import { TileSettingsSheet } from './TileSettingsSheet';
import { CommentConfirmSheet } from './CommentConfirmSheet';
import type { DashboardServices } from '../services';
import type { TileComment } from '../../review/review';
import { RecipeReviewSheet } from './RecipeReviewSheet';
import { errorMessage } from '../../base/errors';
import { plural } from '../../base/plural';
import '../../styles/dashboard.css';

export const LOAD_FAILED = 'Could not read the dashboard: ';
export const SAVE_FAILED = 'Could not save the tile: ';
export const OPEN_FAILED = (url: string, e: string) => `Could not open ${url}: ${e}`;
/** The one line that says recipes wait for the person's approval, and the press that shows them. */
export const WAITING = (n: number) =>
  n === 1 ? '1 tile waits for you to approve its recipe before it runs.' : `${n} tiles wait for you to approve their recipes before they run.`;
export const REVIEW = 'Review…';
const PROMPT_NO_OPEN = 'A prompt tile does not run on open.';
const NO_RECIPE = 'No recipe yet. Set one under ⋯, or ask the assistant.';
const ROW = 118;
const GAP = 10;
const NOW_EVERY = 30_000;
// A press into a tile's frame lets it ask for one thing (an address, a card, the comment sheet) this long after.
const PRESS_HOLDS = 1000;
/** A tile's address is shown before it opens: the tile's own script chose it, not the person. */
export const TILE_OPENS = (title: string) => `The tile “${title}” asks to open this address.`;
export const OPEN_ADDRESS = 'Open';
export const CANCEL_OPEN = 'Cancel';

const STATE_WORD: Record<string, string> = { running: 'running', done: 'landed', failed: 'failed', stopped: 'stopped' };
/** The tile request box of each project, kept outside the view so it survives leaving the dashboard. */
type Request = { text: string; name?: string; error?: string } | null;
export const tileRequests = store<ReadonlyMap<string, Request>>(new Map());
const setRequest = (project: string, r: Request) => tileRequests.set((m) => new Map(m).set(project, r));

type Drag = {
  kind: 'move' | 'resize';
  name: string;
  x: number;
  y: number;
  box: DOMRect;
  width: number;
  height: number;
  before: string[];
  swapped: string | null;
  size: { width: number; height: number } | null;
};

export function DashboardView({ project, board, services }: { project: ProjectRecord; board: Board | null; services: DashboardServices }) {
  const pid = project.id;
  const [tiles, setTiles] = useState<ListedTile[]>([]);
  const [diskLast, setDiskLast] = useState<Record<string, LastData>>({});
  const [error, setError] = useState<string | null>(null);
  const [now, setNow] = useState(() => host().now());
  const [settingsFor, setSettingsFor] = useState<string | null>(null);
  const [popoverFor, setPopoverFor] = useState<string | null>(null);
  const [confirm, setConfirm] = useState<TileComment | null>(null);
  const [reload, setReload] = useState(0);
  const [order, setOrder] = useState<string[] | null>(null);
  const [sizing, setSizing] = useState<{ name: string; width: number; height: number } | null>(null);
  const [approved, setApproved] = useState<Record<string, boolean>>({});
  const [review, setReview] = useState<string[] | null>(null);
  useStore(tileRuns);
  const runs = runsOf(pid);
  const snapshot = useStore(boardSnapshotNow);
  const changed = useStore(dashboardChanged);
  const counter = changed?.project === pid ? changed.at : 0;
  const requests = useStore(tileRequests);
  const request = requests.get(pid) ?? null;
  const grid = useRef<HTMLDivElement>(null);
  const drag = useRef<Drag | null>(null);
  const boardNow = useRef(board);
  boardNow.current = board;
  const tilesNow = useRef(tiles);
  tilesNow.current = tiles;
  const signatures = useRef<{ project: string; of: Map<string, string> | null }>({ project: pid, of: null });
  const loads = useRef(0);
  const pressedAt = useRef(new Map<string, number>());
  const servicesNow = useRef(services);
  servicesNow.current = services;
  const report = useCallback((t: string) => servicesNow.current.report(t), []);

  // Board tiles draw the open board even when it was drawn before the snapshot's followers were bound.
  const cards = board?.tasks;
  useEffect(() => {
    if (cards) noteOpenCards(pid, cards);
  }, [pid, cards]);

  /** Runs a tile whose recipe the person approved as it stands; any other recipe stays put. */
  const start = useCallback(
    async (t: ListedTile) => {
      if (!t.recipe || t.recipe.kind === 'board' || isTileRunning(pid, t.name)) return;
      if (!(await isApproved(boardNow.current, t.name, t.recipe))) return;
      await runTile(pid, t, runRecipe, report);
    },
    [pid, report],
  );
  /** A press on a tile's run: an approved recipe runs, any other is shown first. */
  const press = useCallback(
    async (t: ListedTile) => {
      if (!t.recipe || t.recipe.kind === 'board') return;
      if (await isApproved(boardNow.current, t.name, t.recipe)) await start(t);
      else setReview([t.name]);
    },
    [start],
  );
  /** The Run press of the review sheet: approves the recipe it showed, and runs it while the tile still has it. */
  const approveAndRun = async (t: ListedTile, shown: TileRecipe) => {
    try {
      await approveRecipe(pid, t.name, shown);
    } catch (e) {
      report(SAVE_FAILED + errorMessage(e));
      return;
    }
    setApproved((was) => ({ ...was, [t.name]: true }));
    // A tile leaves the sheet once run: a later recipe of it waits for a press of its own.
    setReview((was) => {
      const left = was?.filter((n) => n !== t.name) ?? [];
      return left.length ? left : null;
    });
    const now = tilesNow.current.find((x) => x.name === t.name);
    if (now && JSON.stringify(now.recipe) === JSON.stringify(shown)) await runTile(pid, { ...now, recipe: shown }, runRecipe, report);
  };

  useEffect(() => {
    const stop = host().setTimer(NOW_EVERY, () => setNow(host().now()));
    return stop;
  }, [now]);

  // Loading, and the runs that opening the dashboard or a changed recipe starts.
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

  // Which recipes the person approved, for the tiles' notes.
  const approvals = JSON.stringify(board?.approvedRecipes ?? null);
  useEffect(() => {
    let live = true;
    void Promise.all(tiles.map(async (t) => [t.name, await isApproved(boardNow.current, t.name, t.recipe)] as const)).then((pairs) => {
      if (live) setApproved(Object.fromEntries(pairs));
    });
    return () => {
      live = false;
    };
  }, [tiles, approvals]);

  // Auto refresh, only while the dashboard is open.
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
      grid.current?.focus();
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
    } else if ('action' in req) s.pressFrom(req.action.name, req.action.params, t.name);
    else if ('comment' in req) {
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

  // ---- Dragging ----

  const listNames = order ?? tiles.map((t) => t.name);
  const endDrag = () => {
    drag.current = null;
    setSizing(null);
    setOrder(null);
    document.body.classList.remove('dash-dragging');
  };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape' && drag.current) {
        e.preventDefault();
        endDrag();
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, []);

  const beginDrag = (e: React.PointerEvent<HTMLElement>, t: ListedTile, kind: Drag['kind']) => {
    if (e.button !== 0) return;
    if (kind === 'move' && (e.target as HTMLElement).closest('button, .action-popover, .tile-popover')) return;
    const tileEl = (e.currentTarget as HTMLElement).closest<HTMLElement>('[data-tile]');
    if (!tileEl) return;
    e.preventDefault();
    e.currentTarget.setPointerCapture(e.pointerId);
    drag.current = { kind, name: t.name, x: e.clientX, y: e.clientY, box: tileEl.getBoundingClientRect(), width: t.width ?? 1, height: t.height ?? 1, before: tiles.map((x) => x.name), swapped: null, size: null };
    setOrder(tiles.map((x) => x.name));
    document.body.classList.add('dash-dragging');
  };
  const moveDrag = (e: React.PointerEvent<HTMLElement>) => {
    const d = drag.current;
    if (!d) return;
    const dx = e.clientX - d.x;
    const dy = e.clientY - d.y;
    if (d.kind === 'resize') {
      const column = (d.box.width - (d.width - 1) * GAP) / d.width;
      const width = Math.min(WIDEST, Math.max(1, Math.round((d.box.width + dx + GAP) / (column + GAP))));
      const height = Math.min(TALLEST, Math.max(1, Math.round((d.box.height + dy + GAP) / (ROW + GAP))));
      d.size = { width, height };
      setSizing({ name: d.name, width, height });
      return;
    }
    const under = document
      .elementsFromPoint(e.clientX, e.clientY)
      .map((el) => el.closest<HTMLElement>('[data-tile]'))
      .find((el) => el && el.dataset.tile !== d.name && el.dataset.tile !== d.swapped);
    const target = under?.dataset.tile;
    if (!under || !target) return;
    setOrder((was) => {
      const list = was ?? d.before;
      const from = list.indexOf(d.name);
      const to = list.indexOf(target);
      if (from < 0 || to < 0) return list;
      const r = under.getBoundingClientRect();
      const centre = r.left + r.width / 2;
      if (to > from ? e.clientX < centre : e.clientX > centre) return list;
      const next = list.filter((n) => n !== d.name);
      next.splice(to, 0, d.name);
      d.swapped = target;
      return next;
    });
  };
  const dropDrag = () => {
    const d = drag.current;
    if (!d) return;
    const finalOrder = order;
    endDrag();
    let save: Promise<void> | null = null;
    if (d.kind === 'move' && finalOrder && finalOrder.join('\n') !== d.before.join('\n')) {
      setTiles((was) => finalOrder.map((n) => was.find((t) => t.name === n)!).filter(Boolean));
      save = reorderTiles(pid, finalOrder);
    } else if (d.kind === 'resize' && d.size && (d.size.width !== d.width || d.size.height !== d.height)) {
      const size = d.size;
      setTiles((was) => was.map((t) => (t.name === d.name ? { ...t, ...size } : t)));
      save = applyTileRules(pid, d.name, size);
    }
    if (!save) return;
    const restore = tiles;
    save.then(
      () => setReload((n) => n + 1),
      (e: unknown) => {
        setTiles(restore);
        report(SAVE_FAILED + errorMessage(e));
      },
    );
  };

  // ---- Drawing ----

  const byName = [...tiles].sort((a, b) => a.name.localeCompare(b.name));
  const withPeriod = tiles.filter((t) => autoRefreshPeriod(t) !== null).length;
  const commands = tiles.filter((t) => t.recipe?.kind === 'command');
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
    const name = tileSlug(text, tiles.map((t) => t.name));
    setRequest(pid, { text, name });
    const answer = await servicesNow.current
      .askAssistantForReply(`Draw a new dashboard tile with set_tile. Name it \`${name}\` exactly, and set its recipe and size with set_tile_recipe. The tile should show: ${text}`)
      .catch((e: unknown) => ({ error: errorMessage(e) }));
    try {
      const r = await loadDashboard(pid);
      if (r.tiles.some((t) => t.name === name)) {
        setRequest(pid, null);
        setReload((n) => n + 1);
        return;
      }
    } catch {
      // The load's own failure shows above the grid at the next load.
    }
    setRequest(pid, { text, error: 'error' in answer ? answer.error : 'The assistant wrote no tile.' });
  };
  const showRequest = request && !(request.name && tiles.some((t) => t.name === request.name));
  const settingsTile = tiles.find((t) => t.name === settingsFor) ?? null;
  const runnable = (t: ListedTile) => t.recipe?.kind === 'command' || t.recipe?.kind === 'prompt';
  // Only tiles whose approval is known count, so the line does not flash while the approvals are read.
  const waiting = tiles.filter((t) => runnable(t) && approved[t.name] === false);
  const reviewed = review ? tiles.filter((t) => review.includes(t.name) && runnable(t) && approved[t.name] !== true) : [];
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
      <div ref={grid} className={`dash-grid${sizing || order ? ' dragging' : ''}`} tabIndex={-1} onPointerMove={moveDrag} onPointerUp={dropDrag} onPointerCancel={dropDrag}>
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
            dragged={drag.current?.name === t.name}
          />
        ))}
        {showRequest ? (
          <TileRequestBox
            style={afterTiles}
            request={request}
            big={tiles.length === 0}
            onClose={() => setRequest(pid, null)}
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
            setReload((n) => n + 1);
          }}
        />
      ) : null}
      {reviewed.length ? (
        <RecipeReviewSheet project={project} tiles={reviewed} onRun={(t, r) => void approveAndRun(t, r)} onClose={() => setReview(null)} />
      ) : null}
      {confirm ? <CommentConfirmSheet comment={confirm} services={services} onClose={() => setConfirm(null)} /> : null}
    </div>
  );
}

// ---- One tile ----

function useSeconds(on: boolean): number {
  const [, tick] = useState(0);
  useEffect(() => {
    if (!on) return;
    const id = setInterval(() => tick((n) => n + 1), 1000);
    return () => clearInterval(id);
  }, [on]);
  return host().now();
}

function status(t: ListedTile, live: TileLive, last: LastData | undefined, now: number): { text: string; tone?: 'warn' | 'bad' } {
  const kind = t.recipe?.kind;
  if (kind === 'board') return { text: 'live' };
  if (live.run?.state === 'running') return { text: `refreshing · ${Math.max(0, Math.floor((now - live.run.startedAt) / 1000))}s` };
  if (live.denied?.length) return { text: 'blocked', tone: 'warn' };
  if (live.error) return last ? { text: `failed · ${ageText(last.at, now).replace(/ ago$/, '')} old`, tone: 'bad' } : { text: 'failed', tone: 'bad' };
  if (last) return { text: `${ageText(last.at, now)}${t.every ? ` · every ${t.every}` : ''}`, ...(isStale(t, last, now) ? { tone: 'warn' as const } : {}) };
  return { text: t.recipe ? 'never run' : 'no recipe' };
}

function DashboardTile(props: {
  project: ProjectRecord;
  tile: ListedTile;
  index: number;
  size: { width: number; height: number } | null;
  live: TileLive;
  last: LastData | undefined;
  /** The data as the JSON blob every board tile shares, made once per board change. */
  shared?: Blob | undefined;
  now: number;
  popover: boolean;
  services: DashboardServices;
  onPopover(open: boolean): void;
  onRun(): void;
  onSettings(): void;
  onAsk(req: TileRequest): void;
  onGrab(e: React.PointerEvent<HTMLElement>, kind: 'move' | 'resize'): void;
  dragged: boolean;
}) {
  const { tile: t, live, last, services } = props;
  const running = live.run?.state === 'running';
  const now = useSeconds(running);
  const at = Math.max(now, props.now);
  const head = useRef<HTMLElement>(null);
  const headAt = useCallback(() => head.current, []);
  const [granting, setGranting] = useState(false);
  const width = props.size?.width ?? t.width ?? 1;
  const height = props.size?.height ?? t.height ?? 1;
  const kind = t.recipe?.kind;
  const runs = kind === 'command' || kind === 'prompt';
  const s = status(t, live, last, at);
  const faded = running || Boolean(live.error);
  const context = useMemo(
    () => (last ? { data: last.data, ...(props.shared === undefined ? {} : { shared: props.shared }), at: last.at, actions: services.actions, onAsk: props.onAsk } : null),
    // The frame's handler is read through the context each message; the tile's data decides a new context.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [last?.at, last?.data, props.shared, services.actions.join('\n')],
  );
  const onAskNow = useRef(props.onAsk);
  onAskNow.current = props.onAsk;
  const ctx = context ? { ...context, onAsk: (r: TileRequest) => onAskNow.current(r) } : null;
  const [firstLine, ...moreLines] = (live.error ?? '').split('\n');
  const press = () => {
    if (running) props.onPopover(!props.popover);
    else {
      props.onRun();
      props.onPopover(true);
    }
  };
  return (
    <section
      className={`tile w${width} h${height}${props.dragged ? ' grabbed' : ''}`}
      data-tile={t.name}
      style={{ order: props.index, gridColumn: `span ${width}`, gridRow: `span ${height}` }}
    >
      <header ref={head} className="tile-head" onPointerDown={(e) => props.onGrab(e, 'move')}>
        <span className="tile-title" title={t.name}>
          {t.title}
        </span>
        <span className={`tile-kind${kind === 'prompt' ? ' amber' : ''}`}>{recipeLabel(t.recipe)}</span>
        <span className={`tile-status${s.tone ? ` ${s.tone}` : ''}`}>{s.text}</span>
        {runs ? (
          <button type="button" className="tile-run" title={running ? 'Refreshing' : 'Refresh'} onClick={press}>
            <Icon name="rotate" />
            <RunMark state={live.run ? STATE_WORD[live.run.state] : null} />
          </button>
        ) : null}
        <button type="button" className="tile-settings" title="Tile settings" aria-label="Tile settings" onClick={props.onSettings}>
          <Icon name="ellipsis" />
        </button>
        {services.pressShown(t.name, headAt)}
      </header>
      {props.popover && live.run ? <RunPopover tile={t} live={live} onRun={props.onRun} onClose={() => props.onPopover(false)} /> : null}
      {live.denied?.length ? (
        <div className="tile-error denied">
          <p>The recipe was denied a tool.</p>
          <p className="tile-denied">{live.denied.join(', ')}</p>
          <button
            type="button"
            disabled={granting}
            onClick={() => {
              setGranting(true);
              services
                .grantTools(live.denied ?? [])
                .then(props.onRun, (e: unknown) => services.report(errorMessage(e)))
                .finally(() => setGranting(false));
            }}
          >
            Allow and run again
          </button>
        </div>
      ) : live.error ? (
        <div className="tile-error">
          <p>{firstLine}</p>
          {moreLines.length ? <pre>{moreLines.join('\n')}</pre> : null}
        </div>
      ) : null}
      <div className={`tile-body${faded ? ' faded' : ''}`}>
        {ctx ? (
          <PageFrame key={t.rev} html={t.html} width="desktop" title={t.title} tile={ctx} frameKey={frameKey(props.project.id, 'tile', t.name)} />
        ) : !live.error && !live.run ? (
          t.recipe ? (
            <div className="tile-idle">
              <p>{kind === 'prompt' && effectiveOnOpen(t) !== 'refresh' ? PROMPT_NO_OPEN : 'Not run yet.'}</p>
              <button type="button" onClick={props.onRun}>
                Run now
              </button>
            </div>
          ) : (
            <p className="tile-idle">{NO_RECIPE}</p>
          )
        ) : null}
      </div>
      <span className="tile-grip" title="Drag to resize" onPointerDown={(e) => props.onGrab(e, 'resize')} />
    </section>
  );
}

function RunPopover({ tile, live, onRun, onClose }: { tile: ListedTile; live: TileLive; onRun(): void; onClose(): void }) {
  const run = live.run!;
  const running = run.state === 'running';
  const now = useSeconds(running);
  return (
    <div className="tile-popover" role="dialog" aria-label={tile.title}>
      <header>
        <strong>{tile.title}</strong>
        <span className="tile-popover-state">{STATE_WORD[run.state]}</span>
        <span className="tile-popover-time">{Math.max(0, Math.floor((now - run.startedAt) / 1000))}s</span>
        <button type="button" className="tile-popover-close" title="Close" onClick={onClose}>
          ×
        </button>
      </header>
      <pre className="tile-lines">{run.lines.join('\n')}</pre>
      <footer>
        {running && run.stop ? (
          <button type="button" onClick={run.stop}>
            Stop
          </button>
        ) : null}
        {!running ? (
          <button type="button" onClick={onRun}>
            Run again
          </button>
        ) : null}
      </footer>
    </div>
  );
}

// ---- Asking the assistant for a tile ----

function TileRequestBox({ request, big, style, onClose, onSend }: { request: NonNullable<Request>; big: boolean; style: React.CSSProperties; onClose(): void; onSend(text: string): void }) {
  const [text, setText] = useState(request.text);
  const box = useRef<HTMLTextAreaElement>(null);
  const building = Boolean(request.name && !request.error);
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    el.focus();
    el.setSelectionRange(el.value.length, el.value.length);
  }, [building]);
  return (
    <div className={`tile tile-request${big ? ' w2 h2' : ''}`} style={style}>
      <header className="tile-head">
        <span className="tile-title">New tile</span>
        {building ? <span className="tile-status">building</span> : request.error ? <span className="tile-status bad">failed</span> : null}
      </header>
      {building ? (
        <p className="tile-building">
          “{request.text}” <span className="dot" /> assistant is building it
        </p>
      ) : (
        <>
          {request.error ? <p className="tile-error">{request.error}</p> : null}
          <textarea
            ref={box}
            value={text}
            placeholder="What should this tile show?"
            onChange={(e) => setText(e.target.value)}
            onBlur={() => {
              if (!text.trim()) onClose();
            }}
            onKeyDown={(e) => {
              if (e.key === 'Escape') {
                e.preventDefault();
                onClose();
              } else if (e.key === 'Enter' && !e.shiftKey && !e.nativeEvent.isComposing) {
                e.preventDefault();
                if (text.trim()) onSend(text.trim());
                else onClose();
              }
            }}
          />
          <p className="tile-hints">
            <kbd>Enter</kbd> {request.error ? 'ask again' : 'ask the assistant'} <kbd>Esc</kbd> cancel
          </p>
        </>
      )}
    </div>
  );
}
