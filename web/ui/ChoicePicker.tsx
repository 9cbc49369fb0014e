// The drop-down picker every choice of the interface uses: a button that opens a menu of choices.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { Icon } from './icons';
import { DEFAULT_MIN_WIDTH, groupsOf, NO_SEARCH, placeMenu, searching, typeAhead, type Choice, type ChoiceGroup, type Placement } from './picker';

interface ChoicePickerProps {
  value: string;
  choices: Choice[] | ChoiceGroup[];
  onPick(value: string): void;
  lead?: string;
  face?: ReactNode;
  className?: string;
  menuClassName?: string;
  title?: string;
  label?: string;
  disabled?: boolean;
  minWidth?: number;
  onOpen?(): void;
}

export function ChoicePicker(props: ChoicePickerProps) {
  const { value, choices, onPick, lead, face, className, menuClassName, title, label, disabled, minWidth = DEFAULT_MIN_WIDTH, onOpen } = props;
  const groups = groupsOf(choices);
  const flat = groups.flatMap((g) => g.choices);
  const chosen = flat.find((c) => c.value === value);
  const button = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<Placement | null>(null);
  const [active, setActive] = useState(0);
  const search = useRef(NO_SEARCH);

  const open = () => {
    const b = button.current;
    if (!b) return;
    const r = b.getBoundingClientRect();
    setPlace(placeMenu(r, window.innerWidth, window.innerHeight, minWidth));
    const at = flat.findIndex((c) => c.value === value);
    setActive(at < 0 ? 0 : at);
    search.current = NO_SEARCH;
    onOpen?.();
  };
  const close = (focus: boolean) => {
    setPlace(null);
    if (focus) button.current?.focus();
  };
  const pick = (c: Choice | undefined) => {
    if (!c) return;
    close(true);
    onPick(c.value);
  };

  useLayoutEffect(() => {
    if (!place) return;
    menu.current?.focus();
    menu.current?.querySelector('.picker-row.active')?.scrollIntoView?.({ block: 'nearest' });
  }, [place, active]);

  useEffect(() => {
    if (!place) return;
    const outside = (e: MouseEvent) => {
      const t = e.target as Node;
      if (menu.current?.contains(t) || button.current?.contains(t)) return;
      close(false);
    };
    const scrolled = (e: Event) => {
      if (menu.current?.contains(e.target as Node)) return;
      close(false);
    };
    document.addEventListener('mousedown', outside, true);
    window.addEventListener('scroll', scrolled, true);
    window.addEventListener('wheel', scrolled, true);
    return () => {
      document.removeEventListener('mousedown', outside, true);
      window.removeEventListener('scroll', scrolled, true);
      window.removeEventListener('wheel', scrolled, true);
    };
  }, [place]);

  const onMenuKey = (e: React.KeyboardEvent) => {
    const last = flat.length - 1;
    const now = performance.now();
    if (e.key === 'ArrowDown') setActive((a) => Math.min(last, a + 1));
    else if (e.key === 'ArrowUp') setActive((a) => Math.max(0, a - 1));
    else if (e.key === 'Home') setActive(0);
    else if (e.key === 'End') setActive(last);
    else if (e.key === 'Enter') pick(flat[active]);
    else if (e.key === 'Escape') close(true);
    else if (e.key === 'Tab') close(false);
    else if (e.key === ' ' && !searching(search.current, now)) pick(flat[active]);
    else if (e.key.length === 1 && !e.ctrlKey && !e.metaKey && !e.altKey) {
      const moved = typeAhead(
        flat.map((c) => c.label),
        active,
        search.current,
        e.key,
        now,
      );
      search.current = moved.search;
      setActive(moved.active);
    } else return;
    e.preventDefault();
    e.stopPropagation();
  };

  let index = 0;
  return (
    <>
      <button
        ref={button}
        type="button"
        className={`picker ${className ?? ''}`}
        title={title}
        aria-label={label}
        aria-haspopup="listbox"
        aria-expanded={place !== null}
        disabled={disabled}
        onMouseDown={(e) => e.stopPropagation()}
        onClick={() => (place ? close(false) : open())}
        onKeyDown={(e) => {
          if (!place && (e.key === 'ArrowDown' || e.key === 'ArrowUp')) {
            e.preventDefault();
            open();
          }
        }}
      >
        {lead ? <span className="picker-lead">{lead}</span> : null}
        <span className="picker-face">{face ?? chosen?.label ?? value}</span>
        <span className="picker-caret">
          <Icon name="caret" />
        </span>
      </button>
      {place
        ? createPortal(
            <div
              ref={menu}
              role="listbox"
              tabIndex={-1}
              className={`picker-menu ${menuClassName ?? ''}`}
              style={{ left: place.left, width: place.width, top: place.top, bottom: place.bottom, maxHeight: place.maxHeight }}
              onKeyDown={onMenuKey}
              onMouseDown={(e) => e.stopPropagation()}
            >
              {groups.map((g, gi) => (
                <div key={gi} className="picker-group">
                  {g.label ? <div className="picker-group-label">{g.label}</div> : null}
                  {g.choices.map((c) => {
                    const i = index++;
                    return (
                      <div
                        key={c.value}
                        role="option"
                        aria-selected={c.value === value}
                        data-value={c.value}
                        className={`picker-row${i === active ? ' active' : ''}`}
                        onMouseMove={() => setActive(i)}
                        onClick={() => pick(c)}
                      >
                        <span className="picker-tick">{c.value === value ? <Icon name="check" /> : null}</span>
                        <span className="picker-label">{c.label}</span>
                        {c.meta ? <span className="picker-meta">{c.meta}</span> : null}
                      </div>
                    );
                  })}
                  {(g.extra as ReactNode) ?? null}
                </div>
              ))}
            </div>,
            document.body,
          )
        : null}
    </>
  );
}
