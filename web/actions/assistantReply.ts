/// The project assistant as actions ask it: the reply of one ask, or the reason there is none as a failure.
import type { ProjectRecord } from '../project/project';
import { assistant } from '../board/services/assistant';

export async function assistantReply(p: ProjectRecord, prompt: string, newTab = false): Promise<string> {
  const answer = await assistant.get().askAssistantForReply(p.id, prompt, newTab);
  if ('error' in answer) throw new Error(answer.error);
  return answer.reply;
}
