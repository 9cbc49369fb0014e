/// Binds the capture panel's filing to the card form's writer, and its agent picker to the agents' registry.
import { defaultAgent } from '../agents/services';
import { PROJECT_GONE, panelService } from './panelHost';
import { projectById } from '../project/project';
import { lazy } from '../ui/lazy';
import type { PanelAgent } from './panelProtocol';

// The form's writer comes with the form: the first screen does not load it for a panel that may never file.
const cardFormModule = lazy('card form', () => import('../cardForm/cardForm'));
// The adapters come with the card engine; the panel is asked for after the first board.
const registryModule = lazy('agents', () => import('../agents/registry'));

const quietly = <T>(p: Promise<T>, fallback: T) => p.catch(() => fallback);

/** Every agent with its model list and default model; an agent whose list cannot be had offers none. */
export async function agentChoices(): Promise<PanelAgent[]> {
  const { agentList } = await registryModule.load();
  return Promise.all(
    agentList().map(async (a) => ({
      id: a.id,
      label: a.label,
      modelPlaceholder: a.modelPlaceholder,
      models: await quietly(a.models(), [] as string[]),
      defaultModel: await quietly(a.fallbackModel(), null),
    })),
  );
}

panelService.bind({
  fileNewCard: async ({ projectId, taskId, fields, start }) => {
    const p = projectById(projectId);
    if (!p) throw new Error(PROJECT_GONE);
    const { startFiled, storeNewCard } = await cardFormModule.load();
    await storeNewCard(p, taskId, fields, start);
    return start ? { started: startFiled(p, taskId) } : {};
  },
  defaultAgent,
  agentChoices,
});
