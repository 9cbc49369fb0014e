/// The chat transcript following its end while the person has not scrolled up.
import { useLayoutEffect, useRef, type UIEvent } from 'react';

/**
 * The transcript follows its end while the person has not scrolled up, from the first drawing of a chat (a chat
 * reopened shows its end) and whenever a new question arrives, wherever the person had scrolled. Answers the
 * transcript's ref and its scroll handler.
 */
export function useFollowEnd(tab: string, collapsed: boolean, questionCount: number) {
  const transcript = useRef<HTMLDivElement>(null);
  const following = useRef(true);
  const pinned = useRef<number | null>(null);
  const questions = useRef(questionCount);
  useLayoutEffect(() => {
    following.current = true;
    pinned.current = null;
  }, [tab, collapsed]);
  useLayoutEffect(() => {
    const el = transcript.current;
    if (!el) return;
    // Scrolled up since it was put at its end, though the scroll event has not come yet.
    if (pinned.current !== null && el.scrollTop < pinned.current - 1 && el.scrollHeight - el.scrollTop - el.clientHeight >= 24)
      following.current = false;
    if (questionCount > questions.current) following.current = true;
    questions.current = questionCount;
    if (!following.current) return;
    el.scrollTop = el.scrollHeight;
    pinned.current = el.scrollTop;
  });
  const onScroll = (e: UIEvent<HTMLDivElement>) => {
    const el = e.currentTarget;
    following.current = el.scrollHeight - el.scrollTop - el.clientHeight < 24;
  };
  return { transcript, onScroll };
}
