// What the remote bench's halves share.
import { CLAUDE_ASSISTANT } from '../../web/agents/assistant/start';
import type { Entry } from '../../web/agents/transcript/entries';

/** The bench's assistant reply: Claude Code's stream-json for one text block of `count` lines (182 bytes a line). */
export function replyLines(count: number): string[] {
  return [
    JSON.stringify({ type: 'system', subtype: 'init', session_id: 'bench-session', model: 'claude' }),
    JSON.stringify({ type: 'stream_event', event: { type: 'content_block_start', index: 0, content_block: { type: 'text', text: '' } } }),
    ...Array.from({ length: count - 2 }, (_, i) =>
      JSON.stringify({ type: 'stream_event', event: { type: 'content_block_delta', index: 0, delta: { type: 'text_delta', text: `Line ${i} of the reply: what changed in the card and why it matters.\n` } } }),
    ),
  ];
}

export const median = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2]! : (s[s.length / 2 - 1]! + s[s.length / 2]!) / 2;
};

/** The chat alone: the reply's lines read into the chat's entries, in ms. */
export function chatAlone(lines: readonly string[]): number {
  const t0 = performance.now();
  let entries: readonly Entry[] = [];
  for (const l of lines) entries = [...CLAUDE_ASSISTANT.reading(entries, l).entries];
  return performance.now() - t0;
}
