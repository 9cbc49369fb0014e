/// What sketches add to the window, bound at start-up: the writers of what agents draw and comment, the appliers of
/// set_sketch and edit_sketch, the card log's "sketch" lines and the wording of an edit. The sketch modules and d3
/// load on first use; this file stays small.
import { host } from '../base/host';
import { store } from '../base/store';
import { openProject } from '../board/board';
import { registerLineHandler, type LineWork } from '../board/handlers';
import { lazy } from '../ui/lazy';
import { openItem, registerLibraryWriter, registerNewFileWriter, writeNewFile } from '../proposals/assistantLog';
import { registerContentApplier } from '../proposals/proposals';
import { registerDescriber } from '../proposals/describe';
import { describeSketchEdit } from './describe';
import { isObject } from '../base/objects';
import { errorMessage } from '../base/errors';
import { notice } from '../ui/notices';

/** The sketch store, loaded the first time something reads or writes a sketch. */
export const sketchStore = lazy('sketch', () => import('./store'));

/** The last sketch written for an agent in the open project. */
export const sketchDrawn = store<{ name: string; at: number } | null>(null);
/** The last comment or reply of an agent written on a sketch of the open project. */
export const sketchNoted = store<{ sketch: string; at: number } | null>(null);

const drawn = (project: string, name: string) => {
  if (openProject() === project) sketchDrawn.set({ name, at: host().now() });
};
const noted = (project: string, sketch: string) => {
  if (openProject() === project) sketchNoted.set({ sketch, at: host().now() });
};

/** An edit_sketch proposal's arguments, refused before anything is read when they cannot be one. */
function editArgs(args: Record<string, unknown>): { name: string; ops: unknown[]; rev: number } {
  if (!Array.isArray(args.ops) || args.ops.length === 0) throw new Error('The change holds no ops. Nothing was written.');
  if (typeof args.rev !== 'number' || !Number.isInteger(args.rev) || args.rev < 0)
    throw new Error('The change names no whole-number rev. Nothing was written.');
  return { name: String(args.name), ops: args.ops, rev: args.rev };
}

export function bindSketches(): void {
  registerNewFileWriter('sketch', async (project, event, how) => {
    const doc = await (await sketchStore.load()).writeAgentSketch(project.id, event.sketch);
    drawn(project.id, doc.name);
    // A new sketch from the assistant becomes the Library's item to show; an action's stays quiet.
    if (!how.quiet && openProject() === project.id) {
      // The file is written whether or not it can be shown.
      openItem('drawing', doc.name).catch((e: unknown) => notice(errorMessage(e)));
    }
  });
  registerContentApplier('set_sketch', async (project, p) => {
    if (!isObject(p.args.sketch)) throw new Error('The change holds no sketch. Nothing was written.');
    const doc = await (await sketchStore.load()).writeAgentSketch(project.id, p.args.sketch);
    drawn(project.id, doc.name);
  });
  registerContentApplier('edit_sketch', async (project, p) => {
    const { name, ops, rev } = editArgs(p.args);
    const { after } = await (await sketchStore.load()).applySketchEdit(project.id, name, ops, rev);
    drawn(project.id, after.name);
  });
  registerDescriber('edit_sketch', (args) =>
    describeSketchEdit(typeof args.title === 'string' && args.title ? args.title : String(args.name ?? ''), Array.isArray(args.ops) ? args.ops : []),
  );
  registerLibraryWriter('sketchComment', async (project, event, at) =>
    noted(project.id, await (await sketchStore.load()).writeSketchComment(project.id, event, at)),
  );
  registerLibraryWriter('sketchReply', async (project, event, at) =>
    noted(project.id, await (await sketchStore.load()).writeSketchReply(project.id, event, at)),
  );
  registerLineHandler('sketch', onActionSketch);
}

/** An action drew a sketch: saved quietly and the turn answered; a failed save shows on the card and still counts. */
async function onActionSketch(work: LineWork): Promise<void> {
  const m = work.line.morvex!;
  const error = await writeNewFile(
    work.project,
    'sketch',
    m,
    typeof work.line.at === 'number' ? work.line.at : undefined,
    { quiet: true, actor: 'action' },
    () => {},
  );
  if (error !== null) throw new Error(error);
}
