// Library mode: the rail with the tree of folders, documents, sketches, pages and uploaded files, and the selected
// item's view beside it.
import { errorLine } from '../../base/errors';
import { Fragment, useEffect, useMemo, useRef, useState, type DragEvent, type KeyboardEvent, type PointerEvent as ReactPointerEvent } from 'react';
import type { ProjectRecord } from '../../project/project';
import { updateBoard, type Board } from '../../board/board';
import { referToAssistant } from '../../board/reference';
import { commentsNoted } from '../../library/documentComments';
import { notBound } from '../../base/unbound';
import { shownName } from '../../base/names';
import { kindOps, kindsChanged, listAll, KIND_FACTS } from '../../library/kinds';
import * as L from '../../library/layout';
import { editKey, libraryState, moveEdit, setEdit } from '../../library/shown';
import { addDroppedFiles, addFilesByPath, pickFilesToAdd, type DroppedFile } from '../../library/uploads';
import { userInitials } from '../../sessions/repoChecks';
import { ChoicePicker } from '../../ui/ChoicePicker';
import { RailDivider } from '../../ui/RailDivider';
import { Icon, type IconName } from '../../ui/icons';
import { useStore } from '../../ui/useStore';
import { startDrag } from '../../ui/dragList';
import * as T from '../tree';
import { DocumentView } from './DocumentView';
import { lazy, lazyView } from '../../ui/lazy';
import { sketchDrawn, sketchNoted } from '../../sketches/bind';
import { openBoxLink } from '../boxLinks';
import { FileViewer } from './FileViewer';
import '../../styles/library.css';
import '../../styles/files.css';
import { assistant } from '../../board/services/assistant';

const RAIL_DEFAULT = 260;
const RAIL_MIN = 180;
const VIEW_ROOM = 300;
const KIND_ICONS: Record<L.ItemKind, IconName> = { document: 'file', sketch: 'diagram', page: 'palette', file: 'clone' };
// An error raised here reads "Error: <message>"; one handed up by the shell comes as it is.

type Lists = Record<L.ItemKind, T.LibraryItem[]>;

// The page view, its frame scripts and the source view load when a page is first shown.
const PageView = lazyView(
  lazy('page', () => import('./PageView')),
  (m) => m.PageView,
);

// The sketch view brings the canvas and d3 with it, so it loads when the Library first shows a sketch.
const SketchView = lazyView(
  lazy('sketchView', () => import('../../sketches/view/SketchView')),
  (m) => m.SketchView,
);

