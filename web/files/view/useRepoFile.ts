// The open file of Files mode as read at its branch's tip, kept for that exact location only.
import { errorMessage } from '../../base/errors';
import { useEffect, useState, type Dispatch, type SetStateAction } from 'react';
import { readSourceFile, type FileRead, type RepoSource } from '../../library/repo';
import type { Location } from './useFileLocation';

export type Read = { key: string; read: FileRead } | { key: string; failed: string };

export function useRepoFile(
  source: RepoSource | null,
  path: string | null,
  fileKey: string,
  carried: boolean,
  setLoc: Dispatch<SetStateAction<Location>>,
) {
  const [read, setRead] = useState<Read | null>(null);
  useEffect(() => {
    setRead(null);
    if (!source || !path) return;
    let live = true;
    readSourceFile(source, path).then(
      (r) => live && setRead({ key: fileKey, read: r }),
      (e: unknown) => {
        if (!live) return;
        // A file the new branch lacks just closes.
        if (carried) setLoc((l) => ({ ...l, path: null, carried: false }));
        else setRead({ key: fileKey, failed: errorMessage(e) });
      },
    );
    return () => void (live = false);
  }, [fileKey]);
  const current = read?.key === fileKey ? read : null;
  const text = current && 'read' in current && 'text' in current.read ? current.read.text : null;
  return { current, text };
}
