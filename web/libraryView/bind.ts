/// Plugs the Library into the window: the kinds it owns, the writers of the assistant's documents and pages, the
/// appliers of `set_document`, `set_page` and `edit_library`, the log's "page" and "screen" lines, the card log's
/// "design" lines and the opener of a card's links.
import { host } from '../base/host';
import { openProject, updateBoard } from '../board/board';
import { applyAgentDocument, createDocument, deleteDocument, listDocuments, renameDocument } from '../library/documents';
import { registerKind, existingKeys } from '../library/kinds';
import { applyLibraryEdit, type ItemKind, type LibraryEdit } from '../library/layout';
import { bump, libraryState } from '../library/shown';
import { listUploads, removeUpload, renameUpload } from '../library/uploads';
import { deletePage, listPages, newPage, readPage, renamePage, writeAgentPage, writePageComment, writePageReply } from '../library/pages';
import { announceFrame, NEW_PAGE, SHOW_PAGE } from '../library/frames/announce';
import { registerLineHandler, type LineWork } from '../board/handlers';
import { setItemOpener } from '../library/items';
import { registerLibraryWriter, registerLogOpener, registerNewFileWriter, writeNewFile } from '../proposals/assistantLog';
import { registerContentApplier } from '../proposals/proposals';
import { sketchStore } from '../sketches/bind';
import { isObject } from '../base/objects';

/** Shows an item of the project in the Library: asked for with a time, and the window switched to Library mode. */
export async function showInLibrary(project: string, kind: ItemKind, name: string): Promise<void> {
  libraryState.set((s) => ({ ...s, show: { project, kind, name, at: host().now() } }));
  await updateBoard(project, (b) => (b.mode === 'library' ? b : { ...b, mode: 'library' }));
}

// After an agent's document landed: the open view reloads it, and a new one opens.
function wroteDocument(project: string, name: string, isNew: boolean): void {
  if (openProject() !== project) return;
  libraryState.set((s) => ({ ...s, wrote: { project, name, at: host().now() }, documents: s.documents + 1 }));
  if (isNew) void showInLibrary(project, 'document', name).catch(() => {});
}

// Opens an agent's page on the person's press of Open, in the project it belongs to when that is still open.
const pageOpener = (project: string, name: string) => async () => {
  if (openProject() === project) await showInLibrary(project, 'page', name);
};

// After an agent's page landed: the open page view reads it again, and a new one is announced unless an action drew
// it. Its script runs in the window's own process, so only the person's press shows it.
function drewPage(project: string, page: { name: string; title: string }, isNew: boolean): void {
  if (openProject() !== project) return;
  libraryState.set((s) => ({ ...s, drew: { project, name: page.name, at: host().now() }, pages: s.pages + 1 }));
  if (isNew) announceFrame(project, 'page', page.name, NEW_PAGE(page.title), pageOpener(project, page.name));
}

// A comment or reply an agent left on a page of the open project: the page view reads its comments again.
const notedPage = (project: string) => {
  if (openProject() === project) bump('pages');
};

/** An action drew a page on a card: saved quietly and the turn answered; a failed save shows on the card and still counts. */
async function onActionPage(work: LineWork): Promise<void> {
  const m = work.line.morvex!;
  const error = await writeNewFile(
    work.project,
    'design',
    m,
    typeof work.line.at === 'number' ? work.line.at : undefined,
    { quiet: true, actor: 'action' },
    () => {},
  );
  if (error !== null) throw new Error(error);
}

export function bindLibrary(): void {
  registerKind('document', { list: listDocuments, make: createDocument, rename: renameDocument, remove: deleteDocument });
  registerKind('file', { list: listUploads, rename: renameUpload, remove: removeUpload });
  // A sketch keeps its name for good; renaming it retitles it. The store (d3 with it) loads on first use.
  registerKind('sketch', {
    list: async (project) => (await sketchStore.load()).listSketches(project, 'byName'),
    make: async (project, title, names) => (await sketchStore.load()).newSketch(project, title, names),
    rename: async (project, name, typed) => {
      await (await sketchStore.load()).retitleSketch(project, name, typed);
      return name;
    },
    remove: async (project, name) => (await sketchStore.load()).deleteSketch(project, name),
  });
  registerKind('page', { list: listPages, make: newPage, rename: renamePage, remove: deletePage });
  registerNewFileWriter('design', async (project, event, how) => {
    const page = isObject(event.design) ? event.design : {};
    const written = await writeAgentPage(project.id, { name: page.name, html: page.html });
    drewPage(project.id, written, !how.quiet);
  });
  registerContentApplier('set_page', async (project, p) => {
    const page = isObject(p.args.page) ? p.args.page : {};
    const written = await writeAgentPage(project.id, { name: page.name, html: page.html, rev: page.rev });
    drewPage(project.id, written, false);
  });
  registerLibraryWriter('designComment', async (project, event, at) => {
    await writePageComment(project.id, event, at);
    notedPage(project.id);
  });
  registerLibraryWriter('designReply', async (project, event, at) => {
    await writePageReply(project.id, event, at);
    notedPage(project.id);
  });
  registerLineHandler('design', onActionPage);
  registerNewFileWriter('document', async (project, event, how) => {
    const doc = isObject(event.document) ? event.document : {};
    const written = await applyAgentDocument(project.id, { name: doc.name, text: doc.text, rev: doc.rev });
    // An action's new document stays quiet: nothing opens.
    wroteDocument(project.id, written.name, doc.rev === undefined && !how.quiet);
  });
  registerContentApplier('set_document', async (project, p) => {
    const doc = isObject(p.args.document) ? p.args.document : {};
    const written = await applyAgentDocument(project.id, { name: doc.name, text: doc.text, rev: doc.rev });
    wroteDocument(project.id, written.name, false);
  });
  registerContentApplier('edit_library', async (project, p) => {
    const { rev, folders, moves } = p.args;
    const edit: LibraryEdit = {
      folders: Array.isArray(folders) ? folders : [],
      moves: (Array.isArray(moves) ? moves : []).map((m) =>
        isObject(m) ? { kind: m.kind, name: m.name, folder: m.folder } : { kind: m, name: m, folder: m },
      ),
    };
    await applyLibraryEdit(project.id, rev, edit, await existingKeys(project.id));
    if (openProject() === project.id) bump('layout');
  });
  // show_document's line, for the open project.
  registerLogOpener('page', async (name) => {
    const project = openProject();
    if (project) await showInLibrary(project, 'document', name);
  });
  // show_page's line, for the open project: announced like a new page, shown on the person's press.
  registerLogOpener('screen', async (name) => {
    const project = openProject();
    if (!project) return;
    const title = await readPage(project, name).then(
      (p) => p.title,
      () => name,
    );
    announceFrame(project, 'page', name, SHOW_PAGE(title), pageOpener(project, name));
  });
  // A "drawing" line selects the sketch in the Library.
  registerLogOpener('drawing', async (name) => {
    const project = openProject();
    if (project) await showInLibrary(project, 'sketch', name);
  });
  setItemOpener((project, kind, name) => showInLibrary(project, kind as ItemKind, name));
}
