// The board pane: head, columns with their tiles, keyboard moves and pointer drags. Drags use pointer events and a
// floating copy of the tile, not HTML drag and drop: WebKitGTK routes that through GTK's drag machinery, which a
// WebDriver session cannot drive reliably.
import { reportStep } from '../../base/take';
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import type { ProjectRecord } from '../../project/project';
import { notify, toast } from '../../ui/notices';
import { useStore } from '../../ui/useStore';
import { archivable, archiveDone, type Board, type Card } from '../../board/board';

const plural = (n: number, noun: string) => `${n} ${noun}${n === 1 ? '' : 's'}`;
import { briefChanged, columnName, columnOrder, dependencyChain, displayOrder, drawable, needsYou, working, type RawCard } from '../../board/cardRules';
import { Arrows } from './Arrows';
import { ColumnCards, type ColumnHandle } from './ColumnCards';
import { setRevealer } from '../reveal';
import { openNewCardSheet, pickFromBoard, showCard } from '../../cardForm/sheetState';
import { relativeTime } from '../../base/time';
import { askNewChat, cardReference, referToAssistant } from '../../board/reference';
import { QUEUE_NOT_RUNNING, queueDraining, queueOwes } from '../../merge/problems';
import { onLive, type Live } from '../../board/live';
import { seams } from '../../board/seams';
import { useNow } from '../clock';
import { dropTarget, type DropTarget } from '../drag';
import { featureChoices, keptFor, matches, noFilters, passes, pick, ticketChoices, type Choice, type Filters } from '../filters';
import { FilterChip } from './FilterChip';
import { FOLDED_WIDTH, foldedColumns, foldedHead, OPEN_WIDTH, peekPlacement } from '../geometry';

/** The document event each drawing of the board sends. */
export const BOARD_DRAWN = 'morvex:board-drawn';
const PEEK_SHOW_MS = 250;
const PEEK_HIDE_MS = 200;
import { attentionOf } from '../attention';
import { SearchBox, type SearchHandle } from './SearchBox';
import { afterTicketPick, extended, groupMove, pruned, toggled, wholeColumn, type Selection } from '../../board/selection';
import { badge, elapsed, explanation, footOf, linksOf, unread, startQueue, stateWord, tileProblems, type TileInputs } from '../tile';
import { ticketLink } from '../../base/names';
import { cmdKey, shortcutDisplay } from '../../ui/shortcut';
import { host } from '../../base/host';
import { waitsFor } from '../../board/cardRules';
import { going } from '../../actions/runs';
import { runRows } from '../../actions/rows';
import { lazy, lazyView } from '../../ui/lazy';

export const startAsk = (title: string) => `Press again to start an agent on “${title}”.`;
const START_TITLE = 'Start an agent';

// The presses that run the engines (project actions, a tile's recovery) come with them, after the first board.
// Moves come with the engine, which loads once the board is drawn; a drop before then fetches them.
const moves = lazy('card moves', () => import('../../board/moves'), { early: true });
const reorder = async (...args: Parameters<typeof import('../../board/moves').reorder>) => (await moves.load()).reorder(...args);
const actionButtons = lazy('project actions', () => import('../../actions/view/ActionButtons'), { early: true });
const ProjectActions = lazyView(actionButtons, (m) => m.ProjectActions, { afterPreload: true });
const TileAsks = lazyView(actionButtons, (m) => m.TileAsks, { afterPreload: true, placeholder: () => <></> });
// Shown only while an API key would be passed on; it reads the billing facts once it is in.
const BillingNotice = lazyView(lazy('billing notice', () => import('./BillingNotice')), (m) => m.BillingNotice, { afterPreload: true, placeholder: () => <></> });
const RecoveryStrip = lazyView(lazy('recovery', () => import('../../merge/view/RecoveryStrip'), { early: true }), (m) => m.RecoveryStrip, { afterPreload: true });

interface Drag {
  id: string;
  x: number;
  y: number;
  dx: number;
  dy: number;
  width: number;
  started: boolean;
  target: DropTarget | null;
}

