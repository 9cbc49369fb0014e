// The Files tab's loading: each repo's diff for the chosen comparison, the card's commits, and the person's initials.
import { useEffect, useRef, useState } from 'react';
import type { ProjectRecord, RepoRecord } from '../../project/project';
import type { Card } from '../../board/board';
import { cardCommits, type CommitEntry } from '../diffs';
import * as R from '../reviewPane';
import { userInitials } from '../../sessions/repoChecks';

export function useReviewLoad(
  project: ProjectRecord,
  card: Card,
  repos: RepoRecord[],
  settledAt: string,
  onStats?: (stats: { added: number; removed: number }) => void,
) {
  const [scope, setScope] = useState<R.Scope>('fork');
  const [loaded, setLoaded] = useState<R.Loaded | null>(null);
  const [commits, setCommits] = useState<Record<string, CommitEntry[]>>({});
  const [refresh, setRefresh] = useState(0);
  const [initials, setInitials] = useState('');
  const [loading, setLoading] = useState(true);
  const asked = useRef(0);

  useEffect(() => {
    if (repos[0]) void userInitials(repos[0].path).then(setInitials, () => setInitials(''));
  }, [repos[0]?.path]);

  const repoKey = repos.map((r) => r.name).join('\n');
  const facts = JSON.stringify([
    card.id,
    repoKey,
    card.started,
    card.landedByRepo,
    card.baseByRepo,
    card.targetByRepo,
    card.branch,
    settledAt,
    refresh,
  ]);
  useEffect(() => {
    const n = ++asked.current;
    setLoading(true);
    void R.loadDiffs(card, repos, scope, project.id).then(({ diffs, errors }) => {
      if (asked.current !== n) return;
      setLoading(false);
      // A failing repo keeps what it showed before.
      setLoaded((was) => ({ diffs: { ...Object.fromEntries(Object.entries(was?.diffs ?? {}).filter(([k]) => k in errors)), ...diffs }, errors }));
      if (scope === 'fork' && Object.keys(errors).length === 0)
        onStats?.(Object.values(diffs).reduce((t, d) => ({ added: t.added + d.added, removed: t.removed + d.removed }), { added: 0, removed: 0 }));
    });
  }, [facts, R.scopeKey(scope)]);
  useEffect(() => {
    let live = true;
    const out: Record<string, CommitEntry[]> = {};
    void Promise.all(
      repos.map((r) =>
        cardCommits(card, r, project.id).then(
          (c) => void (out[r.name] = c),
          () => void (out[r.name] = []),
        ),
      ),
    ).then(() => {
      if (!live) return;
      setCommits(out);
      if (typeof scope === 'object' && !Object.values(out).some((l) => l.some((c) => c.sha === scope.commit))) setScope('fork');
    });
    return () => {
      live = false;
    };
  }, [facts]);

  return { scope, setScope, loaded, commits, refresh, setRefresh, initials, loading };
}
