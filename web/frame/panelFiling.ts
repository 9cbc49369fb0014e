/// Binds the capture panel's filing to the card form's writer.
import { defaultAgent } from '../agents/services';
import { PROJECT_GONE, setPanelServices } from './panelHost';
import { projectById } from '../project/project';
import { lazy } from '../ui/lazy';

// The form's writer comes with the form: the first screen does not load it for a panel that may never file.
const cardFormModule = lazy('card form', () => import('../cardForm/cardForm'));

setPanelServices({
  fileNewCard: async ({ projectId, taskId, fields, start }) => {
    const p = projectById(projectId);
    if (!p) throw new Error(PROJECT_GONE);
    const { startFiled, storeNewCard } = await cardFormModule.load();
    await storeNewCard(p, taskId, fields, start);
    return start ? { started: startFiled(p, taskId) } : {};
  },
  defaultAgent,
});
