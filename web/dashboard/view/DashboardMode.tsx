// The Dashboard mode as the window mounts it: the dashboard view with the calls it makes past the Library (actions,
// cards, the assistant, allowed tools). Loaded the first time the mode is shown.
import { useMemo } from 'react';
import { host } from '../../base/host';
import { tileNotesPath } from '../../base/paths';
import { cardIn, setBoard, type Board } from '../../board/board';
import { projectById, type ProjectRecord } from '../../project/project';
import { agentList } from '../../agents/registry';
import { notify } from '../../ui/notices';
import { DashboardView } from './DashboardView';
import type { DashboardServices } from '../services';
import { projectButtons } from '../../actions/buttons';
import { grantTools, pressFrom } from '../../actions/engine';
import { notesStore, readsAllow } from '../../actions/prompt';
import { TilePress } from '../../actions/view/ActionButtons';
import { cardForComment, tileComment } from '../../review/review';
import { showCard } from '../../cardForm/stores';
import { askAssistantForReply } from '../../assistant/bind';
import { errorMessage } from '../../base/errors';

export function DashboardMode({
  project,
  board,
  selectCard,
}: {
  project: ProjectRecord;
  board: Board | null;
  selectCard(id: string): Promise<void>;
}) {
  const actions = projectButtons(project, null).map((a) => a.name);
  const actionKey = actions.join('\n');
  const services = useMemo<DashboardServices>(
    () => ({
      actions,
      pressFrom: (name, params, tile) => pressFrom(projectById(project.id) ?? project, name, params, tile),
      pressShown: (tile, at) => <TilePress project={project} board={board} tile={tile} at={at} />,
      openUrl: (url) => host().openUrl(url),
      showCard: (id) => {
        const open = board;
        if (!open || !cardIn(open, id)) return;
        void setBoard(project.id, (b) => (b.mode === 'board' ? b : { ...b, mode: 'board' }))
          .then(() => selectCard(id))
          .then(() => showCard(id))
          .catch((e: unknown) => notify(errorMessage(e)));
      },
      cardForComment: (c) => cardForComment(projectById(project.id) ?? project, c),
      sendTileComment: (c) => tileComment(projectById(project.id) ?? project, c),
      grantTools: (names) => grantTools(project.id, names),
      askAssistantForReply: (text) => askAssistantForReply(project.id, text),
      notes: (name) => notesStore(project.id, tileNotesPath(name)),
      agents: agentList(),
      readsAllow,
      report: (text) => notify(text),
    }),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [project, board, actionKey],
  );
  return <DashboardView project={project} board={board} services={services} />;
}
