// The box in the grid where the person asks the assistant for a new tile, and the line it shows while one is built.
import { useEffect, useRef, useState } from 'react';
import type { Request } from './useTileRequest';

export function TileRequestBox({
  request,
  big,
  style,
  onClose,
  onSend,
}: {
  request: NonNullable<Request>;
  big: boolean;
  style: React.CSSProperties;
  onClose(): void;
  onSend(text: string): void;
}) {
  const [text, setText] = useState(request.text);
  const box = useRef<HTMLTextAreaElement>(null);
  const building = Boolean(request.name && !request.error);
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    el.focus();
    el.setSelectionRange(el.value.length, el.value.length);
  }, [building]);
  return (
    <div className={`tile tile-request${big ? ' w2 h2' : ''}`} style={style}>
      <header className="tile-head">
        <span className="tile-title">New tile</span>
        {building ? <span className="tile-status">building</span> : request.error ? <span className="tile-status bad">failed</span> : null}
      </header>
      {building ? (
        <p className="tile-building">
          “{request.text}” <span className="dot" /> assistant is building it
        </p>
      ) : (
        <>
          {request.error ? <p className="tile-error">{request.error}</p> : null}
          <textarea
            ref={box}
            value={text}
            placeholder="What should this tile show?"
            onChange={(e) => setText(e.target.value)}
            onBlur={() => {
              if (!text.trim()) onClose();
            }}
            onKeyDown={(e) => {
              if (e.key === 'Escape') {
                e.preventDefault();
                onClose();
              } else if (e.key === 'Enter' && !e.shiftKey && !e.nativeEvent.isComposing) {
                e.preventDefault();
                if (text.trim()) onSend(text.trim());
                else onClose();
              }
            }}
          />
          <p className="tile-hints">
            <kbd>Enter</kbd> {request.error ? 'ask again' : 'ask the assistant'} <kbd>Esc</kbd> cancel
          </p>
        </>
      )}
    </div>
  );
}
