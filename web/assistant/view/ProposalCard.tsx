// A proposal in the chat's transcript: open ("Allow <tool>?" with Yes and No), applied without asking, or answered.
// Agent-written text (the what sentence, titles, passages) is drawn as text only.
import { useState } from 'react';
import type { Proposal } from '../../proposals/intake';
import type { ProjectRecord } from '../../project/project';
import type { Card } from '../../board/board';
import { autoNote, whyAsked } from '../dock';

export interface ProposalShown {
  proposal: Proposal;
  state: 'open' | 'applied' | 'answered';
  /** Applied: whether auto mode did it. */
  auto?: boolean;
  what: string;
  consequence: string;
  /** Old and new text side by side (a document's edit). */
  passages?: { old: string; new: string }[];
  problem?: string;
  /** The dock's echo of its own answer. */
  echo?: string;
}

export function ProposalCard(props: {
  shown: ProposalShown;
  auto: boolean;
  project: ProjectRecord | null;
  /** The working-agent limit in use. */
  limit: number;
  /** The board's cards, for whether an edit moves where one lands. */
  cards: readonly Card[];
  onYes(): Promise<void>;
  onNo(): Promise<void>;
  onInstructions(): Promise<void>;
}) {
  const { shown, auto, project, limit, cards } = props;
  const p = shown.proposal;
  const [busy, setBusy] = useState(false);
  const press = (f: () => Promise<void>) => () => {
    setBusy(true);
    void f().finally(() => setBusy(false));
  };

  if (shown.state === 'answered') return <div className="tx-result proposal-echo">{'⎿ ' + (shown.echo ?? 'Answered.')}</div>;
  if (shown.state === 'applied')
    return (
      <div className="proposal-card applied" data-proposal={p.id}>
        <div className="proposal-title">Applied {p.tool}.</div>
        <div className="proposal-why">Morvex · {shown.auto ? 'auto mode' : 'you asked for it'}</div>
        <div className="proposal-what">{shown.what}</div>
      </div>
    );
  return (
    <div className="proposal-card open" data-proposal={p.id}>
      <div className="proposal-title">Allow {p.tool}?</div>
      <div className="proposal-why">Morvex · {whyAsked(p, auto, project, limit, cards)}</div>
      <div className="proposal-what">{shown.what}</div>
      {shown.passages?.map((x, i) => (
        <div key={i} className="proposal-passage">
          <pre className="proposal-old">{x.old}</pre>
          <pre className="proposal-new">{x.new}</pre>
        </div>
      ))}
      {shown.consequence ? <div className="proposal-consequence">{shown.consequence}</div> : null}
      {shown.problem ? <div className="proposal-problem">{shown.problem}</div> : null}
      <div className="proposal-buttons">
        <button type="button" className="proposal-yes" disabled={busy} onClick={press(props.onYes)}>
          Yes
        </button>
        {p.task !== undefined ? (
          <button type="button" className="proposal-no" disabled={busy} onClick={press(props.onNo)}>
            No
          </button>
        ) : (
          <button type="button" className="proposal-no" disabled={busy} onClick={press(props.onInstructions)}>
            No, give instructions
          </button>
        )}
        <span className="proposal-auto">{autoNote(p, auto, project, limit, cards)}</span>
      </div>
    </div>
  );
}
