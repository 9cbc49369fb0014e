// A repo's folder tree at a revision, one level read at a time, with open comment counts on files and folders.
import { useEffect, useRef, useState, type ReactElement } from 'react';
import { listLevel, sourceKey, type RepoSource, type TreeEntry } from '../../library/repo';
import { Icon } from '../../ui/icons';
import { EMPTY, folderCount, openCommentsTitle, READING } from '../files';
import { errorMessage } from '../../base/errors';

export function CountBadge({ n }: { n: number }) {
  return n > 0 ? (
    <span className="files-badge" title={openCommentsTitle(n)}>
      {n}
    </span>
  ) : null;
}

export function RepoTree({
  source,
  counts,
  active,
  open,
  problem,
}: {
  source: RepoSource;
  counts: ReadonlyMap<string, number>;
  active: string | null;
  open(path: string): void;
  problem(text: string): void;
}) {
  const key = sourceKey(source);
  const [levels, setLevels] = useState<Map<string, TreeEntry[]>>(new Map());
  const [opened, setOpened] = useState<Set<string>>(new Set());
  const asked = useRef<{ key: string; dirs: Set<string> }>({ key, dirs: new Set() });

  // A new source starts again from its root.
  useEffect(() => {
    asked.current = { key, dirs: new Set() };
    setLevels(new Map());
    setOpened(new Set());
  }, [key]);

  // The root and every opened folder not yet read load together; answers for an older source are dropped.
  useEffect(() => {
    const want = ['', ...opened].filter((d) => !levels.has(d) && !asked.current.dirs.has(d));
    if (asked.current.key !== key) return;
    for (const dir of want) {
      asked.current.dirs.add(dir);
      listLevel(source, dir).then(
        (entries) => asked.current.key === key && setLevels((m) => new Map(m).set(dir, entries)),
        (e: unknown) => {
          if (asked.current.key !== key) return;
          asked.current.dirs.delete(dir);
          problem(errorMessage(e));
        },
      );
    }
  }, [key, opened, levels]);

  const rows = (dir: string, depth: number): ReactElement[] => {
    const entries = levels.get(dir);
    const pad = { paddingLeft: 12 + 11 * depth };
    if (!entries)
      return [
        <div key={`${dir}/…`} className="tree-note" style={pad}>
          {READING}
        </div>,
      ];
    if (!entries.length)
      return [
        <div key={`${dir}/∅`} className="tree-note" style={pad}>
          {EMPTY}
        </div>,
      ];
    return entries.flatMap((e) => {
      if (!e.dir) {
        return [
          <button
            key={e.path}
            type="button"
            className={`tree-row file${e.path === active ? ' active' : ''}`}
            style={pad}
            data-path={e.path}
            onClick={() => open(e.path)}
          >
            <span className="tree-name">{e.name}</span>
            <CountBadge n={counts.get(e.path) ?? 0} />
          </button>,
        ];
      }
      const isOpen = opened.has(e.path);
      const toggle = () =>
        setOpened((s) => {
          const next = new Set(s);
          if (isOpen) next.delete(e.path);
          else next.add(e.path);
          return next;
        });
      return [
        <button key={e.path} type="button" className={`tree-row folder${isOpen ? ' open' : ''}`} style={pad} data-path={e.path} onClick={toggle}>
          <span className="tree-caret">
            <Icon name={isOpen ? 'chevronDown' : 'chevronRight'} />
          </span>
          <span className="tree-name">{e.name}</span>
          <CountBadge n={folderCount(counts, e.path)} />
        </button>,
        ...(isOpen ? rows(e.path, depth + 1) : []),
      ];
    });
  };
  return <div className="repo-tree">{rows('', 0)}</div>;
}
