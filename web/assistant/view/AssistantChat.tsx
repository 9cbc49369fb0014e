// The project assistant's chat in the dock: the active tab's transcript and its message box. Enter sends, Shift+Enter
// starts a new line, Ctrl+C with nothing selected interrupts the running turn.
import { useEffect, useState, useSyncExternalStore } from 'react';
import { notify } from '../../ui/notices';
import { TranscriptView } from '../../pane/view/TranscriptView';
import { activeTab, conversationOf, interrupt, send, shownEntries, showTab, subscribe } from '../conversations';
import { chatKey, COMPOSER_PLACEHOLDER } from '../chat';

const text = (e: unknown) => (e instanceof Error ? e.message : String(e));

/** The active conversation of the project, redrawn on each of its changes. */
function useConversation(project: string) {
  const snapshot = () => {
    const c = conversationOf(project, activeTab(project));
    return `${c.tab}\n${c.version}`;
  };
  useSyncExternalStore((listener) => subscribe(project, listener), snapshot);
  return conversationOf(project, activeTab(project));
}

export function AssistantChat({ project }: { project: string }) {
  const c = useConversation(project);
  const [value, setValue] = useState('');
  useEffect(() => {
    void showTab(project, c.tab);
  }, [project, c.tab]);
  const working = c.state === 'working';

  function onKeyDown(e: React.KeyboardEvent<HTMLTextAreaElement>) {
    const box = e.currentTarget;
    const did = chatKey({ key: e.key, shift: e.shiftKey, ctrl: e.ctrlKey, selection: box.selectionStart !== box.selectionEnd }, value, working);
    if (!did) return;
    e.preventDefault();
    if (did === 'interrupt') {
      void interrupt(c).catch((err: unknown) => notify(text(err)));
      return;
    }
    setValue('');
    void send(c, did.send).catch((err: unknown) => notify(text(err)));
  }

  return (
    <div className="assistant-chat" data-tab={c.tab} data-state={c.state}>
      <div className="assistant-transcript">
        <TranscriptView entries={shownEntries(c)} working={working} />
      </div>
      <div className="assistant-composer">
        <span className="tx-prompt">❯</span>
        <textarea
          className="assistant-input"
          aria-label="Message to the project assistant"
          rows={1}
          placeholder={COMPOSER_PLACEHOLDER}
          value={value}
          onChange={(e) => setValue(e.target.value)}
          onKeyDown={onKeyDown}
        />
      </div>
    </div>
  );
}
