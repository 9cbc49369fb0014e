// The assistant dock along the bottom of the project window: its bar opens and closes it, its top edge resizes it, and
// it shows the project assistant's chat or one of the project's shell tabs.
import { useEffect, useReducer, useRef, useState } from 'react';
import { notify } from '../../ui/notices';
import { useStore } from '../../ui/useStore';
import { shellTabs, closeShellTab, openShellTab, refreshShells, shellsAsked } from '../../sessions/shells';
import { onShellsClosed } from '../../sessions/sessions';
import { cardWorkFolder } from '../../base/paths';
import { ChoicePicker } from '../../ui/ChoicePicker';
import { isMac, shortcutDisplay } from '../../ui/shortcut';
import { TerminalPane } from '../../sessions/view/TerminalPane';
import { useHome } from '../../ui/useHome';
import { homeShort } from '../../agents/transcript/text';
import { assistantTabs, updateBoard, withTab, type Board } from '../../board/board';
import { newChatAsks } from '../../board/reference';
import type { ProjectRecord } from '../../project/project';
import { agentList } from '../../agents/registry';
import { lastReply, replyPreview } from '../../agents/transcript/fold';
import { AgentModelPicker } from '../../ui/AgentModelPicker';
import { logCounts, openProposals } from '../../proposals/assistantLog';
import { proposalChanges } from '../../proposals/proposals';
import { activeTab, assistantAgentOf, existing, setActiveTab, subscribe, conversationOf } from '../conversations';
import { chooseAssistant, clearChat, closeChat, newChat, newConversation, renameChat, setAuto } from '../chats';
import { ChatList } from './ChatList';
import {
  isDockKey,
  NO_REPO,
  NO_REPO_SHELL,
  closeShellFailed,
  listShellsFailed,
  openShellFailed,
  shellTabName,
  AUTO_OFF_TITLE,
  AUTO_ON_TITLE,
  chatRow,
  chatsHead,
  dockTab,
  openDock,
  PICKER_TITLE,
  showDockTab,
  storeDockHeight,
  syncingText,
  type ChatRow,
  REMOTE_TITLE,
  remoteControls,
  remoteRuns,
  remoteShown,
} from '../dock';
import { RemotePairing } from './RemotePairing';
import { DOCK_ROOM, dockHeightFor, dockHeightOf } from '../../board/layout';
import { dockShownOpen, fullDock, fullSize } from '../../board/pane';
import { AssistantChat } from './AssistantChat';
import { errorMessage } from '../../base/errors';

const ASSISTANT = 'Assistant';
const DOCK_RESIZE_TITLE = 'Drag to resize';

const MINUTE = 60000;
/** Projects the dock showed in this run. */
const shownProjects = new Set<string>();

/** The chat rows of the project's tabs, from the records, the conversations and the open proposals. */
function rowsOf(project: string, board: Board): ChatRow[] {
  const open = openProposals(project);
  return assistantTabs(board).map((t) => {
    const c = existing(project, t.id);
    const reply = c?.state === 'working' ? lastReply(c.entries) : null;
    return chatRow(t, c ? { state: c.state, reply: reply ? replyPreview(reply) : null } : null, open);
  });
}

/** The state the head shows: the tab's proposal state, else the conversation's. */
function stateOf(project: string, rows: ChatRow[], active: string): string {
  return rows.find((r) => r.id === active)?.state === 'waiting' ? 'waiting' : conversationOf(project, active).state;
}

function ChatState({ state }: { state: string }) {
  return (
    <span className={`assistant-state ${state}`}>
      <span className="chat-dot" aria-hidden="true" /> {state}
    </span>
  );
}

function AutoSwitch({ project, board }: { project: string; board: Board }) {
  const auto = (board.assistant as { auto?: unknown } | undefined)?.auto === true;
  return (
    <label className="assistant-auto" title={auto ? AUTO_ON_TITLE : AUTO_OFF_TITLE}>
      <input
        type="checkbox"
        checked={auto}
        onChange={(e) => void setAuto(project, e.target.checked).catch((err: unknown) => notify(errorMessage(err)))}
      />{' '}
      Auto
    </label>
  );
}

