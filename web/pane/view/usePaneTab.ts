// Which tab the pane shows: a newly selected card opens on its tab, a card that changes column on the new column's,
// a card shown from elsewhere on Task, and a window or shell chosen for it on Terminal.
import { useEffect, useRef, useState } from 'react';
import { useStore } from '../../ui/useStore';
import type { Card } from '../../board/board';
import type { Live } from '../../board/live';
import { shownCard } from '../../cardForm/cardForm';
import { columnDefault, paneTarget, tabOnSelect, tabsOf, type Tab } from '../../board/pane';

export const agentWorks = (live: Live) => live.session && live.sub === 'working';

export function usePaneTab(project: string, card: Card | null, live: Live) {
  const [tab, setTab] = useState<Tab>(() => (card ? tabOnSelect(card, agentWorks(live)) : 'Task'));
  const seen = useRef<{ id: string | null; column: string | null }>({ id: card?.id ?? null, column: card?.column ?? null });
  const shown = useStore(shownCard);
  const target = useStore(paneTarget);

  useEffect(() => {
    const was = seen.current;
    seen.current = { id: card?.id ?? null, column: card?.column ?? null };
    if (!card) return;
    if (was.id !== card.id) setTab(tabOnSelect(card, agentWorks(live)));
    else if (was.column !== card.column) setTab(columnDefault(card));
  }, [card?.id, card?.column]);

  useEffect(() => {
    if (card && shown === card.id) {
      setTab('Task');
      shownCard.set(null);
    }
  }, [shown, card?.id]);

  useEffect(() => {
    if (card && target && target.project === project && target.card === card.id) setTab('Terminal');
  }, [target, card?.id]);

  const tabs = tabsOf(card);
  const showing = tabs.includes(tab) ? tab : 'Task';
  // Opening the session panel over the diff lasts while the Files tab stays.
  const [openedOverDiff, setOpenedOverDiff] = useState(false);
  useEffect(() => setOpenedOverDiff(false), [showing, card?.id]);
  return { tabs, showing, setTab, target, openedOverDiff, setOpenedOverDiff };
}
