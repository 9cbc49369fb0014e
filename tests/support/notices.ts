// Every notice the code under test shows, as it is shown: the plain ones, and those tied to a card (a card's problems).
import { notices, type Notice } from '../../web/ui/notices';

let stop = () => {};

/** Calls the listener with each notice shown from now on, in place of the listener given before; answers the stop. */
export function onNotice(listener: (n: Notice) => void): () => void {
  stop();
  let seen = Math.max(0, ...notices.get().map((n) => n.id));
  stop = notices.subscribe(() => {
    for (const n of notices.get()) {
      if (n.id <= seen) continue;
      seen = n.id;
      listener(n);
    }
  });
  return stop;
}

/** Records the text of each notice shown from now on: tied to a card in `problems`, else in `notices`. */
export const recordNotices = (into: { notices: string[]; problems: string[] }) =>
  onNotice((n) => (n.task ? into.problems : into.notices).push(n.text));
