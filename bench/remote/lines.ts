// The bench's assistant reply: Claude Code's stream-json for one text block of `count` lines (182 bytes a line).
export function replyLines(count: number): string[] {
  return [
    JSON.stringify({ type: 'system', subtype: 'init', session_id: 'bench-session', model: 'claude' }),
    JSON.stringify({ type: 'stream_event', event: { type: 'content_block_start', index: 0, content_block: { type: 'text', text: '' } } }),
    ...Array.from({ length: count - 2 }, (_, i) =>
      JSON.stringify({ type: 'stream_event', event: { type: 'content_block_delta', index: 0, delta: { type: 'text_delta', text: `Line ${i} of the reply: what changed in the card and why it matters.\n` } } }),
    ),
  ];
}
