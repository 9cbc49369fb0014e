/// A card's terminal tab: its agent's tmux session, or one of its windows while that window lives.
import { useEffect, useRef, useState } from 'react';
import '../../styles/session.css';
import { cardOfSession, windowExists } from '../../sessions/sessions';
import { useHome } from '../../ui/useHome';
import { TerminalPane } from '../../sessions/view/TerminalPane';
import type { KeyLike } from '../../sessions/terminal';
import { homeShort } from '../../agents/transcript/text';
import { BACK_TO_AGENT } from '../../board/pane';
import { errorMessage } from '../../base/errors';

/** How often a shown window is checked. */
const WINDOW_POLL_MS = 2000;

const windowAskFailed = (window: string, error: unknown) => `Could not ask tmux about the ${window} window: ${String(error)}`;
const windowEnded = (window: string) => `The ${window} window has ended.`;

interface WindowGoneProps {
  window: string;
  why?: string | null;
  onLeave: () => void;
}

/** In place of a window that has ended: why, and the way back. */
function WindowGone({ window, why, onLeave }: WindowGoneProps) {
  const [first, ...rest] = (why || windowEnded(window)).split('\n');
  return (
    <div className="window-gone" data-testid="window-gone">
      <p>{first}</p>
      {rest.length > 0 && <pre>{rest.join('\n')}</pre>}
      <button className="primary" onClick={onLeave}>
        {BACK_TO_AGENT}
      </button>
    </div>
  );
}

interface TerminalAreaProps {
  id: string;
  session: string;
  cwd?: string | null;
  agentLabel: string;
  window?: string | null;
  why?: string | null;
  onProblem: (text: string) => void;
  onLeave: () => void;
  /** Keys left to the page, never sent to the terminal. */
  passes?: (k: KeyLike) => boolean;
  /** A hint in the bar naming the key that leaves the terminal. */
  leaveHint?: string;
}

export function TerminalArea(p: TerminalAreaProps) {
  const home = useHome();
  const task = cardOfSession(p.session);
  if (!p.window) {
    return (
      <div className="terminal-area">
        <div className="terminal-bar">
          <span className="terminal-where">{p.cwd ? homeShort(p.cwd, home) : p.agentLabel}</span>
          <span className="terminal-session">tmux · {p.session}</span>
          {p.leaveHint ? <span className="terminal-leave">{p.leaveHint}</span> : null}
        </div>
        <TerminalPane id={p.id} task={task} passes={p.passes} />
      </div>
    );
  }
  return <WindowArea {...p} window={p.window} task={task} />;
}

function WindowArea(p: TerminalAreaProps & { window: string; task: string | null }) {
  const [exists, setExists] = useState<boolean | null>(null);
  const problem = useRef(p.onProblem);
  problem.current = p.onProblem;

  useEffect(() => {
    setExists(null);
    let live = true;
    const ask = () =>
      windowExists(p.session, p.window).then(
        (yes) => live && setExists(yes),
        (e: unknown) => live && problem.current(windowAskFailed(p.window, errorMessage(e))),
      );
    void ask();
    const timer = setInterval(ask, WINDOW_POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [p.session, p.window]);

  return (
    <div className="terminal-area">
      <div className="terminal-bar">
        <span className="terminal-where">{p.window} window</span>
        {p.leaveHint ? <span className="terminal-leave">{p.leaveHint}</span> : null}
        <button onClick={p.onLeave}>{BACK_TO_AGENT}</button>
      </div>
      {exists === true && <TerminalPane key={`${p.session}/${p.window}`} id={p.id} task={p.task} window={p.window} passes={p.passes} />}
      {exists === false && <WindowGone window={p.window} why={p.why} onLeave={p.onLeave} />}
    </div>
  );
}
