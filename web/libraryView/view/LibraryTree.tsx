// The Library's tree: folder rows, item rows with the question before a document is removed, and the row naming a
// new or renamed item or folder.
import type { KeyboardEvent } from 'react';
import { referToAssistant } from '../../board/reference';
import { shownName } from '../../base/names';
import { KIND_FACTS } from '../../library/kinds';
import * as L from '../../library/layout';
import { ChoicePicker } from '../../ui/ChoicePicker';
import { Icon, type IconName } from '../../ui/icons';
import * as T from '../tree';
import type { LibraryEdits } from './useLibraryEdits';
import type { LibraryLoad } from './useLibraryLoad';
import type { TreeDrag } from './useTreeDrag';
import type { TreeKeys } from './useTreeKeys';

const KIND_ICONS: Record<L.ItemKind, IconName> = { document: 'file', sketch: 'diagram', page: 'palette', file: 'clone' };
const indent = (depth: number) => ({ paddingLeft: 10 + 12 * depth });

/** What every row reads and presses. */
export interface TreeWiring {
  projectId: string;
  lib: LibraryLoad;
  existing: ReadonlySet<string>;
  edits: LibraryEdits;
  drag: TreeDrag;
  keys: TreeKeys;
  /** Whether the document has unsaved changes. */
  unsaved(name: string): boolean;
}

export function LibraryTree({ rows, search, w }: { rows: readonly T.Row[]; search: string; w: TreeWiring }) {
  const { drag } = w;
  return (
    <div
      ref={w.keys.tree}
      className={`lib-tree${drag.dropAt === '' ? ' drop' : ''}`}
      role="tree"
      aria-label="Library"
      onKeyDown={w.keys.onKeyDown}
      data-drag-list
      data-drag-at=""
      onDragOver={drag.over}
      onDragLeave={drag.leave}
      onDrop={drag.drop}
    >
      {rows.map((r) =>
        r.type === 'naming' ? (
          <NamingRow key="naming" n={r.naming} depth={r.depth} commit={w.edits.commit} />
        ) : r.type === 'folder' ? (
          <FolderRow key={`folder:${r.path}`} path={r.path} depth={r.depth} open={r.open} w={w} />
        ) : (
          <ItemRow key={`${r.item.kind}:${r.item.name}`} item={r.item} depth={r.depth} folder={r.folder} w={w} />
        ),
      )}
      {w.lib.lists && !rows.length ? <p className="tree-note">{search.trim() ? T.NO_MATCH : T.NOTHING_YET}</p> : null}
    </div>
  );
}

function NamingRow({ n, depth, commit }: { n: T.Naming; depth: number; commit: (n: T.Naming, typed: string) => void }) {
  const box = T.namingBox(n);
  let done = false;
  const finish = (value: string) => {
    if (done) return;
    done = true;
    commit(n, value);
  };
  const keys = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Enter') finish(e.currentTarget.value);
    else if (e.key === 'Escape') finish('');
  };
  return (
    <div className="lib-row naming" style={indent(depth)}>
      <input
        className="lib-name-box"
        autoFocus
        placeholder={box.placeholder}
        defaultValue={box.start}
        onKeyDown={keys}
        onBlur={(e) => finish(e.currentTarget.value)}
      />
    </div>
  );
}

function FolderRow({ path, depth, open, w }: { path: string; depth: number; open: boolean; w: TreeWiring }) {
  const { lib, edits } = w;
  const name = T.lastName(path);
  const parent = path.includes('/') ? path.slice(0, path.lastIndexOf('/')) : '';
  const removable = L.canRemoveFolder(lib.layout, path, w.existing);
  return (
    <div
      className={`lib-row folder${lib.current === path ? ' current' : ''}${w.drag.dropAt === path ? ' drop' : ''}`}
      data-drag-row
      data-drag-at={path}
      data-folder={path}
    >
      <button
        type="button"
        className="lib-main"
        style={indent(depth)}
        title={path}
        role="treeitem"
        aria-level={depth + 1}
        aria-expanded={open}
        tabIndex={w.keys.tabStop === `folder:${path}` ? 0 : -1}
        onFocus={() => w.keys.setFocusKey(`folder:${path}`)}
        onPointerDown={(e) => w.drag.pressRow(e, { folder: path })}
        onClick={() => {
          lib.setCurrent(path);
          lib.setCollapsed((c) => {
            const n = new Set(c);
            if (n.has(path)) n.delete(path);
            else n.add(path);
            return n;
          });
        }}
        onDoubleClick={() => edits.setNaming({ renameFolder: path })}
      >
        <span className={`lib-caret${open ? ' open' : ''}`}>
          <Icon name="caret" />
        </span>
        <Icon name={open ? 'folders' : 'folderTree'} />
        <span className="lib-title">{name}</span>
      </button>
      <ChoicePicker
        className="lib-move"
        value={parent}
        label={`Move ${name}`}
        title={`Move ${name}`}
        face={<Icon name="ellipsis" />}
        choices={[{ value: '', label: T.TOP_LEVEL }, ...T.moveTargets(lib.layout, path).map((f) => ({ value: f, label: T.folderLabel(f) }))]}
        onPick={(to) => to !== parent && edits.moveRow({ folder: path }, to)}
      />
      <button
        type="button"
        className="lib-remove"
        aria-label={`Remove ${name}`}
        title={removable ? T.REMOVE_FOLDER : T.ONLY_EMPTY}
        disabled={!removable}
        onClick={() => edits.removeFolder(path)}
      >
        <Icon name="cross" />
      </button>
    </div>
  );
}

