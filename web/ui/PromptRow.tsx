// A message box's prompt row: the "❯" mark, a text box one row high to start with, and what stands after it. The
// card's message box and the assistant's composer each name their own classes.
import type { ReactNode, Ref, TextareaHTMLAttributes } from 'react';

export function PromptRow({
  row,
  mark,
  after,
  boxRef,
  ...box
}: { row: string; mark: string; after?: ReactNode; boxRef?: Ref<HTMLTextAreaElement> } & TextareaHTMLAttributes<HTMLTextAreaElement>) {
  return (
    <div className={row}>
      <span className={mark}>❯</span>
      <textarea ref={boxRef} rows={1} {...box} />
      {after}
    </div>
  );
}
