// The assistant dock along the bottom of the project window: its bar opens and closes it, its top edge resizes it, and
// it shows the project assistant or one of the project's shell tabs. The assistant's chat is built elsewhere; until it
// lands the dock says so.
import { useEffect, useRef, useState } from 'react';
import { notify } from '../../ui/notices';
import { useStore } from '../../ui/useStore';
import { shellTabs, closeShellTab, refreshShells } from '../../sessions/shells';
import { TerminalPane } from '../../sessions/view/TerminalPane';
import { useHome } from '../../ui/useHome';
import { homeShort } from '../../agents/transcript/text';
import type { Board } from '../../board/board';
import { dockTab, openDock, showDockTab, storeDockHeight } from '../dock';
import { dockHeightFor, dockHeightOf } from '../../board/layout';
import { dockShownOpen, fullDock, fullSize } from '../../board/pane';
import { ASSISTANT_NOT_BUILT } from '../../board/seams';

export const ASSISTANT = 'Assistant';
export { ASSISTANT_NOT_BUILT };
export const DOCK_RESIZE_TITLE = 'Drag to resize';

const text = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function AssistantDock({ project, board }: { project: string; board: Board | null }) {
  useStore(fullSize);
  useStore(fullDock);
  const mode = typeof board?.mode === 'string' ? board.mode : undefined;
  const open = dockShownOpen(project, mode, board?.dockOpen);
  const tabs = useStore(shellTabs).get(project) ?? [];
  const picked = useStore(dockTab).get(project) ?? 'assistant';
  const shown = picked !== 'assistant' && tabs.some((s) => s.tab === picked) ? picked : 'assistant';
  const [height, setHeight] = useState<number | null>(null);
  const ref = useRef<HTMLDivElement>(null);
  const home = useHome();

  useEffect(() => {
    if (open) void refreshShells(project).catch(() => {});
  }, [open, project]);

  const toggle = () => void openDock(project, !open).catch((e: unknown) => notify(`Could not ${open ? 'close' : 'open'} the dock: ${text(e)}`));
  const drawn = height ?? dockHeightOf(board);

  return (
    <section className={`assistant-dock${open ? ' open' : ''}`} ref={ref} data-project={project}>
      {open ? (
        <div
          className="assistant-dock-handle"
          title={DOCK_RESIZE_TITLE}
          onPointerDown={(e) => {
            if (e.button !== 0) return;
            e.currentTarget.setPointerCapture(e.pointerId);
            setHeight(drawn);
          }}
          onPointerMove={(e) => {
            if (height === null) return;
            const dock = ref.current!.getBoundingClientRect();
            const holder = ref.current!.parentElement!.getBoundingClientRect();
            setHeight(dockHeightFor(dock.bottom - e.clientY, dock.bottom - holder.top));
          }}
          onPointerUp={() => {
            if (height === null) return;
            const h = height;
            setHeight(null);
            void storeDockHeight(project, h).catch((e: unknown) => notify(`Could not store the dock's height: ${text(e)}`));
          }}
        />
      ) : null}
      <div className="assistant-dock-bar">
        <div className="assistant-dock-tabs" role="tablist">
          <button type="button" role="tab" aria-selected={open && shown === 'assistant'} onClick={() => (showDockTab(project, 'assistant'), !open && toggle())}>
            {ASSISTANT}
          </button>
          {tabs.map((s) => (
            <span key={s.tab} className="assistant-dock-shell">
              <button type="button" role="tab" aria-selected={open && shown === s.tab} title={s.folder} onClick={() => (showDockTab(project, s.tab), !open && toggle())}>
                Shell {s.tab}
              </button>
              <button
                type="button"
                className="assistant-dock-close"
                title={`Close shell ${s.tab}`}
                aria-label={`Close shell ${s.tab}`}
                onClick={() => void closeShellTab(project, s.tab).catch((e: unknown) => notify(`Could not close the shell: ${text(e)}`))}
              >
                ×
              </button>
            </span>
          ))}
        </div>
        <button type="button" className="assistant-dock-toggle" title={open ? 'Close the dock' : 'Open the dock'} aria-expanded={open} onClick={toggle}>
          {open ? '▾' : '▴'}
        </button>
      </div>
      {open ? (
        <div className="assistant-dock-body" style={{ height: drawn }}>
          {shown === 'assistant' ? (
            <p className="assistant-dock-empty">{ASSISTANT_NOT_BUILT}</p>
          ) : (
            <div className="terminal-area">
              <div className="terminal-bar">
                <span className="terminal-where">{homeShort(tabs.find((s) => s.tab === shown)?.folder ?? '', home)}</span>
                <span className="terminal-session">tmux · morvex-shell</span>
              </div>
              <TerminalPane key={`${project}/${shown}`} id={`${project}-shell-${shown}`} shell={{ project, tab: shown }} />
            </div>
          )}
        </div>
      ) : null}
    </section>
  );
}