export function BoardView({ project, board, selected, onSelect }: { project: ProjectRecord; board: Board | null; selected: string | null; onSelect(card: string): void }) {
  const cards = useMemo(() => (board?.tasks ?? []).map((c) => drawable(c as RawCard)), [board]);
  // The search query counts among the filters once applied; typing in the box only lists matches.
  const [filters, setFilters] = useState<Filters>(noFilters);
  const [rest, setRest] = useState<string[]>([]);
  const search = useRef<SearchHandle>(null);
  // The room for columns inside the list's padding, and the gap drawn between two of them. Measured before the first
  // paint; a measure renders again only when it changes which columns fold, so a board that fits is rendered once.
  const room = useRef({ width: 0, gap: 0 });
  const [, remeasured] = useState(0);
  const [opened, setOpened] = useState<string | null>(null);
  const [drag, setDragShown] = useState<Drag | null>(null);
  // The handlers read the drag as it is now: on a loaded page the pointer's events come faster than the board is drawn,
  // and a let-go read from the last drawing would drop nowhere.
  const dragNow = useRef<Drag | null>(null);
  const dropped = useRef<string | null>(null);
  // What a drop on Development would begin, begun once a drag first brings its card over Development: the card, and
  // the release once the moves module has begun it.
  const ahead = useRef<{ card: string; release: (() => void) | null } | null>(null);
  // A board view that goes mid-drag (another project opened) lets them go: a fetch held on would be a later start's.
  useEffect(
    () => () => {
      ahead.current?.release?.();
      ahead.current = null;
    },
    [],
  );
  // A press is not yet a drag: the board draws the drag only once it has started (the pointer moved past the
  // threshold), so a plain press that opens a card draws the board once, for the selection.
  const setDrag = (d: Drag | null) => {
    const shown = dragNow.current?.started === true;
    dragNow.current = d;
    if (d?.started || shown) setDragShown(d);
  };
  const [peek, setPeek] = useState<{ id: string; rect: DOMRect } | null>(null);
  const [peekSize, setPeekSize] = useState({ width: OPEN_WIDTH, height: 60 });
  const peekTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const asked = useRef<{ card: string; column: string } | null>(null);
  const columnsRef = useRef<HTMLDivElement | null>(null);
  const attention = useStore(attentionOf(project.id));
  // Runs starting, ending and waiting change what tiles say.
  useStore(going);
  useStore(runRows);
  // Tiles read the live states as they draw: a change of one in this project draws the board again.
  const [, setLiveTurn] = useState(0);
  useEffect(() => {
    const off = onLive((p) => p === project.id && setLiveTurn((n) => n + 1));
    return () => void off();
  }, [project.id]);

  const others = cards.filter((c) => passes(c, { ...filters, query: '' }));
  const shown = others.filter((c) => matches(c, filters.query));
  const order = columnOrder(project, cards);
  const live = (id: string) => seams().live(project.id, id);
  const running = (id: string) => seams().runningActions(id);
  const sel = pruned(cards, { selected, rest });
  const select = (next: Selection) => {
    setRest(next.rest);
    if (next.selected && next.selected !== selected) {
      reportStep({ kind: 'select', id: next.selected });
      onSelect(next.selected);
    }
  };
  const [showArchived, setShowArchived] = useState(false);
  const lists = Object.fromEntries(order.map((col) => [col, displayOrder(shown, col, live, showArchived || Boolean(filters.query))]));
  const waits = (c: Card) => (board ? waitsFor(project, board, c) : null);
  const places = startQueue(cards, waits, live);
  const slotFree = seams().slotsFree();
  const archived = cards.filter((c) => c.column === 'done' && c.archivedAt).length;
  const archivableCount = cards.filter((c) => archivable(c)).length;
  const counts = Object.fromEntries(order.map((col) => [col, lists[col]!.length]));
  const selectedColumn = cards.find((c) => c.id === selected)?.column ?? null;
  const foldOf = (width: number, gap: number) => (width ? foldedColumns(order, counts, width, gap, selectedColumn) : new Set<string>());
  const folded = foldOf(room.current.width, room.current.gap);
  const drawnFold = useRef({ key: '', of: foldOf });
  drawnFold.current = { key: [...folded].join(), of: foldOf };
  const chain = useMemo(() => (selected ? dependencyChain(cards, selected) : new Set<string>()), [cards, selected]);

  // Every drawing of the board is announced on the document, where benches and checks count them.
  useLayoutEffect(() => void document.dispatchEvent(new Event(BOARD_DRAWN)));

  useLayoutEffect(() => {
    const el = columnsRef.current;
    if (!el) return;
    const measure = () => {
      const style = window.getComputedStyle(el);
      const width = el.clientWidth - (parseFloat(style.paddingLeft) || 0) - (parseFloat(style.paddingRight) || 0);
      const gap = parseFloat(style.columnGap) || 0;
      room.current = { width, gap };
      const drawn = drawnFold.current;
      if ([...drawn.of(width, gap)].join() !== drawn.key) remeasured((n) => n + 1);
    };
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const watch = new ResizeObserver(measure);
    watch.observe(el);
    return () => watch.disconnect();
  }, []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (cmdKey(e) && !e.shiftKey && e.key.toLowerCase() === 'n') {
        e.preventDefault();
        openNewCardSheet(project.id);
      } else if (cmdKey(e) && !e.shiftKey && e.key.toLowerCase() === 'f') {
        e.preventDefault();
        search.current?.focus();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [project.id]);

  // Long columns draw only the tiles in view; a card out of view is scrolled to before it takes the focus.
  const handles = useRef(new Map<string, ColumnHandle>());
  const listsNow = useRef<Record<string, Card[]>>({});
  listsNow.current = lists;
  const reveal = (id: string, then?: (tile: HTMLElement) => void) => {
    const column = Object.keys(listsNow.current).find((col) => listsNow.current[col]!.some((c) => c.id === id));
    if (column) handles.current.get(column)?.reveal(id, then);
  };
  const focusCard = (id: string) => {
    const el = [...document.querySelectorAll<HTMLElement>('.board .card[data-card]')].find((t) => t.dataset.card === id);
    if (el) el.focus();
    else reveal(id, (t) => t.focus());
  };
  useEffect(() => setRevealer((id) => reveal(id)), []);
  /**
   * A keyboard move or reorder gives the focus back to its card when it ends (its tile may be drawn anew), unless the
   * person put the focus elsewhere meanwhile: a gate can take a while, and the next key is meant for where they are.
   */
  const refocusAfter = (id: string) => {
    const was = document.activeElement;
    return () => {
      const now = document.activeElement;
      if (now === was || now === null || now === document.body || !now.isConnected) focusCard(id);
    };
  };

  async function move(card: Card, column: string, before?: string) {
    reportStep({ kind: 'move', id: card.id, to: column });
    try {
      const m = await moves.load();
      const refused = await m.moveCard(project, card.id, column, 'you', before);
      if (refused && !m.keptOnCard(refused)) notify(refused, { task: card.id, card: card.title });
    } catch (e) {
      notify(`Could not move the card: ${e instanceof Error ? e.message : String(e)}`, { task: card.id, card: card.title });
    }
  }

  /** Moves the card, or the selection it belongs to, in board order; cards with a running action stay and say why. */
  async function moveGroup(card: Card, column: string, before?: string) {
    const { moving, stayed } = groupMove(cards, sel, card, running);
    for (const x of stayed) notify(x.text, { task: x.card.id, card: x.card.title });
    for (const c of moving) await move(c, column, before);
  }

  function keyMove(card: Card, step: number) {
    const i = order.indexOf(card.column);
    const column = order[i + step];
    if (!column) return;
    const toWork = column === 'ready' || column === 'development';
    const { moving } = groupMove(cards, sel, card, running);
    const asking = moving.find((c) => toWork && c.column !== 'ready' && c.column !== 'development' && !live(c.id).session);
    if (asking) {
      const was = asked.current;
      if (!was || was.card !== card.id || was.column !== column) {
        asked.current = { card: card.id, column };
        toast(START_TITLE, startAsk(asking.title));
        return;
      }
    }
    asked.current = null;
    void moveGroup(card, column).then(refocusAfter(card.id));
  }

  function onTileKey(e: React.KeyboardEvent, card: Card) {
    const list = lists[card.column] ?? [];
    const row = list.findIndex((c) => c.id === card.id);
    if (e.key === 'Enter') {
      showCard(card.id);
      select({ selected: card.id, rest: [] });
    } else if (cmdKey(e) && e.key.toLowerCase() === 'a') select(wholeColumn(list, card.id));
    else if (e.shiftKey && !cmdKey(e) && (e.key === 'ArrowUp' || e.key === 'ArrowDown')) {
      const next = list[row + (e.key === 'ArrowUp' ? -1 : 1)];
      if (!next) return;
      select(extended(cards, sel, card.id, next.id));
      focusCard(next.id);
    } else if (cmdKey(e) && (e.key === 'ArrowLeft' || e.key === 'ArrowRight')) keyMove(card, e.key === 'ArrowLeft' ? -1 : 1);
    else if (cmdKey(e) && (e.key === 'ArrowUp' || e.key === 'ArrowDown')) {
      const at = e.key === 'ArrowUp' ? row - 1 : row + 2;
      if (at < 0 || (e.key === 'ArrowDown' && row >= list.length - 1)) return;
      void reorder(project.id, card.id, list[at]?.id ?? '', 'you').then(refocusAfter(card.id));
    } else if (e.key === 'ArrowUp' || e.key === 'ArrowDown') {
      const next = list[row + (e.key === 'ArrowUp' ? -1 : 1)];
      if (next) focusCard(next.id);
    } else if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
      const step = e.key === 'ArrowLeft' ? -1 : 1;
      for (let i = order.indexOf(card.column) + step; i >= 0 && i < order.length; i += step) {
        const there = lists[order[i]!]!;
        if (there.length) {
          focusCard(there[Math.min(row, there.length - 1)]!.id);
          break;
        }
      }
    } else return;
    e.preventDefault();
  }

  // ---- Dragging ----

  function measureColumns() {
    const root = columnsRef.current;
    if (!root) return [];
    // A column's tiles are placed only when the pointer is over it: a long column has thousands.
    return [...root.querySelectorAll<HTMLElement>('.column')].map((el) => ({
      id: el.dataset.column!,
      rect: el.getBoundingClientRect(),
      get cards() {
        return handles.current.get(el.dataset.column!)?.slots() ?? [];
      },
    }));
  }

  /** Begins a drop's early steps for the dragged card: a person who brings it over Development has said what they want. */
  function beginAhead(id: string) {
    const mine: { card: string; release: (() => void) | null } = { card: id, release: null };
    ahead.current = mine;
    void moves.load().then(
      (m) => {
        if (ahead.current === mine) mine.release = m.beginDrop(project, id);
      },
      // The drop meets the failure.
      () => {},
    );
  }

  /** The drag's early steps, taken off the drag; null when it has none (or they ended already). */
  function takeAhead(): (() => void) | null {
    const a = ahead.current;
    if (!a) return null;
    ahead.current = { card: a.card, release: null };
    return () => a.release?.();
  }

  function onPointerDown(e: React.PointerEvent<HTMLElement>, card: Card) {
    dropped.current = null;
    endDrag();
    if (e.button !== 0 || seams().isRunning(card.id)) return;
    const r = e.currentTarget.getBoundingClientRect();
    e.currentTarget.setPointerCapture(e.pointerId);
    setDrag({ id: card.id, x: e.clientX, y: e.clientY, dx: e.clientX - r.left, dy: e.clientY - r.top, width: r.width, started: false, target: null });
  }

  function onPointerMove(e: React.PointerEvent) {
    const drag = dragNow.current;
    if (!drag) return;
    const started = drag.started || Math.hypot(e.clientX - drag.x, e.clientY - drag.y) > 4;
    if (!started) return;
    const target = dropTarget(measureColumns(), drag.id, e.clientX, e.clientY);
    // Once a drag: the first time its card comes over Development, and dropped when it leaves again.
    if (target?.column === 'development' && !ahead.current) beginAhead(drag.id);
    else if (target?.column !== 'development') takeAhead()?.();
    setDrag({ ...drag, started, x: e.clientX, y: e.clientY, target });
  }

  /** The drag is over: its early steps, unless a drop took them, end. */
  function endDrag() {
    takeAhead()?.();
    ahead.current = null;
  }

  function onPointerUp(e: React.PointerEvent, card: Card) {
    const d = dragNow.current;
    setDrag(null);
    const early = takeAhead();
    ahead.current = null;
    // A quick drag on a busy page may bring its let-go with few moves or none: where the button came up decides.
    if (!d || !(d.started || Math.hypot(e.clientX - d.x, e.clientY - d.y) > 4)) return void early?.();
    // The browser's click on the pressed tile follows; it must not select what was just dragged.
    dropped.current = card.id;
    const target = dropTarget(measureColumns(), d.id, e.clientX, e.clientY);
    if (!target || target.column !== 'development' || card.column === 'development') early?.();
    if (!target) return;
    const before = target.before ?? '';
    if (target.column === card.column) void reorder(project.id, card.id, before, 'you');
    else if (target.column === 'development' && early) void moveGroup(card, target.column, before).finally(early);
    else void moveGroup(card, target.column, before);
  }

  // ---- Peeks at cards of folded columns ----

  function peekEnter(card: Card, el: HTMLElement) {
    if (peekTimer.current) clearTimeout(peekTimer.current);
    const show = () => setPeek({ id: card.id, rect: el.getBoundingClientRect() });
    if (peek) show();
    else peekTimer.current = setTimeout(show, PEEK_SHOW_MS);
  }
  function peekLeave() {
    if (peekTimer.current) clearTimeout(peekTimer.current);
    if (!peek) return;
    peekTimer.current = setTimeout(() => setPeek(null), PEEK_HIDE_MS);
  }
  // A peek stands beside its folded tile: once that column opens, the peek has nothing to stand for.
  const peekedCard = peek ? cards.find((c) => c.id === peek.id) : undefined;
  const peeked = peekedCard && folded.has(peekedCard.column) && opened !== peekedCard.column ? peekedCard : undefined;
  // A resize moves the tile from under the peek and the pointer may never leave it: the peek goes.
  useEffect(() => {
    const drop = () => {
      if (peekTimer.current) clearTimeout(peekTimer.current);
      setPeek(null);
    };
    window.addEventListener('resize', drop);
    return () => window.removeEventListener('resize', drop);
  }, []);

  const dragged = drag?.started ? cards.find((c) => c.id === drag.id) : undefined;

  const repoChoices: Choice[] = project.repos.map((r) => ({ value: r.name, label: r.displayName || r.name, count: cards.filter((c) => (c.repos ?? []).includes(r.name)).length }));
  const repoTotal = cards.filter((c) => (c.repos ?? []).some((r) => project.repos.some((x) => x.name === r))).length;
  const features = featureChoices(cards, filters.feature);
  const tickets = ticketChoices(cards.filter((c) => passes(c, { ...noFilters(), feature: filters.feature })), filters.ticket);
  const picker = (key: 'repos' | 'feature' | 'ticket') => (value: string | null, additive: boolean) => {
    const next = { ...filters, [key]: value === null ? [] : pick(filters[key], value, additive) };
    // A picked ticket stays only while some card that passes the new feature filter carries it.
    if (key === 'feature') next.ticket = next.ticket.filter((t) => cards.some((c) => passes(c, { ...noFilters(), feature: next.feature }) && (c.ticket ?? '') === t));
    setFilters(next);
    if (key === 'ticket' && value !== null && !additive && next.ticket.length) {
      const now = cards.filter((c) => passes(c, next));
      const to = afterTicketPick(order, now, selected, (id) => needsYou(attention[id]));
      if (to) select({ selected: to, rest: [] });
    }
  };

  // Selecting a card keeps only the filters it passes.
  useEffect(() => {
    const c = cards.find((x) => x.id === selected);
    if (!c) return;
    setFilters((f) => keptFor(c, f));
  }, [selected]);

  return (
    <div className="board">
      <BillingNotice />
      <div className="board-head">
        {project.repos.length >= 2 ? <FilterChip word="Repo" choices={repoChoices} picked={filters.repos} total={repoTotal} onPick={picker('repos')} /> : null}
        {features.some((c) => c.value) ? <FilterChip word="Feature" choices={features} picked={filters.feature} onPick={picker('feature')} /> : null}
        {tickets.some((c) => c.value) ? <FilterChip word="Ticket" choices={tickets} picked={filters.ticket} onPick={picker('ticket')} /> : null}
        <SearchBox
          handle={search}
          all={cards}
          shown={others}
          order={order}
          applied={filters.query}
          count={shown.length}
          columnName={(column) => columnName(project, column)}
          onApply={(query) => setFilters((f) => ({ ...f, query }))}
          onOpen={(c) => {
            select({ selected: c.id, rest: [] });
            showCard(c.id);
            setTimeout(() => focusCard(c.id));
          }}
        />
        <button type="button" className="board-new" data-take="New task" title={shortcutDisplay('CommandOrControl+N')} onClick={() => openNewCardSheet(project.id)}>
          New task
        </button>
        <button type="button" className="board-new-chat" title={shortcutDisplay('CommandOrControl+T')} onClick={() => askNewChat(project.id)}>
          New chat
        </button>
        <ProjectActions project={project} board={board} selected={selected} />
      </div>
      <div
        className="board-columns"
        ref={columnsRef}
        data-project={project.id}
      >
        {order.map((column) => {
          const here = lists[column]!;
          const isFolded = folded.has(column) && opened !== column;
          return (
            <section
              key={column}
              className={`column${isFolded ? ' folded' : ''}${drag?.target?.column === column ? ' drop' : ''}`}
              data-column={column}
              style={isFolded ? { flex: `0 0 ${FOLDED_WIDTH}px`, minWidth: FOLDED_WIDTH } : { flex: `1 1 ${OPEN_WIDTH}px`, minWidth: OPEN_WIDTH }}
            >
              <header
                className="column-head"
                tabIndex={isFolded ? 0 : -1}
                onClick={() => folded.has(column) && setOpened(opened === column ? null : column)}
                onKeyDown={(e) => {
                  if (folded.has(column) && (e.key === 'Enter' || e.key === ' ')) setOpened(column);
                  if (e.key === 'Escape') setOpened(null);
                }}
              >
                {isFolded ? (
                  <span className="column-name">{foldedHead(columnName(project, column), here.length)}</span>
                ) : (
                  <>
                    <span className="column-name">{columnName(project, column)}</span>
                    <span className="column-count">{here.length}</span>
                  </>
                )}
                {column === 'done' && !isFolded && archived ? (
                  <button
                    type="button"
                    className="column-archived"
                    title={`${showArchived ? 'Hide' : 'Show'} ${plural(archived, 'archived card')}`}
                    onClick={(e) => {
                      e.stopPropagation();
                      setShowArchived(!showArchived);
                    }}
                  >
                    +{archived}
                  </button>
                ) : null}
                {column === 'done' && !isFolded && archivableCount ? (
                  <button
                    type="button"
                    className="column-archive"
                    title={`Take ${plural(archivableCount, 'finished card')} out of Done. Unarchive is on the card's Terminal tab.`}
                    onClick={(e) => {
                      e.stopPropagation();
                      void archiveDone(project.id);
                    }}
                  >
                    Archive
                  </button>
                ) : null}
              </header>
              <ColumnCards
                ids={here.map((c) => c.id)}
                folded={isFolded}
                keep={drag ? drag.id : null}
                selected={sel.selected}
                handle={(h) => void (h ? handles.current.set(column, h) : handles.current.delete(column))}
                tile={(i, place) => {
                  const c = here[i]!;
                  return (
                    <div key={c.id} className="tile-slot" style={place}>
                      {drag?.started && drag.target?.column === column && drag.target.before === c.id ? <div className="drop-line" /> : null}
                      <Tile
                        card={c}
                        cards={cards}
                        project={project}
                        reason={attention[c.id] ?? null}
                        selected={c.id === sel.selected}
                        rest={sel.rest.includes(c.id)}
                        place={places.get(c.id)}
                        badge={badge(c, cards, waits(c), slotFree, Array.isArray(c.queued) && c.queued.length > 0 && !live(c.id).session)}
                        dim={chain.size > 0 && !chain.has(c.id)}
                        folded={isFolded}
                        dragging={drag?.started === true && drag.id === c.id}
                        onClick={(e) => {
                          if (dropped.current === c.id) return void (dropped.current = null);
                          if (e.shiftKey && (pickFromBoard(c.id) || (referToAssistant(project.id, cardReference(c.id, c.title)), true))) return;
                          select(cmdKey(e) ? toggled(cards, sel, c.id) : { selected: c.id, rest: [] });
                        }}
                        onDoubleClick={() => showCard(c.id)}
                        onKeyDown={(e) => onTileKey(e, c)}
                        onPointerDown={(e) => onPointerDown(e, c)}
                        onPointerMove={onPointerMove}
                        onPointerUp={(e) => onPointerUp(e, c)}
                        onPointerCancel={() => {
                          setDrag(null);
                          endDrag();
                        }}
                        onPointerEnter={isFolded ? (e) => peekEnter(c, e.currentTarget) : undefined}
                        onPointerLeave={isFolded ? peekLeave : undefined}
                      />
                    </div>
                  );
                }}
              >
                {drag?.started && drag.target?.column === column && drag.target.before === null ? <div className="drop-line" /> : null}
                {column === 'backlog' && !isFolded ? (
                  <button type="button" className="column-new" onClick={() => openNewCardSheet(project.id)}>
                    New task
                  </button>
                ) : null}
              </ColumnCards>
            </section>
          );
        })}
        <Arrows holder={columnsRef} cards={cards} chain={chain} unfinished={(id) => cards.some((c) => c.id === id && c.column !== 'done')} foldKey={[...folded].join()} />
      </div>
      {peeked && peek ? (
        <div
          className="peek card"
          ref={(el) => {
            if (el && (el.offsetWidth !== peekSize.width || el.offsetHeight !== peekSize.height)) setPeekSize({ width: el.offsetWidth, height: el.offsetHeight });
          }}
          style={{ position: 'fixed', width: OPEN_WIDTH, ...peekPlacement(peek.rect, peekSize, { width: window.innerWidth, height: window.innerHeight }) }}
        >
          <TileBody card={peeked} project={project} reason={attention[peeked.id] ?? null} place={places.get(peeked.id)} />
        </div>
      ) : null}
      {dragged && drag ? (
        <div className="drag-copy" style={{ left: drag.x - drag.dx, top: drag.y - drag.dy, width: drag.width }}>
          <TileBody card={dragged} project={project} />
        </div>
      ) : null}
    </div>
  );
}

