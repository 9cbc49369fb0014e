// What the board loads after its first drawing: the card moves, the project's and tiles' action presses, the billing
// notice and the recovery presses.
import { lazy, lazyView } from '../../ui/lazy';

// The presses that run the engines (project actions, a tile's recovery) come with them, after the first board.
// Moves come with the engine, which loads once the board is drawn; a drop before then fetches them.
export const moves = lazy('card moves', () => import('../../board/moves'), { early: true });
export const reorder = async (...args: Parameters<typeof import('../../board/moves').reorder>) => (await moves.load()).reorder(...args);
const actionButtons = lazy('project actions', () => import('../../actions/view/ActionButtons'), { early: true });
export const ProjectActions = lazyView(actionButtons, (m) => m.ProjectActions, { afterPreload: true });
export const TileAsks = lazyView(actionButtons, (m) => m.TileAsks, { afterPreload: true, placeholder: () => <></> });
// Shown only while an API key would be passed on; it reads the billing facts once it is in.
export const BillingNotice = lazyView(
  lazy('billing notice', () => import('./BillingNotice')),
  (m) => m.BillingNotice,
  { afterPreload: true, placeholder: () => <></> },
);
export const RecoveryStrip = lazyView(
  lazy('recovery', () => import('../../merge/view/RecoveryStrip'), { early: true }),
  (m) => m.RecoveryStrip,
  { afterPreload: true },
);
