/// The project assistant as the features ask it questions. Bound by the assistant (`bindAssistant` in assistant/).
import { service } from '../../base/service';

export interface Assistant {
  /** Files the text as the human's question to the project assistant and opens its dock (unless `keepDock`). */
  askAssistant(project: string, text: string, keepDock?: boolean): Promise<void>;
  /** Why `askAssistant` could not take a question for the project now; null when it can. Cheap, so asked first. */
  assistantRefusal(project: string): string | null;
  /** Files the text as a question to the project assistant; answers its reply once that turn ends, or why there is none. */
  askAssistantForReply(project: string, text: string, newTab?: boolean): Promise<{ reply: string } | { error: string }>;
}

export const assistant = service<Assistant>('assistant');
