// The card's live state, redrawn when it changes.
import { useSyncExternalStore } from 'react';
import { liveOf, onLive, type Live } from '../../board/live';

export function useLive(project: string, card: string | null): Live {
  const version = useSyncExternalStore(
    (on) => onLive((p, c) => p === project && c === card && on()),
    () => (card ? JSON.stringify(liveOf(project, card)) : ''),
  );
  return card && version !== undefined ? liveOf(project, card) : { session: false };
}
