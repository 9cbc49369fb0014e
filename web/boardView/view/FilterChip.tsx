// One filter chip of the board head (Repo, Feature, Ticket) with its drop-down menu.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { chipValue, menuRows, type Choice, type MenuRow } from '../filters';
import { menuPlacement, type Placement } from '../geometry';

export function FilterChip({
  word,
  choices,
  picked,
  total,
  onPick,
}: {
  word: string;
  choices: Choice[];
  picked: string[];
  total?: number;
  /** A choice's value, or null for "All". */
  onPick(value: string | null, additive: boolean): void;
}) {
  const [open, setOpen] = useState(false);
  const [search, setSearch] = useState('');
  const [active, setActive] = useState(0);
  const [place, setPlace] = useState<Placement | null>(null);
  const chip = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  const labelOf = (v: string) => choices.find((c) => c.value === v)?.label ?? v;
  const rows = menuRows(choices, picked, search, total);
  const pickable = rows.filter((r): r is Extract<MenuRow, { kind: 'all' | 'choice' }> => r.kind === 'all' || r.kind === 'choice');

  const close = (focus: boolean) => {
    setOpen(false);
    if (focus) chip.current?.focus();
  };
  const show = () => {
    setSearch('');
    setActive(0);
    setOpen(true);
  };

  useLayoutEffect(() => {
    if (!open || !chip.current) return;
    const r = chip.current.getBoundingClientRect();
    setPlace(menuPlacement(r, { width: window.innerWidth, height: window.innerHeight }, menu.current?.offsetHeight ?? 300));
  }, [open, rows.length]);

  useEffect(() => {
    if (!open) return;
    const away = (e: Event) => {
      const t = e.target as Node;
      if (e.type === 'scroll' && menu.current?.contains(t)) return;
      if (e.type === 'mousedown' && (chip.current?.contains(t) || menu.current?.contains(t))) return;
      close(false);
    };
    document.addEventListener('mousedown', away);
    document.addEventListener('scroll', away, true);
    return () => {
      document.removeEventListener('mousedown', away);
      document.removeEventListener('scroll', away, true);
    };
  }, [open]);

  const choose = (row: (typeof pickable)[number], additive: boolean) => {
    if (row.kind === 'all') {
      onPick(null, false);
      close(true);
      return;
    }
    onPick(row.choice.value, additive);
    if (!additive) close(true);
  };

  return (
    <span className="filter">
      <button
        ref={chip}
        type="button"
        className={`filter-chip${picked.length ? ' on' : ''}`}
        title={picked.length > 1 ? picked.map(labelOf).join(', ') : undefined}
        onClick={() => (open ? close(false) : show())}
        onKeyDown={(e) => {
          if (!open && (e.key === 'ArrowDown' || e.key === 'ArrowUp')) {
            e.preventDefault();
            show();
          }
        }}
      >
        <span className="filter-word">{word}</span> <span className="filter-value">{chipValue(picked.map(labelOf))}</span>{' '}
        <span className="caret">▾</span>
      </button>
      {open ? (
        <div
          ref={menu}
          className="filter-menu"
          role="listbox"
          style={
            place
              ? { position: 'fixed', left: place.left, top: place.top, minWidth: place.width, maxHeight: place.maxHeight }
              : { position: 'fixed', visibility: 'hidden' }
          }
        >
          <input
            autoFocus
            className="filter-search"
            placeholder={`Find a ${word.toLowerCase()}`}
            value={search}
            onChange={(e) => {
              setSearch(e.target.value);
              setActive(0);
            }}
            onKeyDown={(e) => {
              if (e.key === 'ArrowDown') setActive(Math.min(active + 1, pickable.length - 1));
              else if (e.key === 'ArrowUp') setActive(Math.max(active - 1, 0));
              else if (e.key === 'Enter' && pickable[active]) choose(pickable[active]!, e.shiftKey);
              else if (e.key === 'Escape') close(true);
              else if (e.key === 'Tab') close(false);
              else return;
              e.preventDefault();
            }}
          />
          {rows.map((row, i) => {
            if (row.kind === 'none')
              return (
                <div key="none" className="filter-none">
                  {row.text}
                </div>
              );
            if (row.kind === 'group')
              return (
                <div key={`g${i}`} className="filter-group">
                  {row.label}
                </div>
              );
            const at = pickable.indexOf(row);
            const label = row.kind === 'all' ? 'All' : row.choice.label;
            const count = row.kind === 'all' ? row.count : row.choice.count;
            return (
              <div
                key={row.kind === 'all' ? 'all' : `c${row.choice.value}`}
                role="option"
                aria-selected={row.ticked}
                className={`filter-row${at === active ? ' active' : ''}`}
                ref={(el) => void (at === active && el?.scrollIntoView?.({ block: 'nearest' }))}
                onMouseEnter={() => setActive(at)}
                onMouseDown={(e) => e.preventDefault()}
                onClick={(e) => choose(row, e.shiftKey)}
              >
                <span className="tick">{row.ticked ? '✓' : ''}</span>
                <span className="filter-label">{label}</span>
                <span className="filter-count">{count}</span>
              </div>
            );
          })}
        </div>
      ) : null}
    </span>
  );
}
