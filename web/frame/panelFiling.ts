/// Binds the capture panel's filing to the card form's writer.
import { defaultAgent } from '../agents/services';
import { PROJECT_GONE, setPanelServices } from './panelHost';
import { projectById } from '../project/project';

setPanelServices({
  fileNewCard: async ({ projectId, taskId, fields, start }) => {
    const p = projectById(projectId);
    if (!p) throw new Error(PROJECT_GONE);
    // The form's writer comes with the form: the first screen does not load it for a panel that may never file.
    const { startFiled, storeNewCard } = await import('../cardForm/cardForm');
    await storeNewCard(p, taskId, fields, start);
    return start ? { started: startFiled(p, taskId) } : {};
  },
  defaultAgent,
});
