// One dashboard tile: its head with the run and settings presses, its error or denied tools, and its page.
import { errorMessage } from '../../base/errors';
import { useCallback, useMemo, useRef, useState } from 'react';
import type { ProjectRecord } from '../../project/project';
import { Icon, RunMark } from '../../ui/icons';
import { PageFrame } from '../../library/frames/view/PageFrame';
import { frameKey } from '../../library/frames/watch';
import type { TileRequest } from '../../library/frames/checks';
import { ageText, effectiveOnOpen, isStale, recipeLabel, type LastData } from '../../library/tiles/rules';
import type { ListedTile } from '../../library/tiles/store';
import type { TileLive } from '../../library/tiles/runs';
import type { DashboardServices } from '../services';
import { RunPopover, STATE_WORD } from './RunPopover';
import { useSeconds } from './useSeconds';

const PROMPT_NO_OPEN = 'A prompt tile does not run on open.';
const NO_RECIPE = 'No recipe yet. Set one under ⋯, or ask the assistant.';

/** The word the tile's head shows for its run, and how it is toned. */
function status(t: ListedTile, live: TileLive, last: LastData | undefined, now: number): { text: string; tone?: 'warn' | 'bad' } {
  const kind = t.recipe?.kind;
  if (kind === 'board') return { text: 'live' };
  if (live.run?.state === 'running') return { text: `refreshing · ${Math.max(0, Math.floor((now - live.run.startedAt) / 1000))}s` };
  if (live.denied?.length) return { text: 'blocked', tone: 'warn' };
  if (live.error) return last ? { text: `failed · ${ageText(last.at, now).replace(/ ago$/, '')} old`, tone: 'bad' } : { text: 'failed', tone: 'bad' };
  if (last)
    return { text: `${ageText(last.at, now)}${t.every ? ` · every ${t.every}` : ''}`, ...(isStale(t, last, now) ? { tone: 'warn' as const } : {}) };
  return { text: t.recipe ? 'never run' : 'no recipe' };
}

export function DashboardTile(props: {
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
    () =>
      last
        ? {
            data: last.data,
            ...(props.shared === undefined ? {} : { shared: props.shared }),
            at: last.at,
            actions: services.actions,
            onAsk: props.onAsk,
          }
        : null,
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
