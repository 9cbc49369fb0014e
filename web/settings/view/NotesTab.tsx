// The Notes tab: the project's shared notes file, edited and saved on its own button. Opening it marks the agents'
// notes read; new lines that agents add are read in unless the person is editing.
import { useEffect, useState, type MutableRefObject } from 'react';
import { codePoints, NOTES_BUDGET, notesTooLong, sharedNotes, withCommas } from '../../library/notes';
import { windowState } from '../../board/windowState';
import { useStore } from '../../ui/useStore';
import { markNotesRead } from '../settings';
import { errorMessage } from '../../base/errors';

/** The sentence of a failure, without the error's type in front. */

export function NotesTab({ project, edited }: { project: string; unread: number; edited: MutableRefObject<(() => boolean) | null> }) {
  const [loaded, setLoaded] = useState<string | null>(null);
  const [text, setText] = useState('');
  const [saving, setSaving] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const ws = useStore(windowState);
  const landed = ws.openId === project ? ws.board?.notesUnread : undefined;
  const dirty = loaded !== null && text !== loaded;

  useEffect(() => {
    void markNotesRead(project).catch(() => {});
  }, [project, landed]);
  useEffect(() => {
    if (dirty) return;
    let live = true;
    sharedNotes(project)
      .load()
      .then(
        (t) => {
          if (!live) return;
          setLoaded(t);
          setText(t);
        },
        (e: unknown) => live && setProblem(errorMessage(e)),
      );
    return () => {
      live = false;
    };
    // Read again when agents add lines, unless the person has edits.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [project, landed]);
  useEffect(() => {
    edited.current = () => {
      if (!dirty) return false;
      setText(loaded ?? '');
      return true;
    };
    return () => {
      edited.current = null;
    };
  }, [dirty, loaded, edited]);

  const count = codePoints(text);
  const save = async () => {
    if (loaded === null) return;
    if (count > NOTES_BUDGET) return setProblem(notesTooLong(count));
    setSaving(true);
    setProblem(null);
    try {
      const written = await sharedNotes(project).save(loaded, text);
      setLoaded(written);
      setText(written);
    } catch (e) {
      setProblem(errorMessage(e));
    } finally {
      setSaving(false);
    }
  };
  return (
    <section className="settings-block notes-tab">
      <h4>
        Notes <span className={`notes-count${count > NOTES_BUDGET ? ' over' : ''}`}>{`${withCommas(count)} / 4,000`}</span>
      </h4>
      <p className="settings-note">Every card's agent gets this whole file at every launch and resume. Agents add one line each at the end.</p>
      <textarea
        className="notes-text"
        placeholder="None yet. Write the traps every card should know, in Markdown."
        value={text}
        onChange={(e) => setText(e.target.value)}
      />
      <div className="notes-buttons">
        <button type="button" className="notes-save" disabled={saving || !dirty} onClick={() => void save()}>
          Save notes
        </button>
        <button type="button" className="notes-revert" disabled={saving || !dirty} onClick={() => setText(loaded ?? '')}>
          Revert
        </button>
      </div>
      {problem ? (
        <p className="settings-problem" role="alert">
          {problem}
        </p>
      ) : null}
    </section>
  );
}