/** The assistant's head: counts, the active chat's state, auto, the agent chooser, Clear and the sync line. */
function AssistantHead({ record, board, rows, active }: { record: ProjectRecord; board: Board; rows: ChatRow[]; active: string }) {
  const project = record.id;
  const c = conversationOf(project, active);
  const state = stateOf(project, rows, active);
  const empty = c.entries.length === 0 && c.intro === null;
  const consumed = Number((board.assistant as { consumedEvents?: unknown } | undefined)?.consumedEvents ?? 0) || 0;
  const behind = (useStore(logCounts).get(project) ?? consumed) - consumed;
  const model = typeof record.assistantModel === 'string' ? record.assistantModel : '';
  const fail = (e: unknown) => notify(errorMessage(e));
  const remoteOn = remoteRuns(useStore(remoteShown), project);
  return (
    <div className="assistant-head">
      <span className="assistant-head-title">Project assistant</span>
      <span className="assistant-head-count">{chatsHead(rows)}</span>
      <ChatState state={state} />
      {syncingText(behind) ? <span className="assistant-sync">{syncingText(behind)}</span> : null}
      <span className="assistant-head-tools">
        <AutoSwitch project={project} board={board} />
        <AgentModelPicker
          className="assistant-agent"
          agents={agentList()}
          need="assistant"
          agent={assistantAgentOf(project)}
          model={model}
          title={PICKER_TITLE}
          onPick={(agent, m) => void chooseAssistant(project, agent, m).catch(fail)}
        />
        <button type="button" className="assistant-clear" disabled={empty} onClick={() => void clearChat(project, active).catch(fail)}>
          Clear
        </button>
        <button
          type="button"
          className="assistant-remote"
          title={REMOTE_TITLE}
          onClick={() => (remoteOn ? remoteControls().stop() : void remoteControls().start(project).catch(fail))}
        >
          {remoteOn ? 'Stop remote' : 'Remote'}
        </button>
      </span>
    </div>
  );
}

