/// An agent's new page or tile is announced, never shown by itself: its script runs in the window's own process, so
/// it opens only when the person presses Open on the notice that names it.
import { decide, hideDecision } from '../../ui/notices';

export const NEW_PAGE = (title: string) => `The assistant drew a new page, “${title}”.`;
export const NEW_TILE = (title: string) => `The assistant drew a new tile, “${title}”.`;
export const SHOW_PAGE = (title: string) => `The assistant asks to show the page “${title}”.`;
export const OPEN = 'Open';
const LATER = 'Later';

/** The notice's kind: one per page or tile, so several wait side by side and a redraw replaces its own. */
export const announcedKind = (project: string, what: 'page' | 'tile', name: string) => `frame:${project}/${what}/${name}`;

/** Shows the notice; `open` runs on the press of Open, after the notice went. */
export function announceFrame(project: string, what: 'page' | 'tile', name: string, text: string, open: () => Promise<void> | void): void {
  const kind = announcedKind(project, what, name);
  decide({
    kind,
    text,
    buttons: [
      {
        label: OPEN,
        primary: true,
        run: () => {
          hideDecision(kind);
          void Promise.resolve()
            .then(open)
            .catch(() => {});
        },
      },
      { label: LATER, run: () => hideDecision(kind) },
    ],
  });
}
