// "Drop branch and delete" on the notice of a deletion that stopped at unmerged branches: first the commits each
// branch would lose, then a second press that deletes the card forcing those branches.
import { useState } from 'react';
import { dismissNotice, notify, type Notice } from '../../ui/notices';
import { projectById } from '../../project/project';
import { boardOf, cardIn, openProject } from '../../board/board';
import { deleteCard, lossList } from '../../board/cleanup';
import { errorMessage } from '../../base/errors';

export function DropBranch({ notice }: { notice: Notice }) {
  const [loss, setLoss] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const project = () => {
    const id = openProject();
    return id ? projectById(id) : undefined;
  };

  async function list() {
    const p = project();
    if (!p || !notice.task) return;
    setBusy(true);
    try {
      const card = cardIn(await boardOf(p.id), notice.task);
      if (card) setLoss(await lossList(p, card, notice.unmerged ?? []));
    } catch (e) {
      notify(errorMessage(e), { task: notice.task, ...(notice.card ? { card: notice.card } : {}) });
    } finally {
      setBusy(false);
    }
  }

  async function drop() {
    const p = project();
    if (!p || !notice.task) return;
    dismissNotice(notice.id);
    await deleteCard(p, notice.task, notice.unmerged ?? []);
  }

  if (loss === null)
    return (
      <button type="button" className="btn notice-drop" disabled={busy} onClick={() => void list()}>
        Drop branch and delete
      </button>
    );
  return (
    <div className="notice-loss">
      <pre className="notice-pre">{loss}</pre>
      <button type="button" className="btn danger notice-drop-confirm" onClick={() => void drop()}>
        Drop and delete — no undo
      </button>
    </div>
  );
}
