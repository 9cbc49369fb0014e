// A tile's last run up close: its state, its time, its lines, and the presses that stop or repeat it.
import type { ListedTile } from '../../library/tiles/store';
import type { TileLive } from '../../library/tiles/runs';
import { useSeconds } from './useSeconds';

export const STATE_WORD: Record<string, string> = { running: 'running', done: 'landed', failed: 'failed', stopped: 'stopped' };

export function RunPopover({ tile, live, onRun, onClose }: { tile: ListedTile; live: TileLive; onRun(): void; onClose(): void }) {
  const run = live.run!;
  const running = run.state === 'running';
  const now = useSeconds(running);
  return (
    <div className="tile-popover" role="dialog" aria-label={tile.title}>
      <header>
        <strong>{tile.title}</strong>
        <span className="tile-popover-state">{STATE_WORD[run.state]}</span>
        <span className="tile-popover-time">{Math.max(0, Math.floor((now - run.startedAt) / 1000))}s</span>
        <button type="button" className="tile-popover-close" title="Close" onClick={onClose}>
          ×
        </button>
      </header>
      <pre className="tile-lines">{run.lines.join('\n')}</pre>
      <footer>
        {running && run.stop ? (
          <button type="button" onClick={run.stop}>
            Stop
          </button>
        ) : null}
        {!running ? (
          <button type="button" onClick={onRun}>
            Run again
          </button>
        ) : null}
      </footer>
    </div>
  );
}
