// The images attached to a message, each with a "Remove" press, and the note of the last refusal.
import type { AttachmentStore } from './attachments';
import { useStore } from './useStore';

export function AttachmentList({ attachments }: { attachments: AttachmentStore }) {
  const { items, note } = useStore(attachments.state);
  if (items.length === 0 && !note) return null;
  return (
    <div className="attachments">
      {items.map((a) => (
        <span key={a.path} className="attachment">
          <img src={a.preview} alt="" />
          <span className="attachment-name">{a.name}</span>
          <button type="button" className="attachment-remove" onClick={() => void attachments.drop(a)}>
            Remove
          </button>
        </span>
      ))}
      {note ? <div className="attachment-note">{note}</div> : null}
    </div>
  );
}
