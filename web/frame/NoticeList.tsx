/** The messages of `notices.ts`, newest last, each with a close button. */
import { useEffect, useState } from 'react';
import { dismiss, notices, onNotices } from './notices';

export function NoticeList() {
  const [list, setList] = useState(notices());
  useEffect(() => onNotices(setList), []);
  if (list.length === 0) return null;
  return (
    <div className="notices" data-testid="notices">
      {list.map((n) => (
        <div className="notice" key={n.id} role="status" data-testid="notice">
          {n.title && <strong className="notice-title">{n.title}</strong>}
          <span className="notice-text">{n.text}</span>
          <button type="button" className="notice-close" aria-label="Dismiss" onClick={() => dismiss(n.id)}>
            ×
          </button>
        </div>
      ))}
    </div>
  );
}
