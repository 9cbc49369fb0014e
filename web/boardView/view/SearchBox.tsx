// The board head's search box and its result list: typing lists the matches; Ctrl+Enter (or the top row) applies the query as a
// filter of the board; Enter on a card row opens that card.
import { useEffect, useImperativeHandle, useRef, useState, type Ref } from 'react';
import type { Card } from '../../board/board';
import { cmdKey, shortcutDisplay } from '../../ui/shortcut';
import { filterToText, footHints, noMatchText, outsideText, searchList, showAllText, snippetOf, stepLit, type SearchList } from '../search';

const NO_LIST: SearchList = { groups: [], total: 0, outside: 0 };

export interface SearchHandle {
  /** Focuses the box with its text selected. */
  focus(): void;
}

export function SearchBox({
  all,
  shown,
  order,
  applied,
  count,
  columnName,
  onApply,
  onOpen,
  handle,
}: {
  /** Every card of the board. */
  all: Card[];
  /** The cards passing the other filters. */
  shown: Card[];
  order: string[];
  /** The query applied as a filter ("" for none). */
  applied: string;
  /** How many cards the applied query lets through the other filters. */
  count: number;
  columnName(column: string): string;
  onApply(query: string): void;
  onOpen(card: Card): void;
  handle?: Ref<SearchHandle>;
}) {
  const [text, setText] = useState(applied);
  const [open, setOpen] = useState(false);
  const [lit, setLit] = useState(-1);
  const [expanded, setExpanded] = useState<string | null>(null);
  const input = useRef<HTMLInputElement>(null);
  const box = useRef<HTMLDivElement>(null);
  useImperativeHandle(handle, () => ({ focus: () => input.current?.select() }), []);
  useEffect(() => setText(applied), [applied]);

  const query = text.trim();
  // Only a typed query lists anything; the board draws often, the list need not be built each time.
  const list = query ? searchList(all, shown, order, query, expanded) : NO_LIST;
  const rows = list.groups.flatMap((g) => g.cards);
  const showList = open && query !== '';

  useEffect(() => {
    if (!showList) return;
    const away = (e: MouseEvent) => {
      if (!box.current?.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener('mousedown', away);
    return () => document.removeEventListener('mousedown', away);
  }, [showList]);

  const apply = () => {
    setOpen(false);
    setLit(-1);
    onApply(query);
  };
  const openCard = (c: Card) => {
    setOpen(false);
    setLit(-1);
    onOpen(c);
  };
  const clear = () => {
    setText('');
    setOpen(false);
    setLit(-1);
    if (applied) onApply('');
  };

  function onKey(e: React.KeyboardEvent) {
    if (e.key === 'Enter' && cmdKey(e)) {
      if (rows.length || !query) apply();
    } else if (e.key === 'Enter') {
      if (!showList) return;
      if (lit === 0) apply();
      else if (lit > 0 && rows[lit - 1]) openCard(rows[lit - 1]!);
    } else if (e.key === 'Escape') {
      if (showList) setOpen(false);
      else clear();
    } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      if (!showList) {
        if (e.key !== 'ArrowDown' || !query) return;
        setOpen(true);
        setLit(-1);
      } else setLit(stepLit(lit, rows.length, e.key === 'ArrowDown'));
    } else return;
    e.preventDefault();
  }

  let at = 0;
  return (
    <div className="board-search-box" ref={box}>
      <input
        ref={input}
        className="board-search"
        type="search"
        placeholder="Search cards"
        aria-label="Search cards"
        title={shortcutDisplay('CommandOrControl+F')}
        value={text}
        onChange={(e) => {
          setText(e.target.value);
          setOpen(true);
          setLit(-1);
          setExpanded(null);
        }}
        onKeyDown={onKey}
      />
      {applied ? <span className="search-count">{count}</span> : null}
      {text ? (
        <button type="button" className="search-clear" aria-label="Clear the search" title="Clear the search" onClick={clear}>
          ×
        </button>
      ) : null}
      {showList ? (
        <div className="search-list" role="listbox">
          {list.total ? (
            <div
              className={`search-row search-apply${lit === 0 ? ' lit' : ''}`}
              role="option"
              aria-selected={lit === 0}
              onMouseDown={(e) => e.preventDefault()}
              onClick={apply}
            >
              {filterToText(list.total)} <kbd>{shortcutDisplay('CommandOrControl+Enter')}</kbd>
            </div>
          ) : (
            <div className="search-none">{noMatchText(query)}</div>
          )}
          {list.groups.map((g) => (
            <div key={g.column} className="search-group" data-column={g.column}>
              <div className="search-group-head">
                <span className="search-group-name">{columnName(g.column)}</span> <span className="search-group-count">{g.count}</span>
              </div>
              {g.cards.map((c) => {
                const row = ++at;
                const snip = snippetOf(c, query);
                return (
                  <div
                    key={c.id}
                    className={`search-row search-card${lit === row ? ' lit' : ''}`}
                    role="option"
                    aria-selected={lit === row}
                    data-card={c.id}
                    ref={(el) => void (lit === row && el?.scrollIntoView?.({ block: 'nearest' }))}
                    onMouseDown={(e) => e.preventDefault()}
                    onClick={() => openCard(c)}
                  >
                    <span className="search-title">{c.title}</span>
                    {snip ? (
                      <span className="search-snippet">
                        {snip.before}
                        <mark>{snip.hit}</mark>
                        {snip.after}
                      </span>
                    ) : null}
                  </div>
                );
              })}
              {g.cut ? (
                <button type="button" className="search-more" onMouseDown={(e) => e.preventDefault()} onClick={() => setExpanded(g.column)}>
                  {showAllText(g.count)}
                </button>
              ) : null}
            </div>
          ))}
          {list.outside ? <div className="search-outside">{outsideText(list.outside)}</div> : null}
          <div className="search-foot">
            {footHints(list.total > 0).map(([key, word]) => (
              <span key={key} className="hint">
                <kbd>{key}</kbd> {word}
              </span>
            ))}
          </div>
        </div>
      ) : null}
    </div>
  );
}
