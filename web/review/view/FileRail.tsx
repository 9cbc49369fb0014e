// The Files tab's left rail: what to compare against, flat or by folder, the repos with changes and their files.
import { useState } from 'react';
import type { RepoRecord } from '../../project/project';
import { ChoicePicker } from '../../ui/ChoicePicker';
import { Icon } from '../../ui/icons';
import * as R from '../reviewPane';

interface FileRailProps {
  scope: R.Scope;
  setScope(scope: R.Scope): void;
  choices: { value: string; label: string }[];
  grouped: boolean;
  setGrouped(grouped: boolean): void;
  /** The repos with changes, and the one shown. */
  changed: RepoRecord[];
  repo: RepoRecord | null;
  chooseRepo(name: string): void;
  fileCount(repo: string): number;
  loading: boolean;
  listed: R.ListedFile[];
  path: string | null;
  pickFile(path: string): void;
  note: string;
}

export function FileRail(p: FileRailProps) {
  const { repo, path } = p;
  const [folded, setFolded] = useState<Set<string>>(new Set());
  const fileButton = (f: R.ListedFile, grouped: boolean) => (
    <button
      key={f.path}
      type="button"
      className={`diff-file${f.path === path ? ' active' : ''}`}
      data-take={f.path}
      data-path={f.path}
      onClick={() => p.pickFile(f.path)}
    >
      <span className="diff-file-name">
        {R.baseName(f.path)}
        {f.open ? (
          <span className="mark open">
            <Icon name="pencil" />
            {f.open}
          </span>
        ) : null}
        {f.done ? (
          <span className="mark done">
            <Icon name="check" />
            {f.done}
          </span>
        ) : null}
      </span>
      <span className="diff-file-meta">{grouped ? R.fileMeta(f, p.grouped) : R.fileMeta(f)}</span>
    </button>
  );
  return (
    <div className="diff-rail">
      <div className="diff-rail-top">
        {p.choices.length > 1 ? (
          <ChoicePicker
            value={R.scopeKey(p.scope)}
            choices={p.choices}
            title={R.COMPARE}
            label={R.COMPARE}
            onPick={(v) => p.setScope(R.scopeOf(v))}
          />
        ) : null}
        <span className="rail-switch">
          <button type="button" aria-pressed={!p.grouped} className={!p.grouped ? 'active' : ''} onClick={() => p.setGrouped(false)}>
            Flat
          </button>
          <button type="button" aria-pressed={p.grouped} className={p.grouped ? 'active' : ''} onClick={() => p.setGrouped(true)}>
            Folders
          </button>
        </span>
      </div>
      {p.changed.length > 1 ? (
        <div className="repo-tabs" role="tablist">
          {p.changed.map((r) => (
            <button key={r.name} type="button" role="tab" aria-selected={r.name === repo?.name} onClick={() => p.chooseRepo(r.name)}>
              {r.displayName || r.name} <span className="repo-tab-count">{p.loading ? '…' : R.filesText(p.fileCount(r.name))}</span>
            </button>
          ))}
        </div>
      ) : null}
      {p.changed.length > 1 && repo ? <div className="repo-folder">{repo.path}</div> : null}
      <div className="diff-file-list">
        {p.grouped
          ? R.groupByFolder(p.listed).map((g) => {
              const key = `${repo?.name}:${g.folder}`;
              const shut = folded.has(key);
              return (
                <div key={g.folder} className="diff-folder">
                  <button
                    type="button"
                    className="diff-folder-head"
                    onClick={() =>
                      setFolded((s) => {
                        const n = new Set(s);
                        if (shut) n.delete(key);
                        else n.add(key);
                        return n;
                      })
                    }
                  >
                    <Icon name={shut ? 'chevronRight' : 'chevronDown'} />
                    <span className="diff-folder-path">{g.folder}</span>
                    <span className="diff-folder-count">{g.files.length}</span>
                    <span className="diff-folder-counts">{`+${g.added} −${g.removed}`}</span>
                  </button>
                  {shut ? null : g.files.map((f) => fileButton(f, true))}
                </div>
              );
            })
          : p.listed.map((f) => fileButton(f, false))}
      </div>
      <p className="diff-rail-note">{p.note}</p>
    </div>
  );
}
