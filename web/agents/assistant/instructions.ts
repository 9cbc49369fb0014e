/// The project assistant's instructions: the fixed Markdown of `instructions.md` with its slots filled from the
/// project's columns, gates and Review runs and from the agent's own sentences, then the project's own paragraph.
import type { ActionRecord, ProjectRecord } from '../../project/project';
import { columnLabel, columnOrder, customColumns, fixedLabel, gateOf, gateProblem, kindOf, labelOf } from '../../project/rules';
import FIXED from './instructions.md';
import { CLAUDE_PROMPT, CODEX_PROMPT, type AssistantPrompt } from './prompts';

export const unknownSlot = (name: string) => `The assistant's instructions name a slot nobody fills: {{${name}}}.`;
export const slotLeft = (name: string) => `The assistant's instructions lost their slot {{${name}}}.`;

const tick = (s: string) => `\`${s}\``;

/** Names in backticks: the last two joined by " and ", the others by ", ". */
function nameList(names: readonly string[]): string {
  if (names.length < 2) return names.join('');
  return `${names.slice(0, -1).join(', ')} and ${names[names.length - 1]}`;
}

const actionOf = (p: ProjectRecord, name: string | undefined): ActionRecord | null =>
  name ? ((p.actions ?? []).find((a) => a.name === name) ?? null) : null;

/** A column as the text names it: a column of the project's own in backticks, a fixed one plainly. */
const named = (p: ProjectRecord, column: string) => (fixedLabel(column) !== undefined ? labelOf(p, column) : tick(labelOf(p, column)));

/** The column the Approved queue hands cards to: the first of the project's columns after Approved, else Done. */
export function approvedTarget(p: ProjectRecord): string {
  const first = customColumns(p).find((c) => c.after === 'approved');
  return first ? tick(columnLabel(first)) : 'Done';
}

/** The paragraph on the project's own columns, or nothing when it has none. */
export function namedColumnsText(p: ProjectRecord): string {
  const order = columnOrder(p);
  const own = order.filter((id) => fixedLabel(id) === undefined);
  if (own.length === 0) return '';
  const label = (id: string) => tick(labelOf(p, id));
  const runs = own.map((id) => ({ id, action: actionOf(p, customColumns(p).find((c) => c.id === id)?.runs) }));
  // Once a column after a named one opens on its own, the human is no longer the only one who moves cards out.
  const opensAlone = own.some((id) => {
    const next = order[order.indexOf(id) + 1];
    const gate = next ? gateOf(p, next)?.gate : undefined;
    return gate === 'none' || gate === 'action';
  });
  const tail = opensAlone ? '' : ', and only the human moves a card out of one';
  const head = `This project also names ${nameList(own.map(label))}.`;
  const running = runs.filter((r) => r.action);
  if (running.length === 0) return `${head} A named column is a label. It runs nothing of its own${tail}.`;
  let text = `${head} A named column is a label${tail}.`;
  const idle = runs.filter((r) => !r.action).map((r) => label(r.id));
  if (idle.length === 1) text += ` ${idle[0]} runs nothing of its own.`;
  else if (idle.length > 1) text += ` ${nameList(idle)} run nothing of their own.`;
  text += `\n\n${nameList(running.map((r) => `${label(r.id)} runs ${tick(r.action!.name)}`))}. The run fires on every arrival, and moves no card.`;
  return text;
}

/** What Review runs on each arrival, or nothing. */
export function reviewRunsText(p: ProjectRecord): string {
  const action = actionOf(p, p.reviewRuns);
  if (!action) return '';
  const head = `Review runs ${tick(action.name)} every time a card arrives — the card's own completion signal, and a human moving one in.`;
  if (kindOf(action) !== 'prompt') return `${head} The run moves no card, and the card's agent stays up beside it.`;
  return `${head} The card's agent stays up beside it.\n\nThe turn can file review comments and send them itself. A round it sends returns the card to Development. A turn that sends none moves no card.`;
}

