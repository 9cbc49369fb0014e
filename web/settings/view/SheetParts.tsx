/// The small parts every tab of the settings sheet draws with: a problem line, a note line, and the props a tab takes.
import type * as s from '../sheet';

export const Problem = ({ text }: { text: string | null | undefined }) =>
  text ? (
    <p className="settings-problem" role="alert">
      {text}
    </p>
  ) : null;
export const Note = ({ text }: { text: string | null | undefined }) => (text ? <p className="settings-note">{text}</p> : null);

/** A tab edits the sheet's working copy. */
export type TabProps = { w: s.Working; setW: (f: (w: s.Working) => s.Working) => void };
