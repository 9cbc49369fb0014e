// The board's keys: a new card and the search box from anywhere; on a tile, moving the focus, extending the
// selection, and moving or reordering cards.
import { useEffect, useRef, type RefObject } from 'react';
import type { ProjectRecord } from '../../project/project';
import { toast } from '../../ui/notices';
import type { Card } from '../../board/board';
import type { LiveState } from '../../board/live';
import { extended, groupMove, wholeColumn, type Selection } from '../../board/selection';
import { openNewCardSheet, showCard } from '../../cardForm/stores';
import { cmdKey } from '../../ui/shortcut';
import { reorder } from './deferred';
import type { SearchHandle } from './SearchBox';

export const startAsk = (title: string) => `Press again to start an agent on “${title}”.`;
const START_TITLE = 'Start an agent';

interface KeysArgs {
  project: ProjectRecord;
  search: RefObject<SearchHandle | null>;
  cards: Card[];
  sel: Selection;
  order: string[];
  lists: Record<string, Card[]>;
  select(next: Selection): void;
  focusCard(id: string): void;
  live(id: string): LiveState;
  running(id: string): string[];
  moveGroup(card: Card, column: string, before?: string): Promise<void>;
}

export function useBoardKeys(a: KeysArgs) {
  const { project, search, cards, sel, order, lists, select, focusCard, live, running, moveGroup } = a;
  const asked = useRef<{ card: string; column: string } | null>(null);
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

  return onTileKey;
}
