// The Files tab's bottom bar: where a landed card's work went, or the bar that sends the review.
import type { ComponentProps } from 'react';
import type { RepoRecord } from '../../project/project';
import type { Card } from '../../board/board';
import * as R from '../reviewPane';
import { SubmitBar } from './ReviewComment';

type ReviewFootProps = { card: Card; repo: RepoRecord | null } & Omit<ComponentProps<typeof SubmitBar>, 'column'>;

export function ReviewFoot({ card, repo, ...bar }: ReviewFootProps) {
  if (card.started) return <SubmitBar column={card.column} {...bar} />;
  const { target, landing } = R.landingOf(card, repo);
  return (
    <div className="review-bar landed">
      {R.landedOnText(target)}
      {landing?.before && landing.after ? ` ${landing.before.slice(0, 7)} → ${landing.after.slice(0, 7)} · ` : ' '}
      {R.LANDED_RECORD}
    </div>
  );
}
