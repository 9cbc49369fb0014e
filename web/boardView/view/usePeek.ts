// Peeks at the cards of folded columns: a tile's body shown beside it after a short hover.
import { useEffect, useRef, useState } from 'react';
import type { Card } from '../../board/board';
import { OPEN_WIDTH } from '../geometry';

const PEEK_SHOW_MS = 250;
const PEEK_HIDE_MS = 200;

export function usePeek(cards: Card[], foldedNow: (column: string) => boolean) {
  const [peek, setPeek] = useState<{ id: string; rect: DOMRect } | null>(null);
  const [peekSize, setPeekSize] = useState({ width: OPEN_WIDTH, height: 60 });
  const peekTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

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
  const peeked = peekedCard && foldedNow(peekedCard.column) ? peekedCard : undefined;
  // A resize moves the tile from under the peek and the pointer may never leave it: the peek goes.
  useEffect(() => {
    const drop = () => {
      if (peekTimer.current) clearTimeout(peekTimer.current);
      setPeek(null);
    };
    window.addEventListener('resize', drop);
    return () => window.removeEventListener('resize', drop);
  }, []);

  return { peek, peeked, peekSize, setPeekSize, peekEnter, peekLeave };
}
