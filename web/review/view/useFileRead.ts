// The Files tab's whole-file view: where the file is read from, its text, and saving an edit of it.
import { useEffect, useState } from 'react';
import type { ProjectRecord, RepoRecord } from '../../project/project';
import type { Card } from '../../board/board';
import { fileOutsideText, insidePath } from '../review';
import * as R from '../reviewPane';
import { cardSource, readSourceFile, saveIfUnchanged, type FileRead, type RepoSource } from '../../library/repo';
import type { Edit } from './fileEdit';
import { errorMessage } from '../../base/errors';

interface ReadArgs {
  project: ProjectRecord;
  card: Card;
  repo: RepoRecord | null;
  scope: R.Scope;
  older: boolean;
  path: string | null;
  fileKey: string;
  showsFile: boolean;
  edit: Edit | null;
  setEdit(key: string, edit: Edit | null): void;
  refresh: number;
  setRefresh(step: (n: number) => number): void;
  /** After a save, before the file is read again. */
  onSaved(): void;
  settledAt: string;
  setError(text: string): void;
}

export function useFileRead(a: ReadArgs) {
  const { card, repo, scope, older, path, fileKey, edit } = a;
  const [source, setSource] = useState<RepoSource | null>(null);
  const [read, setRead] = useState<{ key: string; result: FileRead | { failed: string } } | null>(null);
  const [saving, setSaving] = useState(false);
  useEffect(() => {
    if (!repo) return;
    if (typeof scope === 'object' && older) setSource({ kind: 'commit', root: repo.path, rev: scope.commit });
    else void cardSource(card, repo.name, a.project).then(setSource, () => setSource(null));
  }, [repo?.name, card.id, card.started, R.scopeKey(scope), older]);
  const readKey = `${fileKey}@${source ? JSON.stringify(source) : ''}:${a.refresh}:${a.settledAt}`;

  useEffect(() => {
    if (!a.showsFile || !path || !source) return;
    if (edit && read?.key.startsWith(`${fileKey}@`)) return;
    let live = true;
    // A comment's file is the agent's word: a path that leaves the worktree is never read.
    if (!insidePath(path)) {
      setRead({ key: readKey, result: { failed: fileOutsideText(path) } });
      return;
    }
    setRead(null);
    readSourceFile(source, path).then(
      (result) => live && setRead({ key: readKey, result }),
      (e: unknown) => live && setRead({ key: readKey, result: { failed: errorMessage(e) } }),
    );
    return () => {
      live = false;
    };
  }, [readKey, a.showsFile]);

  const loadedText = read && read.key === readKey && 'text' in read.result ? read.result.text : null;
  /** Writes the edit unless the file changed on disk since it began. */
  async function save() {
    if (!edit || !repo || !path || !source) return;
    setSaving(true);
    try {
      await saveIfUnchanged(source.root, path, edit.was, edit.text);
      a.setEdit(fileKey, null);
      a.onSaved();
      a.setRefresh((n) => n + 1);
    } catch (e) {
      a.setError(errorMessage(e));
    } finally {
      setSaving(false);
    }
  }
  async function reload() {
    a.setRefresh((n) => n + 1);
    if (edit && source && path) {
      try {
        const now = await readSourceFile(source, path);
        if ('text' in now) a.setEdit(fileKey, { ...edit, was: now.text });
      } catch (e) {
        a.setError(errorMessage(e));
      }
    }
  }
  return { source, read, readKey, loadedText, saving, save, reload };
}

export type FileReading = ReturnType<typeof useFileRead>;
