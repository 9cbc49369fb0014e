/// Binds the capture panel's filing to the card form's writer.
import { defaultAgent } from '../agents/services';
import { PROJECT_GONE, setPanelServices } from './panelHost';
import { projectById } from '../project/project';
import { startFiled, storeNewCard } from '../cardForm/cardForm';

setPanelServices({
  fileNewCard: async ({ projectId, taskId, fields, start }) => {
    const p = projectById(projectId);
    if (!p) throw new Error(PROJECT_GONE);
    await storeNewCard(p, taskId, fields, start);
    return start ? { started: startFiled(p, taskId) } : {};
  },
  defaultAgent,
});
