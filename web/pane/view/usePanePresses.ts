// What the pane's presses do to the card: each runs its job and names what failed in a notice about the card.
import { errorMessage } from '../../base/errors';
import { reportStep } from '../../base/take';
import type { ProjectRecord } from '../../project/project';
import { notify } from '../../ui/notices';
import { isoNow, patchCard, unarchive, type Card } from '../../board/board';
import { keptOnCard, moveCard } from '../../board/moves';
import { openEditor } from '../../cardForm/taskTab';
import { resumeFromPane } from '../../engine/slots';
import type { ColumnPress, Placeholder } from '../../board/pane';

export const couldNotText = (what: string, error: string) => `Could not ${what}: ${error}`;

export function usePanePresses(project: ProjectRecord, card: Card | null) {
  const about = card ? { task: card.id, card: card.title } : {};
  const act = (what: string, job: () => Promise<unknown>) =>
    void job().then(
      // A gate's refusal stays on the card, which shows it naming the gate.
      (refused) => typeof refused === 'string' && refused !== 'working' && !keptOnCard(refused) && notify(refused, about),
      (e: unknown) => notify(couldNotText(what, errorMessage(e)), about),
    );

  function press(p: ColumnPress) {
    if (!card) return;
    if (p.kind === 'approve') reportStep({ kind: 'approve', id: card.id });
    else if (p.kind !== 'archive') reportStep({ kind: 'move', id: card.id, to: p.kind === 'start' ? 'development' : 'review' });
    if (p.kind === 'start') {
      // The Task tab's pending edits are saved before the card starts.
      act('start the card', async () => {
        const editor = openEditor.get();
        if (editor?.card === card.id) await editor.flush();
        return moveCard(project, card.id, 'development', 'you');
      });
    } else if (p.kind === 'review') act('move the card', () => moveCard(project, card.id, 'review', 'you'));
    else if (p.kind === 'approve') act('approve the card', () => moveCard(project, card.id, 'approved', 'you'));
    else act('archive the card', () => patchCard(project.id, card.id, { archivedAt: isoNow() }));
  }

  function placeholderPress(p: NonNullable<Placeholder['press']>) {
    if (!card) return;
    if (p.kind === 'unarchive') act('unarchive the card', () => unarchive(project.id, card.id));
    else if (p.kind === 'reopen') act('reopen the card', () => moveCard(project, card.id, 'development', 'you'));
    else act('resume the session', () => resumeFromPane(project, card.id));
  }

  return { about, act, press, placeholderPress };
}