type TileProps = {
  card: Card;
  cards: Card[];
  project: ProjectRecord;
  reason: string | null;
  selected: boolean;
  rest: boolean;
  place?: number;
  badge: { text: string; title: string } | null;
  dim: boolean;
  folded: boolean;
  dragging: boolean;
} & Pick<
  React.HTMLAttributes<HTMLDivElement>,
  'onClick' | 'onDoubleClick' | 'onKeyDown' | 'onPointerDown' | 'onPointerMove' | 'onPointerUp' | 'onPointerCancel' | 'onPointerEnter' | 'onPointerLeave'
>;

function Tile({ card, cards, project, reason, selected, rest, place, badge, dim, folded, dragging, ...on }: TileProps) {
  const live = seams().live(project.id, card.id);
  const classes = ['card'];
  if (selected) classes.push('selected');
  if (rest) classes.push('rest');
  if (dim) classes.push('dim');
  if (live.session) classes.push('live');
  if (card.column === 'done') classes.push('done');
  if (card.archivedAt) classes.push('archived');
  if (unread(card)) classes.push('unread');
  if (((live as Live).behind ?? 0) > 0 || live.conflicts) classes.push('stale');
  if (needsYou(reason)) classes.push('attention');
  if (working(live, reason)) classes.push('working');
  if (seams().isRunning(card.id)) classes.push('running');
  if (dragging) classes.push('dragging');
  return (
    <div className={classes.join(' ')} data-card={card.id} tabIndex={0} role="button" title={folded ? card.title : undefined} {...on}>
      {folded ? <span className="card-dot" /> : <TileBody card={card} project={project} reason={reason} place={place} badge={badge} strip={cards} />}
    </div>
  );
}

