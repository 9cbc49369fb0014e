// Going from comment to comment in the Files tab: choose its repo and file, then scroll to it once it is drawn.
import { useEffect, useState } from 'react';
import type { RepoRecord } from '../../project/project';
import type { ReviewComment as Comment } from '../review';
import * as R from '../reviewPane';

interface NavArgs {
  comments: Comment[];
  order: Comment[];
  scope: R.Scope;
  setScope(scope: R.Scope): void;
  repo: RepoRecord | null;
  repos: RepoRecord[];
  setRepoName(name: string): void;
  path: string | null;
  setPath(path: string): void;
  /** True once the shown file has been drawn (or failed), so a comment not found is not there. */
  drawn: boolean;
}

export function useCommentNav(a: NavArgs) {
  const { comments, repo } = a;
  const [chosen, setChosen] = useState<string | null>(null);
  const [goTo, setGoTo] = useState<string | null>(null);
  function goToComment(id: string) {
    const c = comments.find((x) => x.id === id);
    if (!c) return;
    setChosen(id);
    if (c.file) {
      if (typeof a.scope === 'object' && c.repo !== repo?.name) a.setScope('fork');
      if (c.repo && c.repo !== repo?.name && a.repos.some((r) => r.name === c.repo)) a.setRepoName(c.repo);
      a.setPath(c.file);
    }
    setGoTo(id);
  }
  useEffect(() => {
    if (!goTo) return;
    const el = document.getElementById(`comment-${goTo}`);
    if (el) {
      el.scrollIntoView({ behavior: 'smooth', block: 'center' });
      setGoTo(null);
    } else if (a.drawn) {
      const c = comments.find((x) => x.id === goTo);
      if (!c?.file || (c.file === a.path && (c.repo ?? repo?.name) === repo?.name)) setGoTo(null);
    }
  });
  const go = (step: 1 | -1) => {
    const id = R.stepComment(a.order, chosen, step);
    if (id) goToComment(id);
  };
  const firstUnresolved = () => {
    const first = a.order.find((c) => !c.resolved);
    if (first) goToComment(first.id);
  };
  return { goTo, navText: R.navText(a.order, chosen), prev: () => go(-1), next: () => go(1), firstUnresolved };
}
