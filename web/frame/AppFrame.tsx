// The main window's frame: the bar of project tabs with the app badge and its menus, the notices, the board slot or
// the start screen, and the legal dialog.
import { useEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { BoardSlot } from './BoardSlot';
import { ViewGuard } from '../ui/ViewGuard';
import { startNewProject } from './projects';
import { addTab, closeTab, isHeldFolders, openProject, selectCard, switchToTab, windowTitle } from './start';
import { StartScreen } from './StartScreen';
import { windowState } from '../board/windowState';
import type { ProjectRecord } from '../project/project';
import {
  changeLimit,
  checkUpdates,
  flipAnywhere,
  flipNotify,
  frame,
  isLegalKey,
  LEGAL_EVENT,
  openLegal,
  sendFeedback,
  setMenu,
  toggleMenu,
  zoomKey,
  type AgentRow,
  type LegalKey,
} from './frame';
import { Icon } from '../ui/icons';
import { lazy, lazyView } from '../ui/lazy';
import { sheet } from '../settings/settings';
import { Notices, Toasts } from '../ui/NoticeList';
import { errorText, notify } from '../ui/notices';
import { cmdKey, isMac, shortcutDisplay } from '../ui/shortcut';
import { useStore } from '../ui/useStore';
import { plural } from '../base/plural';

const LegalDialog = lazyView(
  lazy('legal', () => import('./LegalDialog')),
  (m) => m.LegalDialog,
);
const SettingsSheet = lazyView(
  lazy('project configuration', () => import('../settings/view/SettingsSheet')),
  (m) => m.SettingsSheet,
);
// The presses of a stopped deletion and of the launch's held folders come with the clean-up they run.
const DropBranch = lazyView(
  lazy('drop branch', () => import('../pane/view/DropBranch')),
  (m) => m.DropBranch,
  { afterPreload: true },
);
const HeldFolders = lazyView(
  lazy('held folders', () => import('./HeldFolders')),
  (m) => m.HeldFolders,
  { afterPreload: true },
);
// A notice's or toast's action presses come with the action engine they press.
const actionButtons = lazy('action', () => import('../actions/view/ActionButtons'));
const NoticeAsk = lazyView(actionButtons, (m) => m.NoticeAsk, { afterPreload: true });
const GrantControls = lazyView(actionButtons, (m) => m.GrantControls, { afterPreload: true });

/** The project settings sheet while one is open; keyed by project so a new opening starts from a fresh copy. */
function SettingsSlot() {
  const open = useStore(sheet);
  return open ? <SettingsSheet key={`${open.project.id}-${open.add.join('\n')}`} open={open} /> : null;
}

/** The legal dialog, loaded the first time a legal page is asked for and opened on it. */
function LegalSlot({ openUrl }: { openUrl: (url: string) => Promise<void> }) {
  const [first, setFirst] = useState<LegalKey | null>(null);
  useEffect(() => {
    if (first) return;
    const onLegal = (e: Event) => {
      const key = (e as CustomEvent).detail;
      if (isLegalKey(key)) setFirst(key);
    };
    window.addEventListener(LEGAL_EVENT, onLegal);
    return () => window.removeEventListener(LEGAL_EVENT, onLegal);
  }, [first]);
  return first ? <LegalDialog openUrl={openUrl} opening={first} /> : null;
}

/** Presses other parts of the window answer; a missing one leaves the key to the page. */
export interface FrameActions {
  newTask?: () => void;
  newChat?: () => void;
  toggleDock?: () => void;
  focusSearch?: () => void;
  openSheet?: (project: ProjectRecord) => void;
  openAgentCard?: (row: AgentRow) => Promise<void>;
}

const AGENT_BOARD_FAILED = (e: string) => `Could not open that agent's board: ${e}`;

/** The tab's title: its name, the switch key for the first nine, and how many cards wait on the person. */
export function tabTitle(name: string, index: number, waiting: number): string {
  let t = index < 9 ? `${name} — ${shortcutDisplay(`Control+${index + 1}`)}` : name;
  if (waiting > 0) t += ` · ${plural(waiting, 'card', 'cards')} waiting on you`;
  return t;
}

/** Handles the application keys; answers whether the key acted. */
function appKey(e: KeyboardEvent, actions: FrameActions): boolean {
  const mac = isMac();
  const cmd = cmdKey(e);
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  if (cmd && key === 'n' && e.shiftKey) {
    void startNewProject();
    return true;
  }
  if (cmd && key === 'n' && actions.newTask) {
    actions.newTask();
    return true;
  }
  if (cmd && key === 't' && !e.shiftKey && actions.newChat) {
    actions.newChat();
    return true;
  }
  if (cmd && key === 'j' && !e.shiftKey && !e.altKey && actions.toggleDock) {
    actions.toggleDock();
    return true;
  }
  if (cmd && key === 'f' && actions.focusSearch) {
    actions.focusSearch();
    return true;
  }
  const zoomMod = mac ? e.metaKey && !e.ctrlKey : e.ctrlKey;
  if (zoomMod && ['-', '=', '+', '0'].includes(e.key) && zoomKey(e.key)) return true;
  if (e.ctrlKey && !e.metaKey && !e.altKey && /^[1-9]$/.test(e.key)) return switchToTab(Number(e.key));
  return false;
}

/** Enter or Space on a bar button that opens its drop-down on the mouse press. */
function byKey(e: React.KeyboardEvent, open: () => void): void {
  if (e.key !== 'Enter' && e.key !== ' ') return;
  e.preventDefault();
  open();
}

function Menu({ label, children, className }: { label: string; children: React.ReactNode; className: string }) {
  return (
    <div className={`menu ${className}`} onMouseDown={(e) => e.stopPropagation()}>
      <div className="menu-head">{label}</div>
      {children}
    </div>
  );
}

function AppMenu() {
  const f = useStore(frame);
  return (
    <Menu label="Morvex" className="app-menu">
      {f.version ? <div className="menu-version">v{f.version}</div> : null}
      <button type="button" className="menu-row" data-row="notify" onClick={() => void flipNotify()}>
        <span className="menu-tick">{f.notifying ? <Icon name="check" /> : null}</span>
        <span className="menu-label">Notify when a card needs you</span>
      </button>
      <button type="button" className="menu-row" data-row="anywhere" onClick={() => void flipAnywhere()}>
        <span className="menu-tick">{f.shortcut.on ? <Icon name="check" /> : null}</span>
        <span className="menu-label">File a task from anywhere</span>
        <span className="menu-key">{shortcutDisplay(f.shortcut.combination)}</span>
      </button>
      <button type="button" className="menu-row" data-row="update" disabled={f.update === 'checking'} onClick={() => void checkUpdates()}>
        <span className="menu-tick" />
        <span className="menu-label">{f.update === 'checking' ? 'Checking…' : f.update === 'current' ? 'Up to date' : 'Check for updates…'}</span>
      </button>
      <button
        type="button"
        className="menu-row"
        data-row="legal"
        onClick={() => {
          setMenu(null);
          openLegal('terms');
        }}
      >
        <span className="menu-tick" />
        <span className="menu-label">Legal information</span>
      </button>
      <button
        type="button"
        className="menu-row"
        data-row="feedback"
        onClick={() => {
          setMenu(null);
          void sendFeedback();
        }}
      >
        <span className="menu-tick" />
        <span className="menu-label">Send feedback…</span>
      </button>
    </Menu>
  );
}

function ProjectMenu({ actions }: { actions: FrameActions }) {
  const { projects, tabs } = useStore(windowState);
  const closed = projects.filter((p) => !tabs.includes(p.id));
  return (
    <Menu label="Open a project" className="project-menu">
      {closed.map((p) => (
        <div key={p.id} className="menu-row-wrap">
          <button
            type="button"
            className="menu-row"
            data-project={p.id}
            onClick={() => {
              setMenu(null);
              void addTab(p.id);
            }}
          >
            <span className="menu-label">{p.name}</span>
            <span className="menu-meta">{plural(p.repos.length, 'repo', 'repos')}</span>
          </button>
          <button
            type="button"
            className="menu-cog"
            title="Project configuration"
            onClick={() => {
              setMenu(null);
              actions.openSheet?.(p);
            }}
          >
            <Icon name="gear" />
          </button>
        </div>
      ))}
      <button
        type="button"
        className="menu-row new-project"
        onClick={() => {
          setMenu(null);
          void startNewProject();
        }}
      >
        <span className="menu-label">New project…</span>
        <span className="menu-key">{shortcutDisplay('CommandOrControl+Shift+N')}</span>
      </button>
    </Menu>
  );
}

function AgentList({ actions }: { actions: FrameActions }) {
  const { agents } = useStore(frame);
  const groups: { name: string; rows: AgentRow[] }[] = [];
  for (const r of agents) {
    const last = groups[groups.length - 1];
    if (last && last.name === r.projectName) last.rows.push(r);
    else groups.push({ name: r.projectName, rows: [r] });
  }
  return (
    <Menu label="Agents on this machine" className="agent-list">
      {groups.map((g, i) => (
        <div key={i} className="agent-group">
          <div className="agent-project">{g.name}</div>
          {g.rows.map((r, j) =>
            r.card ? (
              <button
                key={j}
                type="button"
                className={`agent-row${r.working ? ' working' : ''}`}
                onClick={() => {
                  setMenu(null);
                  actions.openAgentCard?.(r).catch((e) => notify(AGENT_BOARD_FAILED(errorText(e))));
                }}
              >
                <span className="agent-title">{r.title}</span>
                {r.column ? <span className="agent-column">{r.column}</span> : null}
                {r.reason ? <span className="needs-badge">{r.reason}</span> : null}
              </button>
            ) : (
              <div key={j} className={`agent-row${r.working ? ' working' : ''}`}>
                <span className="agent-title">{r.title}</span>
              </div>
            ),
          )}
        </div>
      ))}
      <div className="menu-foot">Blue edges mark working agents. Idle agents are listed but not counted. A badge means the card needs you.</div>
    </Menu>
  );
}

function TabBar({ actions }: { actions: FrameActions }) {
  const { projects, tabs, openId } = useStore(windowState);
  const f = useStore(frame);
  const waitingIn = (id: string) => f.agents.filter((r) => r.project === id && r.reason).length;
  const needs = f.agents.filter((r) => r.reason).length;
  const bar = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!f.menu) return;
    const outside = () => setMenu(null);
    // Escape closes the open drop-down before anything under it hears the key.
    const key = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      e.stopPropagation();
      setMenu(null);
    };
    document.addEventListener('mousedown', outside);
    window.addEventListener('keydown', key, true);
    return () => {
      document.removeEventListener('mousedown', outside);
      window.removeEventListener('keydown', key, true);
    };
  }, [f.menu]);

  return (
    <div className="project-tabs" ref={bar}>
      <div className="bar-slot">
        <button
          type="button"
          className="app-badge"
          title="Morvex — version, updates and legal"
          onMouseDown={(e) => {
            e.stopPropagation();
            toggleMenu('app');
          }}
          onKeyDown={(e) => byKey(e, () => toggleMenu('app'))}
        >
          <img src="/morvex-logo.svg" alt="" width={18} height={18} />
        </button>
        {f.menu === 'app' ? <AppMenu /> : null}
      </div>
      {tabs.map((id, i) => {
        const p = projects.find((x) => x.id === id);
        if (!p) return null;
        const waiting = waitingIn(id);
        return (
          <div key={id} className={`project-tab${id === openId ? ' on' : ''}`} data-project={id}>
            <button
              type="button"
              className="project-tab-name"
              title={tabTitle(p.name, i, waiting)}
              onClick={() => id !== openId && void openProject(id)}
            >
              {p.name}
              {waiting > 0 ? <span className="needs-dot">{waiting}</span> : null}
            </button>
            {tabs.length > 1 ? (
              <button type="button" className="project-tab-close" title={`Close ${p.name}`} onClick={() => void closeTab(id)}>
                <Icon name="cross" />
              </button>
            ) : null}
          </div>
        );
      })}
      <div className="bar-slot">
        <button
          type="button"
          className="project-add"
          title="Open a project"
          onMouseDown={(e) => {
            e.stopPropagation();
            toggleMenu('projects');
          }}
          onKeyDown={(e) => byKey(e, () => toggleMenu('projects'))}
        >
          <Icon name="plus" />
        </button>
        {f.menu === 'projects' ? <ProjectMenu actions={actions} /> : null}
      </div>
      <div className="bar-fill" />
      <div className="capacity bar-slot">
        <button
          type="button"
          className="live-count"
          onMouseDown={(e) => {
            e.stopPropagation();
            if (f.agents.length > 0) toggleMenu('agents');
          }}
          onKeyDown={(e) => byKey(e, () => f.agents.length > 0 && toggleMenu('agents'))}
        >
          {needs > 0 ? <span className="needs-dot">{needs}</span> : null}
          {f.working} /
        </button>
        {f.menu === 'agents' && f.agents.length > 0 ? <AgentList actions={actions} /> : null}
        <span className="cap-stepper">
          <button type="button" title="One agent fewer" disabled={f.limit <= 1} onClick={() => void changeLimit(f.limit - 1)}>
            <Icon name="minus" />
          </button>
          <span className="cap-limit">{f.limit}</span>
          <button type="button" title="One agent more" onClick={() => void changeLimit(f.limit + 1)}>
            <Icon name="plus" />
          </button>
        </span>
        <span className="cap-word">working</span>
      </div>
    </div>
  );
}

