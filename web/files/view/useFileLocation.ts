// Where Files mode is: the repo, the branch (its default unless one is picked), the open file and the lines marked in
// it; an agent's show_file moves it.
import { useEffect, useMemo, useState } from 'react';
import type { ProjectRecord } from '../../project/project';
import { sourceKey, type RepoSource } from '../../library/repo';
import { shownFile } from '../../library/repoComments';
import type { SourceMark } from '../../source/view/SourceView';
import { useStore } from '../../ui/useStore';
import * as T from '../files';

export interface Location {
  repo: string;
  branch: string | null;
  path: string | null;
  /** The file was open on the branch before this one: one the new branch lacks just closes. */
  carried: boolean;
}

export function useFileLocation(project: ProjectRecord) {
  const repos = project.repos;
  const [loc, setLoc] = useState<Location>({ repo: repos[0]?.name ?? '', branch: null, path: null, carried: false });
  const [mark, setMark] = useState<SourceMark | null>(null);
  const shown = useStore(shownFile);
  const record = repos.find((r) => r.name === loc.repo) ?? repos[0];
  const named = record?.name === loc.repo;
  const branch = (named ? loc.branch : null) ?? (record ? T.defaultBranchOf(record) : '');
  const path = named ? loc.path : null;
  const source: RepoSource | null = useMemo(() => (record ? { kind: 'commit', root: record.path, rev: branch } : null), [record?.path, branch]);
  const key = source ? sourceKey(source) : '';
  const fileKey = `${key}:${path ?? ''}`;

  // An agent's show_file: its repo at the default branch, its file, and the lines.
  useEffect(() => {
    if (!shown || shown.project !== project.id) return;
    setLoc({ repo: shown.repo, branch: null, path: shown.path, carried: false });
    setMark(shown.line === undefined ? null : { line: shown.line, endLine: shown.endLine ?? null, at: shown.at });
  }, [shown?.at]);

  const openPath = (p: string) => {
    setLoc((l) => ({ ...l, repo: record!.name, branch, path: p, carried: false }));
    setMark(null);
  };
  /** A "<repo>\n<branch>" choice: another repo opens at its default branch, another branch keeps the file open. */
  const pickBranch = (value: string) => {
    const [repo, b] = value.split('\n') as [string, string];
    setMark(null);
    if (repo !== record!.name) setLoc({ repo, branch: null, path: null, carried: false });
    else if (b !== branch) setLoc((l) => ({ ...l, repo, branch: b, carried: l.path !== null }));
  };

  return { loc, setLoc, record, branch, path, source, key, fileKey, mark, setMark, openPath, pickBranch };
}
