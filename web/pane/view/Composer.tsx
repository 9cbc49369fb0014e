// The message box under a card's terminal: Enter sends or queues the text for the card's agent, Escape or Ctrl+C
// interrupts it; the rules are the send module's.
import { useState } from 'react';
import type { ProjectRecord } from '../../project/project';
import { notify } from '../../ui/notices';
import type { Card } from '../../board/board';
import type { Live } from '../../board/live';
import { composerHint, composerKey, composerKeys, interruptAgent, queueMessage } from '../../engine/send';
import { slotLimit, workingCount } from '../../engine/slots';

const text = (e: unknown) => (e instanceof Error ? e.message : String(e));
export const sendFailedText = (error: string) => `Could not send the message: ${error}`;

export function Composer({ project, card, live }: { project: ProjectRecord; card: Card; live: Live }) {
  const [value, setValue] = useState('');
  const state = { card, live, working: workingCount(), limit: slotLimit() };
  const queued = Array.isArray(card.queued) ? (card.queued as string[]).length : 0;

  function onKeyDown(e: React.KeyboardEvent<HTMLTextAreaElement>) {
    const box = e.currentTarget;
    const did = composerKey({ key: e.key, shift: e.shiftKey, ctrl: e.ctrlKey, selection: box.selectionStart !== box.selectionEnd }, value, live);
    if (!did) return;
    e.preventDefault();
    if (did === 'interrupt') {
      void interruptAgent(project, card.id);
      return;
    }
    setValue('');
    queueMessage(project, card.id, did.queue).catch((err: unknown) => notify(sendFailedText(text(err)), { task: card.id, card: card.title }));
  }

  return (
    <div className="composer" data-card={card.id}>
      <textarea
        className="composer-box"
        aria-label="Message to the agent"
        rows={2}
        placeholder={composerHint(state)}
        value={value}
        onChange={(e) => setValue(e.target.value)}
        onKeyDown={onKeyDown}
      />
      <div className="composer-foot">
        <span className="composer-keys">{composerKeys(state)}</span>
        {queued ? <span className="composer-queued">{queued} queued</span> : null}
      </div>
    </div>
  );
}
