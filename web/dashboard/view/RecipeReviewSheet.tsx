// The sheet that shows the person, byte for byte, the recipes waiting for their approval: each one runs only on its
// own Run press, and what runs is what this sheet showed.
import { useEffect, useRef } from 'react';
import type { ProjectRecord } from '../../project/project';
import type { TileRecipe } from '../../library/tiles/rules';
import type { ListedTile } from '../../library/tiles/store';

const REVIEW_ONE = 'Run this recipe?';
const REVIEW_MANY = 'Run these recipes?';
const REVIEW_NOTE = 'Each runs as shown here, and again on open and on its timer until its recipe changes.';
const RUN = 'Run';
const CLOSE = 'Close';

/** Where a recipe runs or who answers it, in the words of the settings sheet. */
function recipePlace(recipe: TileRecipe, project: ProjectRecord): string {
  if (recipe.kind === 'command') {
    const repo = recipe.repo ?? project.repos[0]?.name;
    return repo ? `Runs in ${repo} · project worktree` : 'Runs in the first repo';
  }
  if (recipe.kind === 'prompt') return `An agent turn of ${recipe.agent ?? 'claude'}${recipe.model ? ` · ${recipe.model}` : ''}`;
  return '';
}

const recipeText = (r: TileRecipe) => (r.kind === 'command' ? r.command : r.kind === 'prompt' ? r.prompt : '');

export function RecipeReviewSheet(props: {
  project: ProjectRecord;
  tiles: readonly ListedTile[];
  /** Approves exactly this recipe of the tile and runs it. */
  onRun(tile: ListedTile, recipe: TileRecipe): void;
  onClose(): void;
}) {
  const { tiles, onClose } = props;
  const close = useRef<HTMLButtonElement>(null);
  useEffect(() => close.current?.focus(), []);
  return (
    <div className="sheet-backdrop" onPointerDown={(e) => e.target === e.currentTarget && onClose()}>
      <div
        className="sheet recipe-review"
        role="dialog"
        aria-label={tiles.length === 1 ? REVIEW_ONE : REVIEW_MANY}
        onKeyDown={(e) => {
          if (e.key === 'Escape') {
            e.preventDefault();
            onClose();
          }
        }}
      >
        <header className="sheet-head">
          <h3>{tiles.length === 1 ? REVIEW_ONE : REVIEW_MANY}</h3>
        </header>
        {tiles.map((t) => {
          const recipe = t.recipe;
          if (!recipe || recipe.kind === 'board') return null;
          return (
            <section key={t.name} className="recipe-review-item" data-tile={t.name}>
              <header>
                <strong title={t.name}>{t.title}</strong>
                <span className="recipe-review-place">{recipePlace(recipe, props.project)}</span>
                <span className="dash-spacer" />
                <button type="button" className="btn primary" onClick={() => props.onRun(t, recipe)}>
                  {RUN}
                </button>
              </header>
              <pre className="recipe-review-text">{recipeText(recipe)}</pre>
            </section>
          );
        })}
        <footer className="sheet-foot">
          <span className="recipe-review-note">{REVIEW_NOTE}</span>
          <span className="dash-spacer" />
          <button ref={close} type="button" className="btn" onClick={onClose}>
            {CLOSE}
          </button>
        </footer>
      </div>
    </div>
  );
}
