// Find a file's parts: the box with its key hint or clear press, and the matching paths under it.
import { countText } from '../../library/repo';
import { shortcutDisplay } from '../../ui/shortcut';
import * as T from '../files';
import { CountBadge } from './RepoTree';
import type { FindFile } from './useFindFile';

export function FindBox({ find }: { find: FindFile }) {
  return (
    <div className="files-find">
      <input
        ref={find.find}
        className="find-box"
        placeholder={T.FIND_TITLE}
        aria-label={T.FIND_TITLE}
        value={find.query}
        onChange={(e) => find.typed(e.target.value)}
        onKeyDown={find.findKeys}
      />
      {find.query ? (
        <button type="button" className="find-clear" title={T.CLEAR_TITLE} onClick={() => find.setQuery('')}>
          ×
        </button>
      ) : (
        <span className="find-hint" title={T.FIND_TITLE}>
          {shortcutDisplay('CommandOrControl+P')}
        </span>
      )}
    </div>
  );
}

/** The paths matching the query, each with its open comments; nothing while there is no query. */
export function FindResults({ find, counts, open }: { find: FindFile; counts: ReadonlyMap<string, number>; open: (p: string) => void }) {
  const { query, matched, active } = find;
  if (!query) return null;
  if (!matched) return <p className="tree-note">{T.READING}</p>;
  if (!matched.total) return <p className="tree-note">{T.NO_MATCH}</p>;
  return (
    <>
      {matched.paths.map((p, i) => {
        const cut = p.lastIndexOf('/');
        return (
          <button key={p} type="button" className={`find-row${i === active ? ' active' : ''}`} data-path={p} onClick={() => open(p)}>
            <span className="tree-name">{p.slice(cut + 1)}</span>
            <span className="find-folder">{cut < 0 ? '' : p.slice(0, cut)}</span>
            <CountBadge n={counts.get(p) ?? 0} />
          </button>
        );
      })}
      {matched.total > matched.paths.length ? <p className="tree-note">{T.firstOfTotal(matched.paths.length, countText(matched.total))}</p> : null}
    </>
  );
}
