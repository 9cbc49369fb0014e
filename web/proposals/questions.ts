/// The project assistant's open questions per project, as the quit flows need them: every change is
/// sent to the native side with `asks_queued`, so it can answer them when the window cannot.
import { host } from '../base/host';
import { appendEvent } from '../events/log';

/** What answering needs from the parts that own the chat and the event logs. */
interface AnswerParts {
  /** Appends one event line to a project's log. */
  appendEvent(project: string, log: string, event: Record<string, unknown>): Promise<void>;
  /** Settles the waiting question in the chat with the answer. */
  settle(project: string, ask: string, text: string): void;
}

const defaults: AnswerParts = {
  appendEvent: (project, log, event) => appendEvent(log, event, project),
  settle() {},
};

let parts: AnswerParts = { ...defaults };
const open = new Map<string, string[]>();

/** Replaces some parts (the owning modules at boot, tests with fakes). */
export function setAnswerParts(some: Partial<AnswerParts>): void {
  parts = { ...parts, ...some };
}

/** The open questions, project id -> question ids. */
function openQuestions(): Record<string, string[]> {
  return Object.fromEntries([...open].filter(([, ids]) => ids.length > 0));
}

/** Sends the whole map to the native side. */
export function sendQueued(): Promise<void> {
  return host().invoke('asks_queued', { queued: openQuestions() });
}

/** Replaces a project's list of open questions. */
export function setOpenQuestions(project: string, ids: string[]): Promise<void> {
  if (ids.length === 0) open.delete(project);
  else open.set(project, [...ids]);
  return sendQueued();
}

/**
 * Answers every open question of every project with `text`: the project's list is emptied first (and
 * sent), then each question gets a "said" line in the assistant's log and is settled in the chat. A
 * project that fails is skipped.
 */
export async function answerQueued(text: string): Promise<void> {
  for (const project of Object.keys(openQuestions())) {
    try {
      await answerProject(project, text);
    } catch {
      // The next project still gets its answers.
    }
  }
}

/** Answers one project's open questions with `text` (a deleted project's): its list emptied first, then each one. */
export async function answerProject(project: string, text: string): Promise<void> {
  const ids = openQuestions()[project] ?? [];
  await setOpenQuestions(project, []);
  for (const ask of ids) {
    await parts.appendEvent(project, 'assistant', { type: 'said', ask, text });
    parts.settle(project, ask, text);
  }
}

/** Forgets everything (tests). */
export function resetQuestions(): void {
  open.clear();
  parts = { ...defaults };
}
