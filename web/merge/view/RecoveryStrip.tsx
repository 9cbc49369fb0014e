// A card's recovery strip: the presses that get a stuck card going again (Approve again, Rebase, Retry, Push, Retry
// cleanup). The card pane's head draws it; which presses show, and why one is off, is queue.ts's.
import { useState } from 'react';
import type { ProjectRecord } from '../../project/project';
import { notify } from '../../ui/notices';
import type { Card } from '../../board/board';
import { recover, recoveryOffers } from '../queue';
import { errorMessage } from '../../base/errors';
import { runner } from '../../board/services/runner';

export function RecoveryStrip({ project, card, cards }: { project: ProjectRecord; card: Card; cards: Card[] }) {
  const offers = recoveryOffers(project, card, cards, runner.get().runningActions(card.id));
  // The press the person made, busy until its work ends (a rebase or a merge takes seconds).
  const [busy, setBusy] = useState<string | null>(null);
  if (!offers.length) return null;
  return (
    <span className="recovery-strip">
      {offers.map((r) => (
        <button
          key={r.kind}
          type="button"
          className={`recovery ${r.kind}${busy === r.kind ? ' busy' : ''}`}
          disabled={Boolean(r.off) || busy !== null}
          aria-busy={busy === r.kind}
          title={r.off ?? r.title}
          onClick={() => {
            setBusy(r.kind);
            void recover(project, card, r.kind)
              .catch((e: unknown) => notify(errorMessage(e), { task: card.id, card: card.title }))
              .finally(() => setBusy(null));
          }}
        >
          {r.label}
        </button>
      ))}
    </span>
  );
}
