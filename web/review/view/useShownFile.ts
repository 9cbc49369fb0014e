// Which repo and file the Files tab shows, and whether as a diff or the whole file.
import { useEffect, useState } from 'react';
import type { RepoRecord } from '../../project/project';
import type { Card } from '../../board/board';
import { diffFilePath } from '../diffs';
import type { ReviewComment as Comment } from '../review';
import * as R from '../reviewPane';

export type View = 'diff' | 'file';

interface ShownArgs {
  card: Card;
  repos: RepoRecord[];
  loaded: R.Loaded | null;
  comments: Comment[];
  grouped: boolean;
  /** True while going to a comment, which picks the file itself. */
  goingTo(): boolean;
  /** When another repo is chosen: what belonged to the last one goes. */
  onRepo(): void;
}

export function useShownFile(a: ShownArgs) {
  const { card, repos, loaded, comments, grouped } = a;
  const [repoName, setRepoName] = useState<string | null>(repos[0]?.name ?? null);
  const [path, setPath] = useState<string | null>(null);
  const [views, setViews] = useState<Record<string, View>>({});
  const repo = repos.find((r) => r.name === repoName) ?? repos[0] ?? null;

  const diffOf = (name: string | undefined) => (name ? (loaded?.diffs[name] ?? null) : null);
  const diff = diffOf(repo?.name);
  const filesOf = (name: string) => R.listedFiles(diffOf(name)?.files ?? [], comments, name);
  const listed = repo ? filesOf(repo.name) : [];
  const order = R.navOrder(
    comments,
    repos.map((r) => r.name),
    (n) => R.shownOrder(filesOf(n), grouped),
  );

  // What to show after a load: the first repo with changes when this one has none; else keep the file or take the first.
  useEffect(() => {
    if (!loaded || a.goingTo()) return;
    if (repo && (diff?.files.length ?? 0) === 0) {
      const other = repos.find((r) => (loaded.diffs[r.name]?.files.length ?? 0) > 0);
      if (other && other.name !== repo.name) {
        chooseRepo(other.name);
        return;
      }
    }
    const paths = R.shownOrder(listed, grouped);
    if (path !== null && (paths.includes(path) || viewOf(path) === 'file')) return;
    setPath(paths[0] ?? null);
  }, [loaded, repo?.name]);

  function chooseRepo(name: string) {
    setRepoName(name);
    setPath(null);
    a.onRepo();
    const first = R.shownOrder(filesOf(name), grouped)[0] ?? null;
    setPath(first);
  }

  const file = diff?.files.find((f) => diffFilePath(f) === path) ?? null;
  const fileKey = `${card.id}:${repo?.name}:${path}`;
  const viewOf = (at: string | null): View =>
    views[`${card.id}:${repo?.name}:${at}`] ?? (diff?.files.some((f) => diffFilePath(f) === at) ? 'diff' : 'file');
  const setViewOf = (at: string, v: View) => setViews((was) => ({ ...was, [`${card.id}:${repo?.name}:${at}`]: v }));

  return { repo, setRepoName, path, setPath, diff, listed, order, chooseRepo, file, fileKey, view: viewOf(path), setViewOf };
}
