// Library mode: the rail with the tree of folders, documents, sketches, pages and uploaded files, and the selected
// item's view beside it.
import { useEffect, useMemo, useState } from 'react';
import type { ProjectRecord } from '../../project/project';
import { updateBoard, type Board } from '../../board/board';
import { withRailWidth } from '../../board/layout';
import { commentsNoted } from '../../library/documentComments';
import { kindsChanged } from '../../library/kinds';
import * as L from '../../library/layout';
import { editKey, libraryState, setEdit } from '../../library/shown';
import { userInitials } from '../../sessions/repoChecks';
import { ChoicePicker } from '../../ui/ChoicePicker';
import { RailDivider } from '../../ui/RailDivider';
import { Icon } from '../../ui/icons';
import { useStore } from '../../ui/useStore';
import * as T from '../tree';
import { DocumentView } from './DocumentView';
import { lazy, lazyView } from '../../ui/lazy';
import { sketchDrawn, sketchNoted } from '../../sketches/bind';
import { openBoxLink } from '../boxLinks';
import { FileViewer } from './FileViewer';
import { LibraryTree } from './LibraryTree';
import { useLibraryEdits } from './useLibraryEdits';
import { useLibraryLoad } from './useLibraryLoad';
import { errorLine } from '../../base/errors';
import { useTreeDrag } from './useTreeDrag';
import { useTreeKeys } from './useTreeKeys';
import '../../styles/library.css';
import '../../styles/files.css';
import { assistant } from '../../board/services/assistant';

const RAIL_DEFAULT = 260;
const RAIL_MIN = 180;
const VIEW_ROOM = 300;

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
  const [search, setSearch] = useState('');
  const [initials, setInitials] = useState('');
  const [dragged, setDragged] = useState<number | null>(null);
  const show = state.show?.project === project.id ? state.show : null;

  useEffect(() => {
    const repo = project.repos[0];
    if (repo) void userInitials(repo.path).then(setInitials, () => setInitials(''));
  }, [project.id]);
  useEffect(() => {
    if (show) setSearch('');
  }, [show?.at]);

  const lib = useLibraryLoad(project.id, state, show);
  const { lists, setLists, selected, setError } = lib;
  const items = useMemo(() => (lists ? Object.values(lists).flat() : []), [lists]);
  const existing = useMemo(() => new Set(items.map((i) => L.itemKey(i.kind, i.name))), [items]);
  const edits = useLibraryEdits(project.id, lib, existing);
  const { fresh } = edits;
  const rows = useMemo(
    () => T.treeRows(lib.layout, items, lib.collapsed, search, edits.naming),
    [lib.layout, items, lib.collapsed, search, edits.naming],
  );
  const drag = useTreeDrag(project.id, edits);
  const keys = useTreeKeys(rows, selected, lib.setCollapsed);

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
    void updateBoard(project.id, (b) => withRailWidth(b, w)).catch((e: unknown) => setError(errorLine(e)));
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
            onPick={edits.newPicked}
          />
        </div>
        <div className="files-find">
          <input
            className="find-box"
            placeholder="Search titles"
            aria-label="Search titles"
            value={search}
            onChange={(e) => setSearch(e.target.value)}
          />
        </div>
        <LibraryTree
          rows={rows}
          search={search}
          w={{ projectId: project.id, lib, existing, edits, drag, keys, unsaved: (name) => state.edits.has(editKey(project.id, name)) }}
        />
        {lib.error ? <div className="files-error">{lib.error}</div> : null}
        <div className="files-foot">Stored in this project</div>
      </div>
      <RailDivider
        limit={(w, holder) => Math.max(RAIL_MIN, Math.min(w, holder.getBoundingClientRect().width - VIEW_ROOM))}
        onDrag={setDragged}
        onDrop={storeWidth}
      />
      <div className="lib-main-view">{view}</div>
    </div>
  );
}
