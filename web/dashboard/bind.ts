/// What the dashboard adds to the window, bound with the card engine: the appliers of agents' tiles, tile rules and
/// tile removals, and the parts a tile's recipe run takes from the project and the action engine.
import { openProject, setBoard } from '../board/board';
import { projectById } from '../project/project';
import { registerLibraryWriter } from '../proposals/assistantLog';
import { registerContentApplier } from '../proposals/proposals';
import { applyTileRules, deleteTile, moveDashboard, writeAgentTile } from '../library/tiles/store';
import { announceFrame, NEW_TILE } from '../library/frames/announce';
import { pageTitle } from '../library/pages';
import { followBoardSnapshot, forgetTileRuns, tileRunService } from '../library/tiles/runs';
import { projectContext, refreshProjectWorktrees, type RunContext } from '../actions/context';
import { runPrompt } from '../actions/prompt';

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

export function bindDashboard(): void {
  registerLibraryWriter('tile', async (project, event) => {
    const tile = isObject(event.tile) ? event.tile : {};
    await writeAgentTile(project.id, { name: tile.name, html: tile.html, ...(tile.rev === undefined ? {} : { rev: tile.rev }) });
    if (openProject() !== project.id) return;
    moveDashboard(project.id);
    // A new tile is announced: its script runs in the window's own process, so only the person's press shows it.
    if (tile.rev === undefined)
      announceFrame(project.id, 'tile', String(tile.name), NEW_TILE(pageTitle(String(tile.name), String(tile.html))), async () => {
        if (openProject() !== project.id) return;
        await setBoard(project.id, (old) => (old.mode === 'dashboard' ? old : { ...old, mode: 'dashboard' }));
      });
  });
  registerLibraryWriter('tileRules', async (project, event) => {
    await applyTileRules(project.id, event.name, event.rules);
    if (openProject() === project.id) moveDashboard(project.id);
  });
  registerContentApplier('remove_tile', async (project, p) => {
    const name = String(p.args.name ?? '');
    await deleteTile(project.id, name);
    forgetTileRuns(project.id, name);
    if (openProject() === project.id) moveDashboard(project.id);
  });
  tileRunService.bind({
    project: () => {
      const id = openProject();
      return id ? projectById(id) : null;
    },
    refreshProjectWorktrees,
    projectRunContext: (p, name) => projectContext(p, name),
    runPromptTurn: (repo, request, ctx, _p, reporter, notes) =>
      runPrompt(
        repo,
        { name: request.name, kind: 'prompt', prompt: request.prompt, agent: request.agent, model: request.model },
        ctx as RunContext,
        { ...reporter, queued: () => {} },
        {},
        [],
        notes,
      ),
  });
  followBoardSnapshot();
}