function TileBody({
  card,
  project,
  reason,
  place,
  badge,
  strip,
}: {
  card: Card;
  project: ProjectRecord;
  reason?: string | null;
  place?: number | undefined;
  badge?: { text: string; title: string } | null;
  /** The board's cards, for the tile's own presses; none on copies (peeks, the dragged tile). */
  strip?: Card[];
}) {
  const now = useNow();
  const live = seams().live(project.id, card.id) as Live;
  const x: TileInputs = { live, running: seams().runningActions(card.id), queued: seams().queuedActions(card.id), reason: reason ?? null };
  const word = stateWord(card, x);
  const explained = explanation(card, x);
  const foot = footOf(card);
  const lines = linksOf(project, card);
  const at = foot.since ? Date.parse(foot.since) : NaN;
  const link = ticketLink(project.ticketUrl, card.ticket);
  const repos = card.repos ?? [];
  const draining = useStore(queueDraining);
  // A card the queue has yet to look at is not stuck behind it: a pass is on its way.
  const owed = queueOwes(project.id, card);
  const problems = tileProblems(project, card, x, draining).filter((q) => !(owed && q.text === QUEUE_NOT_RUNNING));
  const sinceLive = typeof live.since === 'number' ? live.since : NaN;
  return (
    <>
      {card.feature || card.ticket || (project.repos.length > 1 && repos.length) ? (
        <div className="card-chips">
          {card.feature ? <span className="chip feature">{card.feature}</span> : null}
          {card.ticket && link ? (
            <button
              type="button"
              className="chip ticket link"
              title={link}
              onPointerDown={(e) => e.stopPropagation()}
              onClick={(e) => {
                e.stopPropagation();
                void host().openUrl(link);
              }}
            >
              {card.ticket}
            </button>
          ) : card.ticket ? (
            <span className="chip ticket">{card.ticket}</span>
          ) : null}
          {project.repos.length > 1 ? repos.map((r) => <span key={r} className="chip repo">{r}</span>) : null}
        </div>
      ) : null}
      <div className="card-title">
        {place ? <span className="card-place">{place}</span> : null}
        {card.title}
      </div>
      {word || badge ? (
        <div className="card-status">
          {word ? (
            <>
              <span className="state-dot" />
              <span className="state">{word}</span>
              {Number.isFinite(sinceLive) ? <span className="state-clock">{elapsed(sinceLive, now)}</span> : null}
            </>
          ) : null}
          {badge ? (
            <span className="card-badge" title={badge.title}>
              {badge.text}
            </span>
          ) : null}
        </div>
      ) : null}
      {explained ? (
        <div className="card-explain" title={explained.title}>
          {explained.text}
        </div>
      ) : null}
      {typeof live.settingUp === 'string' && live.settingUp ? <div className="card-setup">{live.settingUp}</div> : null}
      {problems.length ? (
        <ul className="card-problems">
          {problems.map((x) => (
            <li key={x.text} className={`problem ${x.level}`} title={x.title ?? x.text}>
              {x.text}
            </li>
          ))}
        </ul>
      ) : null}
      {strip ? <TileStrip project={project} card={card} cards={strip} /> : null}
      {lines.links.length || lines.fields.length ? (
        <div className="card-links">
          {lines.links.map((l, i) => (
            <span key={`l${i}`} className="card-link" title={l.title}>
              {l.text}
            </span>
          ))}
          {lines.fields.map((f) => (
            <span key={`f${f.name}`} className="chip field" title={f.name}>
              {f.value}
            </span>
          ))}
        </div>
      ) : null}
      <div className="card-foot">
        {foot.added !== undefined ? <span className="added">+{foot.added}</span> : null}
        {foot.removed !== undefined ? <span className="removed">−{foot.removed}</span> : null}
        {foot.tokens ? (
          <span className="tokens" title={foot.tokens.title}>
            {foot.tokens.text}
          </span>
        ) : null}
        {foot.comments ? (
          <span className={`comments${foot.comments.ready ? ' ready' : ''}`} title={foot.comments.ready ? 'Comments ready to send' : undefined}>
            💬 {foot.comments.count}
            {foot.comments.ready ? ' •' : ''}
          </span>
        ) : null}
        {Number.isFinite(at) ? (
          <span className="acted">
            {foot.actor ? `${foot.actor} · ` : ''}
            {relativeTime(at, now)}
          </span>
        ) : null}
      </div>
    </>
  );
}

/** The presses under a tile's problems: the recovery presses and "Send to agent" when the brief changed. Presses
 * here neither select the tile nor start a drag. */
function TileStrip({ project, card, cards }: { project: ProjectRecord; card: Card; cards: Card[] }) {
  const send = () => void seams().sendBrief(project, card.id).catch((err) => notify(err instanceof Error ? err.message : String(err), { task: card.id, card: card.title }));
  return (
    <div className="card-strip" onPointerDown={(e) => e.stopPropagation()} onClick={(e) => e.stopPropagation()}>
      <RecoveryStrip project={project} card={card} cards={cards} />
      <TileAsks project={project} card={card} />
      {briefChanged(card) ? (
        <button type="button" onClick={send}>
          Send to agent
        </button>
      ) : null}
    </div>
  );
}
