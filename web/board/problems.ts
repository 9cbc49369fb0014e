/// A problem shown on a card: a notice tied to the card (so dismissing the card's messages drops it), labelled with the
/// card's title, and with the project's name when the card is not in the open project.
import { notify } from '../ui/notices';
import { projectById } from '../project/project';
import { cachedBoard } from './board';
import { windowState } from './windowState';

/** How a notice names a card: its title, after its project's name when that project is not the open one. */
export const noticeLabel = (card: string, title: string | undefined, project: string) =>
  project === windowState.get().openId ? (title ?? card) : `${projectById(project)?.name ?? project} · ${title ?? card}`;

/**
 * Shows a problem on a card (until the card's messages are dismissed); `unmerged` names repos a deletion left,
 * `action` the action whose failure it is.
 */
export function cardProblem(project: string, card: string, text: string, more?: { unmerged?: string[]; action?: string }): void {
  const title = cachedBoard(project)?.tasks.find((c) => c.id === card)?.title;
  notify(text, {
    task: card,
    card: noticeLabel(card, title, project),
    ...(more?.unmerged?.length ? { unmerged: more.unmerged } : {}),
    ...(more?.action ? { action: more.action } : {}),
  });
}
