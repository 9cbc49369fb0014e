// The message box under a card's session: the queued messages, pasted images, the lines chip, and the prompt row.
// Enter queues the message (the card engine sends it at once when it can), Escape or Ctrl+C interrupts the agent,
// ArrowUp and ArrowDown walk back through what was said; the rules are the send module's and the session text's.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import type { ProjectRecord } from '../../project/project';
import { notify } from '../../ui/notices';
import { AttachmentList } from '../../ui/AttachmentList';
import { PromptRow } from '../../ui/PromptRow';
import { attachmentStore } from '../../ui/attachments';
import { scratchFolder } from '../../base/paths';
import type { Card } from '../../board/board';
import type { Live } from '../../board/live';
import { composerHint, composerKey, composerKeys, dropQueued, interruptAgent, queueMessage } from '../../engine/send';
import { slotLimit, workingCount } from '../../engine/slots';
import { historyWalker, linesLabel, withLines, type Lines } from '../../sessions/text';
import { errorMessage } from '../../base/errors';

const sendFailedText = (error: string) => `Could not send the message: ${error}`;
const QUEUED = 'Queued';
const LINES = 'Lines';

export function MessageBox({
  project,
  card,
  live,
  said,
  lines,
  dropLines,
  focus,
}: {
  project: ProjectRecord;
  card: Card;
  live: Live;
  /** What was said to the agent, oldest first. */
  said: readonly string[];
  lines: Lines | null;
  dropLines(): void;
  focus(): void;
}) {
  const [value, setValue] = useState('');
  const box = useRef<HTMLTextAreaElement>(null);
  const state = { card, live, working: workingCount(), limit: slotLimit() };
  const queued = Array.isArray(card.queued) ? (card.queued as unknown[]).map(String) : [];
  const pastes = useMemo(() => attachmentStore(() => scratchFolder(project.id, card.id), card.id), [project.id, card.id]);
  const saidNow = useRef(said);
  saidNow.current = said;
  const walk = useMemo(() => historyWalker(() => saidNow.current), [card.id]);
  const about = { task: card.id, card: card.title };

  // New lines from the review pane bring the keyboard here.
  useEffect(() => {
    if (!lines) return;
    box.current?.focus();
    focus();
  }, [lines?.repo, lines?.path, lines?.from, lines?.to]);

  // The box grows with its text.
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    el.style.height = 'auto';
    el.style.height = `${el.scrollHeight}px`;
  }, [value]);

  function send() {
    const message = pastes.message(value.trim());
    if (!message) return;
    const out = withLines(lines, message);
    if (lines) dropLines();
    pastes.sent();
    setValue('');
    walk.leave();
    queueMessage(project, card.id, out).catch((err: unknown) => notify(sendFailedText(errorMessage(err)), about));
  }

  function onKeyDown(e: React.KeyboardEvent<HTMLTextAreaElement>) {
    const el = e.currentTarget;
    if ((e.key === 'ArrowUp' || e.key === 'ArrowDown') && !e.shiftKey && !e.ctrlKey && !e.altKey && !e.metaKey) {
      const before = el.value.slice(0, el.selectionStart);
      const after = el.value.slice(el.selectionEnd);
      const next = walk.key(e.key, el.value, { onFirstLine: !before.includes('\n'), onLastLine: !after.includes('\n') });
      if (next === null) return;
      e.preventDefault();
      setValue(next);
      requestAnimationFrame(() => el.setSelectionRange(next.length, next.length));
      return;
    }
    if (e.key === 'Enter' && !e.shiftKey && !e.ctrlKey) {
      e.preventDefault();
      send();
      return;
    }
    if (e.altKey || e.metaKey) return;
    const did = composerKey({ key: e.key, shift: e.shiftKey, ctrl: e.ctrlKey, selection: el.selectionStart !== el.selectionEnd }, '', live);
    if (did !== 'interrupt') return;
    e.preventDefault();
    void interruptAgent(project, card.id);
  }

  return (
    <div className="composer message-box" data-card={card.id}>
      {queued.map((q, i) => (
        <div key={`${i}:${q}`} className="queued-row">
          <span className="queued-label">{QUEUED}</span>
          <span className="queued-text">{q}</span>
          <button
            type="button"
            className="queued-remove"
            onClick={() => void dropQueued(project.id, card.id, i).catch((err: unknown) => notify(errorMessage(err), about))}
          >
            Remove
          </button>
        </div>
      ))}
      <AttachmentList attachments={pastes} />
      {lines ? (
        <div className="lines-chip">
          <span className="lines-chip-label">{LINES}</span>
          <span className="lines-chip-text">{linesLabel(lines)}</span>
          <button type="button" className="lines-chip-drop" title="Remove" aria-label="Remove" onClick={dropLines}>
            ✕
          </button>
        </div>
      ) : null}
      <PromptRow
        row="prompt-row"
        mark="prompt-mark"
        boxRef={box}
        className="composer-box"
        aria-label="Message to the agent"
        placeholder={composerHint(state)}
        value={value}
        onChange={(e) => {
          walk.leave();
          setValue(e.target.value);
        }}
        onFocus={focus}
        onMouseDown={focus}
        onPaste={(e) => void pastes.paste(e)}
        onKeyDown={onKeyDown}
        after={<span className="composer-keys">{composerKeys(state)}</span>}
      />
    </div>
  );
}
