// Which recipes the person approved, the review sheet of those that wait, and its Run press.
import { errorMessage } from '../../base/errors';
import { useCallback, useEffect, useState, type RefObject } from 'react';
import type { Board } from '../../board/board';
import type { TileRecipe } from '../../library/tiles/rules';
import { approveRecipe, isApproved, type ListedTile } from '../../library/tiles/store';
import { runRecipe, runTile } from '../../library/tiles/runs';

export const SAVE_FAILED = 'Could not save the tile: ';

const runnable = (t: ListedTile) => t.recipe?.kind === 'command' || t.recipe?.kind === 'prompt';

export function useRecipeReview(
  pid: string,
  board: Board | null,
  boardNow: RefObject<Board | null>,
  tiles: ListedTile[],
  tilesNow: RefObject<ListedTile[]>,
  start: (t: ListedTile) => Promise<void>,
  report: (t: string) => void,
) {
  const [approved, setApproved] = useState<Record<string, boolean>>({});
  const [review, setReview] = useState<string[] | null>(null);

  /** A press on a tile's run: an approved recipe runs, any other is shown first. */
  const press = useCallback(
    async (t: ListedTile) => {
      if (!t.recipe || t.recipe.kind === 'board') return;
      if (await isApproved(boardNow.current, t.name, t.recipe)) await start(t);
      else setReview([t.name]);
    },
    [start],
  );
  /** The Run press of the review sheet: approves the recipe it showed, and runs it while the tile still has it. */
  const approveAndRun = async (t: ListedTile, shown: TileRecipe) => {
    try {
      await approveRecipe(pid, t.name, shown);
    } catch (e) {
      report(SAVE_FAILED + errorMessage(e));
      return;
    }
    setApproved((was) => ({ ...was, [t.name]: true }));
    // A tile leaves the sheet once run: a later recipe of it waits for a press of its own.
    setReview((was) => {
      const left = was?.filter((n) => n !== t.name) ?? [];
      return left.length ? left : null;
    });
    const now = tilesNow.current.find((x) => x.name === t.name);
    if (now && JSON.stringify(now.recipe) === JSON.stringify(shown)) await runTile(pid, { ...now, recipe: shown }, runRecipe, report);
  };

  // Which recipes the person approved, for the tiles' notes.
  const approvals = JSON.stringify(board?.approvedRecipes ?? null);
  useEffect(() => {
    let live = true;
    void Promise.all(tiles.map(async (t) => [t.name, await isApproved(boardNow.current, t.name, t.recipe)] as const)).then((pairs) => {
      if (live) setApproved(Object.fromEntries(pairs));
    });
    return () => {
      live = false;
    };
  }, [tiles, approvals]);

  // Only tiles whose approval is known count, so the line does not flash while the approvals are read.
  const waiting = tiles.filter((t) => runnable(t) && approved[t.name] === false);
  const reviewed = review ? tiles.filter((t) => review.includes(t.name) && runnable(t) && approved[t.name] !== true) : [];
  return { press, approveAndRun, waiting, reviewed, setReview };
}
