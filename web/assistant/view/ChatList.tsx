// The chats beside the transcript: grouped rows (Waiting on you, Running, Recent, a folded Older), each with its state,
// name, count or age, close button and last line. Double-click a name to rename the chat.
import { useEffect, useState } from 'react';
import { ageText, CHATS_HEAD, CLOSE_WORKING, chatGroups, NEW_CONVERSATION, type ChatRow } from '../dock';

interface ChatListProps {
  rows: ChatRow[];
  active: string;
  now: number;
  onNew(): void;
  onPick(tab: string): void;
  onClose(tab: string): void;
  onRename(tab: string, name: string): void;
}

function Name({ row, onRename }: { row: ChatRow; onRename(name: string): void }) {
  const [editing, setEditing] = useState<string | null>(null);
  if (editing === null)
    return (
      <span className="chat-name" onDoubleClick={() => setEditing(row.name)}>
        {row.name}
      </span>
    );
  const done = (save: boolean) => {
    const v = editing;
    setEditing(null);
    if (save && v.trim() !== '' && v.trim() !== row.name) onRename(v);
  };
  return (
    <input
      className="chat-rename"
      aria-label="Chat name"
      autoFocus
      value={editing}
      onClick={(e) => e.stopPropagation()}
      onChange={(e) => setEditing(e.target.value)}
      onBlur={() => done(true)}
      onKeyDown={(e) => {
        if (e.key === 'Enter') done(true);
        else if (e.key === 'Escape') done(false);
        else return;
        e.preventDefault();
        e.stopPropagation();
      }}
    />
  );
}

export function ChatList(props: ChatListProps) {
  const { rows, active, now } = props;
  const groups = chatGroups(rows, now);
  const activeOlder = groups.find((g) => g.name === 'Older')?.rows.some((r) => r.id === active) ?? false;
  const [olderOpen, setOlderOpen] = useState(false);
  const [asking, setAsking] = useState<string | null>(null);
  useEffect(() => {
    if (activeOlder) setOlderOpen(true);
  }, [activeOlder]);

  const close = (r: ChatRow) => (r.state === 'running' ? setAsking(r.id) : props.onClose(r.id));

  return (
    <nav className="chat-list" aria-label={CHATS_HEAD}>
      <div className="chat-list-head">
        <span>{CHATS_HEAD}</span>
        <button type="button" className="chat-new" onClick={props.onNew}>
          {NEW_CONVERSATION}
        </button>
      </div>
      {groups.map((g) => {
        const older = g.name === 'Older';
        const shown = !older || olderOpen;
        return (
          <div key={g.name} className="chat-group" data-group={g.name}>
            {older ? (
              <button type="button" className="chat-group-head" aria-expanded={olderOpen} onClick={() => setOlderOpen(!olderOpen)}>
                {g.name}
              </button>
            ) : (
              <div className="chat-group-head">{g.name}</div>
            )}
            {shown
              ? g.rows.map((r) => (
                  <div
                    key={r.id}
                    className={`chat-row${r.id === active ? ' active' : ''}`}
                    data-tab={r.id}
                    data-state={r.state}
                    onClick={() => props.onPick(r.id)}
                  >
                    <span className={`chat-dot ${r.state}`} aria-hidden="true" />
                    <Name row={r} onRename={(n) => props.onRename(r.id, n)} />
                    {r.count > 0 ? (
                      <span className="chat-count" title={`${r.count} waiting on you`}>
                        {r.count}
                      </span>
                    ) : (
                      <span className="chat-age">{ageText(r.at, now, r.state === 'running')}</span>
                    )}
                    <button
                      type="button"
                      className="chat-close"
                      title={`Close ${r.name}`}
                      aria-label={`Close ${r.name}`}
                      onClick={(e) => {
                        e.stopPropagation();
                        close(r);
                      }}
                    >
                      ×
                    </button>
                    {!older && r.last ? <div className="chat-last">{r.last}</div> : null}
                    {asking === r.id ? (
                      <div className="chat-confirm" role="alertdialog" onClick={(e) => e.stopPropagation()}>
                        <span>{CLOSE_WORKING}</span>
                        <button
                          type="button"
                          onClick={() => {
                            setAsking(null);
                            props.onClose(r.id);
                          }}
                        >
                          Close
                        </button>
                        <button type="button" onClick={() => setAsking(null)}>
                          Keep
                        </button>
                      </div>
                    ) : null}
                  </div>
                ))
              : null}
          </div>
        );
      })}
    </nav>
  );
}