export function Frame({
  actions = {},
  browse,
  openUrl,
  setTitle,
  banner,
}: {
  actions?: FrameActions;
  browse: (title: string) => Promise<string | null>;
  openUrl: (url: string) => Promise<void>;
  setTitle: (t: string) => Promise<void>;
  /** Shown first among the notices (the update and prerequisite notices). */
  banner?: React.ReactNode;
}) {
  const w = useStore(windowState);
  const open = w.openId ? (w.projects.find((p) => p.id === w.openId) ?? null) : null;

  useEffect(() => {
    void setTitle(windowTitle(open?.name ?? null)).catch(() => {});
  }, [open?.name]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (appKey(e, actions)) e.preventDefault();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [actions]);

  // Over a project the notices lie in the project window's notice area, below what it shows, so one that arrives
  // after the first board takes no room above the board; the start screen (or a project view that failed) has them
  // on top.
  const [noticeHost, setNoticeHost] = useState<HTMLElement | null>(null);
  const notices = (
    <>
      {banner}
      <Notices
        hasCard={(id) => Boolean(w.board?.tasks.some((c) => c.id === id))}
        openCard={(id) => void selectCard(id)}
        extra={(n) =>
          n.unmerged?.length ? (
            <DropBranch key={n.id} notice={n} />
          ) : n.action ? (
            <NoticeAsk key={n.id} notice={n} project={w.openId} board={w.board} />
          ) : null
        }
      />
    </>
  );

  return (
    <div className="frame" data-testid="app">
      {w.started && open ? <TabBar actions={actions} /> : null}
      {noticeHost && w.started && open ? createPortal(notices, noticeHost) : notices}
      <main className="board-slot">
        {!w.started ? null : open ? (
          <ViewGuard key={open.id} what={`the project ${String(open.name)}`}>
            <BoardSlot project={open} board={w.board} selected={w.selected} onSelect={(id) => void selectCard(id)} noticeHost={setNoticeHost} />
          </ViewGuard>
        ) : (
          <StartScreen browse={browse} />
        )}
      </main>
      <Toasts rows={(t) => (isHeldFolders(t.rows) ? <HeldFolders t={t} /> : <GrantControls rows={t.rows} />)} />
      <LegalSlot openUrl={openUrl} />
      <SettingsSlot />
    </div>
  );
}
