/// The project assistant as actions ask it: the reply of one ask, or the reason there is none as a failure.
import { seams } from '../board/seams';
import type { ProjectRecord } from '../project/project';

export async function assistantReply(p: ProjectRecord, prompt: string, newTab = false): Promise<string> {
  const answer = await seams().askAssistantForReply(p.id, prompt, newTab);
  if ('error' in answer) throw new Error(answer.error);
  return answer.reply;
}