export function LibraryView({ project, board }: { project: ProjectRecord; board: Board | null }) {
  const state = useStore(libraryState);
  // The assistant's comments and replies on documents: the open document reads its comments again.
  const assistantComments = useStore(commentsNoted).get(project.id) ?? 0;
  useStore(kindsChanged);
  const drawn = useStore(sketchDrawn);
  const noted = useStore(sketchNoted);
  const [lists, setLists] = useState<Lists | null>(null);
  const [layout, setLayout] = useState<L.Layout>({ folders: [], places: {} });
  const [selected, setSelected] = useState<{ kind: L.ItemKind; name: string } | null>(null);
  const [current, setCurrent] = useState('');
  const [collapsed, setCollapsed] = useState<Set<string>>(new Set());
  const [naming, setNaming] = useState<T.Naming | null>(null);
  const [search, setSearch] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [reload, setReload] = useState(0);
  const [dropAt, setDropAt] = useState<string | null>(null);
  const [initials, setInitials] = useState('');
  const [dragged, setDragged] = useState<number | null>(null);
  // The document just made (it opens in Edit mode), the document whose removal is being asked about, and the row
  // that holds the tree's focus.
  const [fresh, setFresh] = useState<string | null>(null);
  const [asking, setAsking] = useState<string | null>(null);
  const [focusKey, setFocusKey] = useState<string | null>(null);
  const tree = useRef<HTMLDivElement>(null);
  const pick = useRef<{ kind: L.ItemKind; name: string } | null>(null);
  const show = state.show?.project === project.id ? state.show : null;

  useEffect(() => {
    const repo = project.repos[0];
    if (repo) void userInitials(repo.path).then(setInitials, () => setInitials(''));
  }, [project.id]);
  useEffect(() => {
    if (show) {
      setSearch('');
      pick.current = { kind: show.kind, name: show.name };
    }
  }, [show?.at]);

  // Loading: the four lists and the layout together.
  useEffect(() => {
    let live = true;
    Promise.all([listAll(project.id), L.readLayout(project.id).then((l) => ({ l }), (e: unknown) => ({ e }))]).then(([all, read]) => {
      if (!live) return;
      const next = {} as Lists;
      const failed: string[] = [];
      for (const k of L.ITEM_KINDS) {
        const got = all[k];
        if ('error' in got) failed.push(errorLine(got.error));
        next[k] = 'error' in got ? [] : got.map((e) => ({ kind: k, name: e.name, title: e.title }));
      }
      if ('e' in read) failed.push(errorLine(read.e));
      else setLayout(read.l);
      setError(failed.length ? failed.join('\n') : null);
      setLists(next);
      const l = 'l' in read ? read.l : layout;
      const want = pick.current;
      pick.current = null;
      const everything = Object.values(next).flat();
      if (want && everything.some((i) => i.kind === want.kind && i.name === want.name)) {
        setSelected(want);
        const f = L.folderOf(l, want.kind, want.name);
        setCurrent(f);
        if (f) setCollapsed((c) => new Set([...c].filter((x) => !L.withAncestors(f).includes(x))));
      } else
        setSelected((s) => {
          if (s && everything.some((i) => i.kind === s.kind && i.name === s.name)) return s;
          const sorted = T.sortLibraryItems(everything);
          const first = sorted.find((i) => !L.folderOf(l, i.kind, i.name)) ?? sorted[0];
          return first ? { kind: first.kind, name: first.name } : null;
        });
    });
    return () => void (live = false);
  }, [project.id, state.documents, state.sketches, state.pages, state.layout, show?.at, reload]);

  // Only the new document's first showing opens in Edit mode.
  useEffect(() => {
    if (!selected || selected.kind !== 'document' || selected.name !== fresh) setFresh(null);
  }, [selected?.kind, selected?.name]);

  const items = useMemo(() => (lists ? Object.values(lists).flat() : []), [lists]);
  const existing = useMemo(() => new Set(items.map((i) => L.itemKey(i.kind, i.name))), [items]);
  const rows = useMemo(() => T.treeRows(layout, items, collapsed, search, naming), [layout, items, collapsed, search, naming]);
  const namesOf = (kind: L.ItemKind) => (lists?.[kind] ?? []).map((i) => i.name);

  const act = (work: () => Promise<{ kind: L.ItemKind; name: string } | void>) => {
    setError(null);
    work().then(
      (item) => {
        if (item) pick.current = item;
        setReload((n) => n + 1);
      },
      (e: unknown) => setError(errorLine(e)),
    );
  };
  const changeLayout = (change: (l: L.Layout) => L.Layout) => L.updateLayout(project.id, change).then(setLayout);

  // ---- Naming ----
  const commit = (n: T.Naming, typed: string) => {
    setNaming(null);
    if (!typed.trim()) return;
    if ('make' in n && n.make === 'folder') return act(() => changeLayout((l) => L.makeFolder(l, n.folder, typed).layout));
    if ('make' in n) {
      const kind = n.make as L.ItemKind;
      return act(async () => {
        const ops = kindOps(kind);
        if (!ops?.make) throw notBound(`Making a ${kind}`);
        const made = await ops.make(project.id, typed, namesOf(kind));
        if (n.folder) await changeLayout((l) => L.placeItem(l, kind, made.name, n.folder));
        if (kind === 'document') setFresh(made.name);
        return { kind, name: made.name };
      });
    }
    if ('renameFolder' in n) {
      const from = n.renameFolder;
      return act(async () => {
        let to = from;
        await changeLayout((l) => {
          const r = L.renameFolder(l, from, typed);
          to = r.path;
          return r.layout;
        });
        setCurrent((c) => (c === from || c.startsWith(`${from}/`) ? to + c.slice(from.length) : c));
      });
    }
    const item = n.rename;
    act(async () => {
      const ops = kindOps(item.kind);
      if (!ops) throw notBound(`Renaming a ${item.kind}`);
      const next = await ops.rename(project.id, item.name, typed, namesOf(item.kind));
      if (next === item.name) return;
      if (L.folderOf(layout, item.kind, item.name)) await changeLayout((l) => L.carryPlace(l, item.kind, item.name, next));
      if (item.kind === 'document') moveEdit(project.id, item.name, next);
      return { kind: item.kind, name: next };
    });
  };

  const remove = (item: T.LibraryItem) =>
    act(async () => {
      const ops = kindOps(item.kind);
      if (!ops) throw notBound(`Removing a ${item.kind}`);
      await ops.remove(project.id, item.name);
      if (L.folderOf(layout, item.kind, item.name)) await changeLayout((l) => L.dropPlace(l, item.kind, item.name));
      if (item.kind === 'document') setEdit(project.id, item.name, null);
      setSelected((s) => (s && s.kind === item.kind && s.name === item.name ? null : s));
    });

  const removeFolder = (path: string) =>
    act(async () => {
      await changeLayout((l) => L.removeFolder(l, path, existing));
      setCurrent((c) => (c === path || c.startsWith(`${path}/`) ? path.slice(0, Math.max(0, path.lastIndexOf('/'))) : c));
    });

  const expand = (folder: string) => setCollapsed((c) => new Set([...c].filter((x) => !(folder && L.withAncestors(folder).includes(x)))));

  const addFiles = (folder: string, add: (names: string[]) => Promise<string[]>) =>
    act(async () => {
      let added: string[] = [];
      let failed: unknown = null;
      try {
        added = await add(namesOf('file'));
      } catch (e) {
        added = (e as { added?: string[] }).added ?? [];
        failed = e;
      }
      if (folder && added.length) await changeLayout((l) => added.reduce((acc, n) => L.placeItem(acc, 'file', n, folder), l));
      if (added[0]) pick.current = { kind: 'file', name: added[0] };
      if (failed) {
        setReload((n) => n + 1);
        throw failed;
      }
      return added[0] ? { kind: 'file' as const, name: added[0] } : undefined;
    });

  const newPicked = (what: string) => {
    expand(current);
    if (what === 'file') return addFiles(current, async (names) => addFilesByPath(project.id, await pickFilesToAdd(), names));
    setNaming({ make: what as L.ItemKind | 'folder', folder: current });
  };

  // ---- Dragging rows (pointer events and a floating copy) ----
  const pressRow = (e: ReactPointerEvent<HTMLElement>, what: { folder: string } | { item: T.LibraryItem }) => {
    if (e.button !== 0) return;
    const start = { x: e.clientX, y: e.clientY };
    const target = e.currentTarget;
    const id = e.pointerId;
    const move = (ev: PointerEvent) => {
      if (Math.abs(ev.clientX - start.x) + Math.abs(ev.clientY - start.y) < 5) return;
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      startDrag({ clientX: start.x, clientY: start.y, currentTarget: target, pointerId: id, preventDefault: () => {} }, (spot) => dropRow(what, spot.at));
    };
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };
  const dropRow = (what: { folder: string } | { item: T.LibraryItem }, to: string) => {
    if ('folder' in what) {
      const from = what.folder;
      if (to === from || to.startsWith(`${from}/`)) return;
      expand(to);
      return act(() => changeLayout((l) => L.moveFolder(l, from, to).layout));
    }
    if (L.folderOf(layout, what.item.kind, what.item.name) === to) return;
    expand(to);
    act(() => changeLayout((l) => L.placeItem(l, what.item.kind, what.item.name, to)));
  };

  // ---- Files from the desktop (HTML drop) ----
  const targetOf = (el: EventTarget) => (el as HTMLElement).closest<HTMLElement>('[data-drag-at]')?.dataset.dragAt ?? '';
  const over = (e: DragEvent) => {
    if (!e.dataTransfer.types.includes('Files')) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = 'copy';
    setDropAt(targetOf(e.target));
  };
  const drop = (e: DragEvent) => {
    if (!e.dataTransfer.files.length) return;
    e.preventDefault();
    setDropAt(null);
    const to = targetOf(e.target);
    const files: DroppedFile[] = [...e.dataTransfer.files].map((f) => ({ name: f.name, size: f.size, slice: async (a, b) => new Uint8Array(await f.slice(a, b).arrayBuffer()) }));
    expand(to);
    addFiles(to, (names) => addDroppedFiles(project.id, files, names));
  };

  // ---- Keys in the tree: arrows move and open or close folders; Enter presses the row ----
  const focusable = rows.filter((r) => r.type !== 'naming');
  // One row takes Tab: the one last focused, else the selected item, else the first.
  const keysOfRows = focusable.map(T.rowKey);
  const selectedKey = selected ? `${selected.kind}:${selected.name}` : null;
  const tabStop = focusKey && keysOfRows.includes(focusKey) ? focusKey : selectedKey && keysOfRows.includes(selectedKey) ? selectedKey : (keysOfRows[0] ?? null);
  const treeKeys = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
    const mains = [...(tree.current?.querySelectorAll<HTMLElement>('.lib-row > .lib-main') ?? [])];
    const at = mains.indexOf(e.target as HTMLElement);
    if (at < 0) return;
    if (e.key === 'Enter') {
      // Enter opens the row as a click does.
      e.preventDefault();
      return mains[at]!.click();
    }
    const go = T.treeKey(focusable, at, e.key);
    if (!go) return;
    e.preventDefault();
    if ('focus' in go) mains[go.focus]?.focus();
    else if ('open' in go) setCollapsed((c) => new Set([...c].filter((x) => x !== go.open)));
    else setCollapsed((c) => new Set([...c, go.close]));
  };

  // ---- Rows ----
  const indent = (depth: number) => ({ paddingLeft: 10 + 12 * depth });
  const namingRow = (n: T.Naming, depth: number) => {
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
      <div key="naming" className="lib-row naming" style={indent(depth)}>
        <input className="lib-name-box" autoFocus placeholder={box.placeholder} defaultValue={box.start} onKeyDown={keys} onBlur={(e) => finish(e.currentTarget.value)} />
      </div>
    );
  };
  const folderRow = (path: string, depth: number, open: boolean) => {
    const name = T.lastName(path);
    const parent = path.includes('/') ? path.slice(0, path.lastIndexOf('/')) : '';
    const removable = L.canRemoveFolder(layout, path, existing);
    return (
      <div key={`folder:${path}`} className={`lib-row folder${current === path ? ' current' : ''}${dropAt === path ? ' drop' : ''}`} data-drag-row data-drag-at={path} data-folder={path}>
        <button
          type="button"
          className="lib-main"
          style={indent(depth)}
          title={path}
          role="treeitem"
          aria-level={depth + 1}
          aria-expanded={open}
          tabIndex={tabStop === `folder:${path}` ? 0 : -1}
          onFocus={() => setFocusKey(`folder:${path}`)}
          onPointerDown={(e) => pressRow(e, { folder: path })}
          onClick={() => {
            setCurrent(path);
            setCollapsed((c) => {
              const n = new Set(c);
              if (n.has(path)) n.delete(path);
              else n.add(path);
              return n;
            });
          }}
          onDoubleClick={() => setNaming({ renameFolder: path })}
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
          choices={[{ value: '', label: T.TOP_LEVEL }, ...T.moveTargets(layout, path).map((f) => ({ value: f, label: T.folderLabel(f) }))]}
          onPick={(to) => to !== parent && dropRow({ folder: path }, to)}
        />
        <button type="button" className="lib-remove" aria-label={`Remove ${name}`} title={removable ? T.REMOVE_FOLDER : T.ONLY_EMPTY} disabled={!removable} onClick={() => removeFolder(path)}>
          <Icon name="cross" />
        </button>
      </div>
    );
  };
  const itemRow = (item: T.LibraryItem, depth: number, folder: string) => {
    const on = selected?.kind === item.kind && selected.name === item.name;
    const word = KIND_FACTS[item.kind].word;
    const unsaved = item.kind === 'document' && state.edits.has(editKey(project.id, item.name));
    const asked = item.kind === 'document' && asking === item.name;
    return (
      <Fragment key={`${item.kind}:${item.name}`}>
      <div className={`lib-row item${on ? ' selected' : ''}`} data-drag-row data-drag-at={folder} data-folder={folder} data-kind={item.kind} data-name={item.name}>
        <button
          type="button"
          className="lib-main"
          style={indent(depth)}
          title={T.itemTooltip(item)}
          role="treeitem"
          aria-level={depth + 1}
          aria-selected={on}
          tabIndex={tabStop === `${item.kind}:${item.name}` ? 0 : -1}
          onFocus={() => setFocusKey(`${item.kind}:${item.name}`)}
          onPointerDown={(e) => pressRow(e, { item })}
          onClick={(e) => {
            if (e.shiftKey) return referToAssistant(project.id, T.itemReference(item));
            setSelected({ kind: item.kind, name: item.name });
            setCurrent(folder);
          }}
          onDoubleClick={() => setNaming({ rename: item })}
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
          choices={[{ value: '', label: T.TOP_LEVEL }, ...layout.folders.map((f) => ({ value: f, label: T.folderLabel(f) }))]}
          onPick={(to) => dropRow({ item }, to)}
        />
        <button
          type="button"
          className="lib-remove"
          aria-label={`Remove ${shownName(item.title)}`}
          title={`Remove this ${word}`}
          onClick={() => (item.kind === 'document' ? setAsking(item.name) : remove(item))}
        >
          <Icon name="cross" />
        </button>
      </div>
      {asked ? (
        <div
          className="lib-confirm"
          role="alertdialog"
          aria-label={T.removeDocumentQuestion(item.title)}
          style={indent(depth)}
          onKeyDown={(e) => e.key === 'Escape' && setAsking(null)}
        >
          <span>{T.removeDocumentQuestion(item.title)}</span>
          <button
            type="button"
            className="danger"
            onClick={() => {
              setAsking(null);
              remove(item);
            }}
          >
            {T.REMOVE}
          </button>
          <button type="button" autoFocus onClick={() => setAsking(null)}>
            {T.KEEP}
          </button>
        </div>
      ) : null}
      </Fragment>
    );
  };

  // ---- Right side ----
  const chosen = selected ? items.find((i) => i.kind === selected.kind && i.name === selected.name) : undefined;
  let view;
  if (!chosen) view = <p className="pane-empty">{lists ? T.EMPTY_VIEW : T.READING}</p>;
  else if (chosen.kind === 'document')
    view = (
      <DocumentView
        key={chosen.name}
        projectId={project.id}
        initials={initials}
        open={chosen.name}
        wrote={state.wrote?.project === project.id ? state.wrote : null}
        noted={state.documents + assistantComments}
        editFirst={fresh === chosen.name}
        edit={state.edits.get(editKey(project.id, chosen.name)) ?? null}
        onEdit={(b) => setEdit(project.id, chosen.name, b)}
        // The answers come back as replies in the document's rail: the dock stays as it is, so the document keeps its room.
        assistant={{ refusal: () => assistant.get().assistantRefusal(project.id), ask: (q) => assistant.get().askAssistant(project.id, q, true) }}
        onTitle={(name, title) =>
          setLists((l) => (l ? { ...l, document: T.sortLibraryItems(l.document.map((d) => (d.name === name ? { ...d, title } : d))) } : l))
        }
      />
    );
  else if (chosen.kind === 'file') view = <FileViewer key={chosen.name} project={project.id} name={chosen.name} />;
  else if (chosen.kind === 'page')
    view = (
      <PageView
        projectId={project.id}
        initials={initials}
        open={chosen.name}
        drew={state.drew?.project === project.id ? state.drew : null}
        noted={state.pages}
        assistant={{ refusal: () => assistant.get().assistantRefusal(project.id), ask: (q) => assistant.get().askAssistant(project.id, q) }}
      />
    );
  else
    view = (
      <SketchView
        key={chosen.name}
        projectId={project.id}
        initials={initials}
        name={chosen.name}
        drawn={drawn}
        noted={noted && noted.sketch === chosen.name ? noted.at : null}
        assistant={{ refusal: () => assistant.get().assistantRefusal(project.id), ask: (q) => assistant.get().askAssistant(project.id, q) }}
        onOpen={openBoxLink}
      />
    );

  const stored = typeof board?.railWidth === 'number' ? (board.railWidth as number) : null;
  const width = dragged ?? stored ?? RAIL_DEFAULT;
  const storeWidth = (w: number | null) => {
    setDragged(null);
    void updateBoard(project.id, (b) => {
      const { railWidth: _old, ...rest } = b;
      return (w === null ? rest : { ...rest, railWidth: Math.round(w) }) as Board;
    }).catch((e: unknown) => setError(errorLine(e)));
  };

  return (
    <div className="library-mode">
      <div className="lib-rail" style={{ width, flexBasis: width }}>
        <div className="lib-head">
          <span className="rail-label">Library</span>
          <ChoicePicker
            className="lib-new"
            value=""
            label="New"
            title="New"
            face={
              <>
                <Icon name="plus" /> New
              </>
            }
            choices={[
              { value: 'document', label: 'Document' },
              { value: 'sketch', label: 'Sketch' },
              { value: 'page', label: 'Page' },
              { value: 'file', label: 'File…' },
              { value: 'folder', label: 'Folder' },
            ]}
            onPick={newPicked}
          />
        </div>
        <div className="files-find">
          <input className="find-box" placeholder="Search titles" aria-label="Search titles" value={search} onChange={(e) => setSearch(e.target.value)} />
        </div>
        <div
          ref={tree}
          className={`lib-tree${dropAt === '' ? ' drop' : ''}`}
          role="tree"
          aria-label="Library"
          onKeyDown={treeKeys}
          data-drag-list
          data-drag-at=""
          onDragOver={over}
          onDragLeave={(e) => !e.currentTarget.contains(e.relatedTarget as Node | null) && setDropAt(null)}
          onDrop={drop}
        >
          {rows.map((r) =>
            r.type === 'naming' ? namingRow(r.naming, r.depth) : r.type === 'folder' ? folderRow(r.path, r.depth, r.open) : itemRow(r.item, r.depth, r.folder),
          )}
          {lists && !rows.length ? <p className="tree-note">{search.trim() ? T.NO_MATCH : T.NOTHING_YET}</p> : null}
        </div>
        {error ? <div className="files-error">{error}</div> : null}
        <div className="files-foot">Stored in this project</div>
      </div>
      <RailDivider limit={(w, holder) => Math.max(RAIL_MIN, Math.min(w, holder.getBoundingClientRect().width - VIEW_ROOM))} onDrag={setDragged} onDrop={storeWidth} />
      <div className="lib-main-view">{view}</div>
    </div>
  );
}
