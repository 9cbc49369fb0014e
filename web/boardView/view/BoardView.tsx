// The board pane: head, columns with their tiles, keyboard moves and pointer drags. Drags use pointer events and a
// floating copy of the tile, not HTML drag and drop: WebKitGTK routes that through GTK's drag machinery, which a
// WebDriver session cannot drive reliably.
import { reportStep } from '../../base/take';
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import type { ProjectRecord } from '../../project/project';
import { notify } from '../../ui/notices';
import { useStore } from '../../ui/useStore';
import { archivable, type Board, type Card } from '../../board/board';
import { columnOrder, dependencyChain, displayOrder, drawable, waitsFor, type RawCard } from '../../board/cardRules';
import { Arrows } from './Arrows';
import { BoardHead } from './BoardHead';
import { ColumnCards, type ColumnHandle } from './ColumnCards';
import { ColumnHead } from './ColumnHead';
import { moves } from './deferred';
import { Tile, TileBody } from './Tile';
import { useBoardDrag } from './useBoardDrag';
import { useBoardKeys } from './useBoardKeys';
import { useColumnFold } from './useColumnFold';
import { usePeek } from './usePeek';
import { setRevealer } from '../reveal';
import { openNewCardSheet, pickFromBoard, showCard } from '../../cardForm/stores';
import { cardReference, referToAssistant } from '../../board/reference';
import { onLive, liveOf } from '../../board/live';
import { keptFor, matches, noFilters, passes, type Filters } from '../filters';
import { FOLDED_WIDTH, OPEN_WIDTH, peekPlacement } from '../geometry';
import { attentionOf } from '../attention';
import type { SearchHandle } from './SearchBox';
import { groupMove, pruned, toggled, type Selection } from '../../board/selection';
import { badge, startQueue } from '../tile';
import { cmdKey } from '../../ui/shortcut';
import { going } from '../../actions/runs';
import { runRows } from '../../actions/rows';
import { errorMessage } from '../../base/errors';
import { runner } from '../../board/services/runner';
import { slots } from '../../board/services/slots';

export { startAsk } from './useBoardKeys';

/** The document event each drawing of the board sends. */
const BOARD_DRAWN = 'morvex:board-drawn';

export function BoardView({
  project,
  board,
  selected,
  onSelect,
}: {
  project: ProjectRecord;
  board: Board | null;
  selected: string | null;
  onSelect(card: string): void;
}) {
  const cards = useMemo(() => (board?.tasks ?? []).map((c) => drawable(c as RawCard)), [board]);
  // The search query counts among the filters once applied; typing in the box only lists matches.
  const [filters, setFilters] = useState<Filters>(noFilters);
  const [rest, setRest] = useState<string[]>([]);
  const search = useRef<SearchHandle>(null);
  const [opened, setOpened] = useState<string | null>(null);
  const columnsRef = useRef<HTMLDivElement | null>(null);
  // Long columns draw only the tiles in view; a card out of view is scrolled to before it takes the focus.
  const handles = useRef(new Map<string, ColumnHandle>());
  const { drag, dropped, onPointerDown, onPointerMove, onPointerUp, cancel } = useBoardDrag(project, columnsRef, handles, moveGroup);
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
  const live = (id: string) => liveOf(project.id, id);
  const running = (id: string) => runner.get().runningActions(id);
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
  const slotFree = slots.get().slotsFree();
  const archived = cards.filter((c) => c.column === 'done' && c.archivedAt).length;
  const archivableCount = cards.filter((c) => archivable(c)).length;
  const counts = Object.fromEntries(order.map((col) => [col, lists[col]!.length]));
  const selectedColumn = cards.find((c) => c.id === selected)?.column ?? null;
  const chain = useMemo(() => (selected ? dependencyChain(cards, selected) : new Set<string>()), [cards, selected]);

  // Every drawing of the board is announced on the document, where benches and checks count them.
  useLayoutEffect(() => void document.dispatchEvent(new Event(BOARD_DRAWN)));
  const folded = useColumnFold(columnsRef, order, counts, selectedColumn);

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
  const onTileKey = useBoardKeys({ project, search, cards, sel, order, lists, select, focusCard, live, running, moveGroup });

  async function move(card: Card, column: string, before?: string) {
    reportStep({ kind: 'move', id: card.id, to: column });
    try {
      const m = await moves.load();
      const refused = await m.moveCard(project, card.id, column, 'you', before);
      if (refused && !m.keptOnCard(refused)) notify(refused, { task: card.id, card: card.title });
    } catch (e) {
      notify(`Could not move the card: ${errorMessage(e)}`, { task: card.id, card: card.title });
    }
  }

  /** Moves the card, or the selection it belongs to, in board order; cards with a running action stay and say why. */
  async function moveGroup(card: Card, column: string, before?: string) {
    const { moving, stayed } = groupMove(cards, sel, card, running);
    for (const x of stayed) notify(x.text, { task: x.card.id, card: x.card.title });
    for (const c of moving) await move(c, column, before);
  }

  const { peek, peeked, peekSize, setPeekSize, peekEnter, peekLeave } = usePeek(cards, (column) => folded.has(column) && opened !== column);
  const dragged = drag?.started ? cards.find((c) => c.id === drag.id) : undefined;

  // Selecting a card keeps only the filters it passes.
  useEffect(() => {
    const c = cards.find((x) => x.id === selected);
    if (!c) return;
    setFilters((f) => keptFor(c, f));
  }, [selected]);

  return (
    <div className="board">
      <BoardHead
        project={project}
        board={board}
        selected={selected}
        cards={cards}
        others={others}
        count={shown.length}
        order={order}
        filters={filters}
        setFilters={setFilters}
        attention={attention}
        search={search}
        select={select}
        focusCard={focusCard}
      />
      <div className="board-columns" ref={columnsRef} data-project={project.id}>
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
              <ColumnHead
                project={project}
                column={column}
                count={here.length}
                foldable={folded.has(column)}
                isFolded={isFolded}
                opened={opened}
                setOpened={setOpened}
                archived={archived}
                archivableCount={archivableCount}
                showArchived={showArchived}
                setShowArchived={setShowArchived}
              />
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
                        onPointerCancel={cancel}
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
        <Arrows
          holder={columnsRef}
          cards={cards}
          chain={chain}
          unfinished={(id) => cards.some((c) => c.id === id && c.column !== 'done')}
          foldKey={[...folded].join()}
        />
      </div>
      {peeked && peek ? (
        <div
          className="peek card"
          ref={(el) => {
            if (el && (el.offsetWidth !== peekSize.width || el.offsetHeight !== peekSize.height))
              setPeekSize({ width: el.offsetWidth, height: el.offsetHeight });
          }}
          style={{
            position: 'fixed',
            width: OPEN_WIDTH,
            ...peekPlacement(peek.rect, peekSize, { width: window.innerWidth, height: window.innerHeight }),
          }}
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