function ItemRow({ item, depth, folder, w }: { item: T.LibraryItem; depth: number; folder: string; w: TreeWiring }) {
  const { lib, edits } = w;
  const on = lib.selected?.kind === item.kind && lib.selected.name === item.name;
  const word = KIND_FACTS[item.kind].word;
  const unsaved = item.kind === 'document' && w.unsaved(item.name);
  const asked = item.kind === 'document' && edits.asking === item.name;
  return (
    <>
      <div
        className={`lib-row item${on ? ' selected' : ''}`}
        data-drag-row
        data-drag-at={folder}
        data-folder={folder}
        data-kind={item.kind}
        data-name={item.name}
      >
        <button
          type="button"
          className="lib-main"
          style={indent(depth)}
          title={T.itemTooltip(item)}
          role="treeitem"
          aria-level={depth + 1}
          aria-selected={on}
          tabIndex={w.keys.tabStop === `${item.kind}:${item.name}` ? 0 : -1}
          onFocus={() => w.keys.setFocusKey(`${item.kind}:${item.name}`)}
          onPointerDown={(e) => w.drag.pressRow(e, { item })}
          onClick={(e) => {
            if (e.shiftKey) return referToAssistant(w.projectId, T.itemReference(item));
            lib.setSelected({ kind: item.kind, name: item.name });
            lib.setCurrent(folder);
          }}
          onDoubleClick={() => edits.setNaming({ rename: item })}
        >
          <span className="lib-kind" title={word}>
            <Icon name={KIND_ICONS[item.kind]} />
          </span>
          <span className="lib-title">{shownName(item.title)}</span>
          {unsaved ? (
            <span className="lib-unsaved" title="Unsaved changes">
              •
            </span>
          ) : null}
        </button>
        <ChoicePicker
          className="lib-move"
          value={folder}
          label={`Move ${shownName(item.title)}`}
          title={`Move ${shownName(item.title)}`}
          face={<Icon name="ellipsis" />}
          choices={[{ value: '', label: T.TOP_LEVEL }, ...lib.layout.folders.map((f) => ({ value: f, label: T.folderLabel(f) }))]}
          onPick={(to) => edits.moveRow({ item }, to)}
        />
        <button
          type="button"
          className="lib-remove"
          aria-label={`Remove ${shownName(item.title)}`}
          title={`Remove this ${word}`}
          onClick={() => (item.kind === 'document' ? edits.setAsking(item.name) : edits.remove(item))}
        >
          <Icon name="cross" />
        </button>
      </div>
      {asked ? <RemoveQuestion item={item} depth={depth} edits={edits} /> : null}
    </>
  );
}

/** Asked before a document goes, since its comments go with it. */
function RemoveQuestion({ item, depth, edits }: { item: T.LibraryItem; depth: number; edits: LibraryEdits }) {
  return (
    <div
      className="lib-confirm"
      role="alertdialog"
      aria-label={T.removeDocumentQuestion(item.title)}
      style={indent(depth)}
      onKeyDown={(e) => e.key === 'Escape' && edits.setAsking(null)}
    >
      <span>{T.removeDocumentQuestion(item.title)}</span>
      <button
        type="button"
        className="danger"
        onClick={() => {
          edits.setAsking(null);
          edits.remove(item);
        }}
      >
        {T.REMOVE}
      </button>
      <button type="button" autoFocus onClick={() => edits.setAsking(null)}>
        {T.KEEP}
      </button>
    </div>
  );
}