/** The sentence of one gated column, or nothing for a person's gate. */
function gateSentence(p: ProjectRecord, column: string): string {
  const g = gateOf(p, column);
  const name = named(p, column);
  if (!g || g.gate === undefined || g.gate === 'user') return '';
  if (g.gate === 'none') return `Nothing gates ${name}, so a card that is next in line comes in on its own.`;
  const problem = gateProblem(p, column);
  const action = g.gate === 'action' ? actionOf(p, g.runs) : null;
  if (problem || !action) return `${name} has a gate that cannot answer.${problem ? ` ${problem}` : ''} Nothing enters it until somebody fixes it.`;
  let text = `${name} is gated by ${tick(action.name)}, and a card comes in where that run comes back clean.`;
  if (kindOf(action) === 'prompt' && action.answers === 'comments')
    text += ` ${tick(action.name)} is a review, so it answers by what it filed: comments refuse the gate, and none opens it.`;
  if (p.reviewRuns === action.name) text += ' Review runs the same action, so an arrival runs it once and the gate reads what that run left.';
  return text;
}

/** The gates text, or nothing when every gate is a person's. */
export function gatesText(p: ProjectRecord): string {
  const gated = columnOrder(p).filter((c) => c === 'ready' || c === 'approved' || fixedLabel(c) === undefined);
  const sentences = gated.map((c) => gateSentence(p, c)).filter(Boolean);
  if (sentences.length === 0) return '';
  const has =
    customColumns(p).length > 0
      ? 'Approved has one, and so does every column this project names.'
      : 'Approved is the only column on this board that has one.';
  return [
    `A gate says what opens the way into a column. ${has} A person is the default.`,
    sentences.join(' '),
    'A gate is tried when a card becomes next in line for its column, and again on every move into the column. Never on a timer. A refusal is quiet: the card stays where it is, and its `gateBlocked` says why.',
  ].join('\n\n');
}

/** The filled slots of the fixed text for a project and an agent's sentences. */
function slots(p: ProjectRecord, prompt: AssistantPrompt): Record<string, string> {
  return {
    columns: columnOrder(p)
      .map((c) => labelOf(p, c))
      .join(' · '),
    namedColumns: namedColumnsText(p),
    approvedTarget: approvedTarget(p),
    reviewRuns: reviewRunsText(p),
    gates: gatesText(p),
    tools: prompt.tools,
    noWrites: prompt.noWrites,
    shellRead: prompt.shellRead,
  };
}

const SLOT = /\{\{([^{}]*)\}\}/g;

/**
 * Fills every slot of the template in one pass, so a value that holds braces is never read as a slot. A slot nobody
 * fills, or a value whose slot the template lost, throws. Empty values leave no blank paragraph behind.
 */
export function fillSlots(template: string, values: Record<string, string>): string {
  const seen = new Set<string>();
  const filled = template.replace(SLOT, (_, name: string) => {
    if (!Object.hasOwn(values, name)) throw new Error(unknownSlot(name));
    seen.add(name);
    return values[name]!;
  });
  for (const name of Object.keys(values)) if (!seen.has(name)) throw new Error(slotLeft(name));
  return filled.replace(/\n{3,}/g, '\n\n');
}

const PROMPTS: Record<string, AssistantPrompt> = { claude: CLAUDE_PROMPT, codex: CODEX_PROMPT };

/** The assistant's instructions for the project and agent: the fixed text filled, then the project's own section. */
export function instructionsText(p: ProjectRecord, agent: string, template: string = FIXED): string {
  const prompt = PROMPTS[agent];
  if (!prompt) throw new Error(`${agent} runs no project assistant`);
  let text = fillSlots(template, slots(p, prompt));
  const own = typeof p.assistantInstructions === 'string' ? p.assistantInstructions.trim() : '';
  if (own !== '') text = `${text.trimEnd()}\n\n## This project\n\n${own}\n`;
  return text;
}