export function AssistantDock({
  project: record,
  board,
  onOpenCard,
}: {
  project: ProjectRecord;
  board: Board | null;
  onOpenCard(card: string): void;
}) {
  const project = record.id;
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  useEffect(() => subscribe(project, redraw), [project]);
  useStore(proposalChanges);
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const t = setInterval(() => setNow(Date.now()), MINUTE);
    return () => clearInterval(t);
  }, []);
  const asks = useStore(newChatAsks);
  const seenAsk = useRef(asks?.n ?? 0);
  useEffect(() => {
    if (!asks || asks.n === seenAsk.current) return;
    seenAsk.current = asks.n;
    if (asks.project !== project || !board) return;
    showDockTab(project, 'assistant');
    void newChat(project, board).catch((e: unknown) => notify(errorMessage(e)));
  }, [asks, project, board]);
  useStore(fullSize);
  useStore(fullDock);
  const mode = typeof board?.mode === 'string' ? board.mode : undefined;
  const open = dockShownOpen(project, mode, board?.dockOpen);
  const tabs = useStore(shellTabs).get(project) ?? [];
  const [shellProblem, setShellProblem] = useState<string | null>(null);
  const picked = useStore(dockTab).get(project) ?? 'assistant';
  const shown = picked !== 'assistant' && tabs.some((s) => s.tab === picked) ? picked : 'assistant';
  const [height, setHeight] = useState<number | null>(null);
  const dragging = useRef<number | null>(null);
  const ref = useRef<HTMLDivElement>(null);
  const home = useHome();
  const remote = useStore(remoteShown);

  useEffect(() => {
    if (!open) return;
    const first = !shownProjects.has(project);
    shownProjects.add(project);
    void refreshShells(project)
      .then(
        (list) => {
          setShellProblem(null);
          const repo = record.repos[0];
          // Tab 1 in the first repo the first time a project is shown, unless a shell was already asked for.
          if (first && list.length === 0 && !shellsAsked(project) && repo) return openShellTab(project, repo.path);
        },
        (e: unknown) => setShellProblem(listShellsFailed(errorMessage(e))),
      )
      .catch((e: unknown) => setShellProblem(openShellFailed(errorMessage(e))));
  }, [open, project]);

  // Shells closed with a removed worktree take their tabs with them.
  useEffect(
    () =>
      onShellsClosed((p) => {
        if (p === project) void refreshShells(project).catch((e: unknown) => setShellProblem(listShellsFailed(errorMessage(e))));
      }),
    [project],
  );

  const active = activeTab(project);
  const rows = board ? rowsOf(project, board) : [];
  const activeRecord = board ? assistantTabs(board).find((t) => t.id === active) : undefined;
  useEffect(() => {
    if (!open || activeRecord?.unread !== true) return;
    void updateBoard(project, (b) =>
      withTab(b, active, (t) => {
        const { unread: _seen, ...rest } = t;
        return rest as typeof t;
      }),
    ).catch(() => {});
  }, [open, active, activeRecord?.unread, project]);
  const fail = (e: unknown) => notify(errorMessage(e));
  const newShell = (folder: string) =>
    void openShellTab(project, folder).then(
      (tab) => {
        setShellProblem(null);
        showDockTab(project, tab);
        if (!open) toggle();
      },
      (e: unknown) => setShellProblem(openShellFailed(errorMessage(e))),
    );

  const shownFolder = tabs.find((s) => s.tab === shown)?.folder ?? '';
  const toggle = () =>
    void openDock(project, !open).catch((e: unknown) => notify(`Could not ${open ? 'close' : 'open'} the dock: ${errorMessage(e)}`));
  const drawn = height ?? dockHeightOf(board);

  return (
    <section
      className={`assistant-dock${open ? ' open' : ''}`}
      ref={ref}
      data-project={project}
      style={open ? { height: drawn, maxHeight: `calc(100% - ${DOCK_ROOM}px)` } : undefined}
    >
      {open ? (
        <div
          className="assistant-dock-handle"
          title={DOCK_RESIZE_TITLE}
          onMouseDown={(e) => e.preventDefault()}
          onPointerDown={(e) => {
            if (e.button !== 0) return;
            // No text selection starts under a drag (the mouse press above stops it too).
            e.preventDefault();
            e.currentTarget.setPointerCapture(e.pointerId);
            dragging.current = ref.current!.getBoundingClientRect().height;
            setHeight(dragging.current);
          }}
          onPointerMove={(e) => {
            // A ref, not the state: the first moves can come before the press has been drawn.
            if (dragging.current === null) return;
            const dock = ref.current!.getBoundingClientRect();
            const holder = ref.current!.parentElement!;
            // The notices lie between the view and the dock: the view's room is kept above them.
            const notices = holder.querySelector(':scope > .project-notices')?.getBoundingClientRect().height ?? 0;
            dragging.current = dockHeightFor(dock.bottom - e.clientY, dock.bottom - holder.getBoundingClientRect().top - notices);
            setHeight(dragging.current);
          }}
          onPointerUp={() => {
            const h = dragging.current;
            dragging.current = null;
            if (h === null) return;
            setHeight(null);
            void storeDockHeight(project, h).catch((e: unknown) => notify(`Could not store the dock's height: ${errorMessage(e)}`));
          }}
        />
      ) : null}
      <div className="assistant-dock-bar">
        <div className="assistant-dock-tabs" role="tablist">
          <button
            type="button"
            role="tab"
            aria-selected={open && shown === 'assistant'}
            onClick={() => (showDockTab(project, 'assistant'), !open && toggle())}
          >
            {ASSISTANT}
          </button>
          {tabs.map((s) => (
            <span key={s.tab} className="assistant-dock-shell">
              <button
                type="button"
                role="tab"
                aria-selected={open && shown === s.tab}
                title={s.folder}
                onClick={() => (showDockTab(project, s.tab), !open && toggle())}
              >
                {board ? shellTabName(s.folder, board.tasks, (card) => cardWorkFolder(project, card), record) : `Shell ${s.tab}`}
              </button>
              <button
                type="button"
                className="assistant-dock-close"
                title={`Close shell ${s.tab}`}
                aria-label={`Close shell ${s.tab}`}
                onClick={() => {
                  const at = tabs.findIndex((t) => t.tab === s.tab);
                  const next = tabs[at + 1] ?? tabs[at - 1];
                  void closeShellTab(project, s.tab).then(
                    () => shown === s.tab && showDockTab(project, next ? next.tab : 'assistant'),
                    (e: unknown) => setShellProblem(closeShellFailed(errorMessage(e))),
                  );
                }}
              >
                ×
              </button>
            </span>
          ))}
        </div>
        {record.repos.length > 1 ? (
          <ChoicePicker
            className="dock-new-shell"
            value=""
            face="New shell"
            label="New shell in a repo"
            choices={record.repos.map((r) => ({ value: r.name, label: r.name }))}
            onPick={(name) => newShell(record.repos.find((r) => r.name === name)!.path)}
          />
        ) : record.repos.length === 1 ? (
          <button type="button" className="dock-new-shell" onClick={() => newShell(record.repos[0]!.path)}>
            New shell in {record.repos[0]!.name}
          </button>
        ) : (
          <span className="dock-no-repo">{NO_REPO_SHELL}</span>
        )}
        {shellProblem ? <span className="dock-problem">{shellProblem}</span> : null}
        <button type="button" className="assistant-dock-key" title={open ? 'Collapse the assistant' : 'Open the assistant'} onClick={toggle}>
          {shortcutDisplay('CommandOrControl+J')}
        </button>
        <button
          type="button"
          className="assistant-dock-toggle"
          title={open ? 'Close the dock' : 'Open the dock'}
          aria-expanded={open}
          onClick={toggle}
        >
          {open ? '▾' : '▴'}
        </button>
      </div>
      {!open && board ? (
        <div className="assistant-dock-body collapsed">
          <AssistantChat
            project={record}
            board={board}
            onOpenCard={onOpenCard}
            collapsed
            tools={
              <>
                <ChatState state={stateOf(project, rows, active)} />
                <AutoSwitch project={project} board={board} />
              </>
            }
          />
        </div>
      ) : null}
      {open ? (
        <div className="assistant-dock-body">
          {shown === 'assistant' && board ? (
            <>
              <AssistantHead record={record} board={board} rows={rows} active={active} />
              {remote?.projectId === project ? <RemotePairing shown={remote} /> : null}
              <div className="assistant-main">
                <ChatList
                  rows={rows}
                  active={active}
                  now={now}
                  onNew={() => void newConversation(project).catch(fail)}
                  onPick={(tab) => setActiveTab(project, tab)}
                  onClose={(tab) => void closeChat(project, tab).catch(fail)}
                  onRename={(tab, name) => void renameChat(project, tab, name).catch(fail)}
                />
                <AssistantChat project={record} board={board} onOpenCard={onOpenCard} />
              </div>
            </>
          ) : shown === 'assistant' ? null : (
            <div className="terminal-area">
              <div className="terminal-bar">
                <span className="terminal-where">{shownFolder ? homeShort(shownFolder, home) : NO_REPO}</span>
                <span className="terminal-session">tmux · morvex-shell</span>
              </div>
              <TerminalPane
                key={`${project}/${shown}`}
                id={`${project}-shell-${shown}`}
                shell={{ project, tab: shown }}
                passes={(k) => isDockKey(k, isMac())}
              />
            </div>
          )}
        </div>
      ) : null}
    </section>
  );
}
