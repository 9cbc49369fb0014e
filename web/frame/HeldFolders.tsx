// The rows of the launch's "Launch" toast: each folder no card owns that still holds files, with its Remove press.
import { useEffect, useState } from 'react';
import { removeHeldFolder, type HeldFolder } from '../board/cleanup';
import { windowState } from '../board/windowState';
import { dismissToast, errorText, notify, toast, type Toast } from '../ui/notices';

export function HeldFolders({ t }: { t: Toast }) {
  const [rows, setRows] = useState(t.rows as HeldFolder[]);
  const [removing, setRemoving] = useState<ReadonlySet<string>>(new Set());
  const mark = (folder: string, on: boolean) =>
    setRemoving((now) => {
      const next = new Set(now);
      if (on) next.add(folder);
      else next.delete(folder);
      return next;
    });

  const remove = async (entry: HeldFolder) => {
    mark(entry.folder, true);
    try {
      const w = windowState.get();
      const kept = await removeHeldFolder(entry, w.board, w.openId);
      if (kept) toast('Launch', kept);
      setRows((now) => now.filter((r) => r.folder !== entry.folder));
    } catch (e) {
      notify(errorText(e));
    } finally {
      mark(entry.folder, false);
    }
  };

  // The last row gone leaves nothing to decide: the toast goes with it, however many removals ran at once.
  useEffect(() => {
    if (rows.length === 0) dismissToast(t.id);
  }, [rows.length === 0]);

  return (
    <ul className="held-folders">
      {rows.map((r) => (
        <li key={r.folder} className={`held-folder${r.dirty ? ' dirty' : ''}`} data-folder={r.folder}>
          <span className="held-text">
            <span className="held-name" title={r.folder}>
              {r.name}
            </span>
            <span className="held-detail">{r.detail}</span>
          </span>
          <button type="button" className="held-remove" disabled={removing.has(r.folder)} onClick={() => void remove(r)}>
            Remove
          </button>
        </li>
      ))}
    </ul>
  );
}
