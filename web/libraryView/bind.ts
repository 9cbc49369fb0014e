/// Plugs the Library into the window: the kinds it owns, the writers of the assistant's documents, the appliers of
/// `set_document` and `edit_library`, the log's "page" line and the opener of a card's links.
import { host } from '../base/host';
import { openProject, updateBoard } from '../board/board';
import { applyAgentDocument, createDocument, deleteDocument, listDocuments, renameDocument } from '../library/documents';
import { registerKind, existingKeys } from '../library/kinds';
import { applyLibraryEdit, type ItemKind, type LibraryEdit } from '../library/layout';
import { bump, libraryState } from '../library/shown';
import { listUploads, removeUpload, renameUpload } from '../library/uploads';
import { setItemOpener } from '../library/items';
import { registerLogOpener, registerNewFileWriter } from '../proposals/assistantLog';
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

export function bindLibrary(): void {
  registerKind('document', { list: listDocuments, make: createDocument, rename: renameDocument, remove: deleteDocument });
  registerKind('file', { list: listUploads, rename: renameUpload, remove: removeUpload });
  // A sketch keeps its name for good; renaming it retitles it. The store (d3 with it) loads on first use.
  registerKind('sketch', {
    list: async (project) => (await sketchStore.load()).listSketches(project),
    make: async (project, title, names) => (await sketchStore.load()).newSketch(project, title, names),
    rename: async (project, name, typed) => {
      await (await sketchStore.load()).retitleSketch(project, name, typed);
      return name;
    },
    remove: async (project, name) => (await sketchStore.load()).deleteSketch(project, name),
  });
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
      moves: (Array.isArray(moves) ? moves : []).map((m) => (isObject(m) ? { kind: m.kind, name: m.name, folder: m.folder } : { kind: m, name: m, folder: m })),
    };
    await applyLibraryEdit(project.id, rev, edit, await existingKeys(project.id));
    if (openProject() === project.id) bump('layout');
  });
  // show_document's line, for the open project.
  registerLogOpener('page', async (name) => {
    const project = openProject();
    if (project) await showInLibrary(project, 'document', name);
  });
  // A "drawing" line selects the sketch in the Library.
  registerLogOpener('drawing', async (name) => {
    const project = openProject();
    if (project) await showInLibrary(project, 'sketch', name);
  });
  setItemOpener((project, kind, name) => showInLibrary(project, kind as ItemKind, name));
}
