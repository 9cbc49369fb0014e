// The main page's boot: the state root, a demo take when one runs, then the frame, its flows (tray, quit, updates,
// the panel) and the card engine.
import { flushSync } from 'react-dom';
import { createRoot, type Root } from 'react-dom/client';
import { host } from '../base/host';
import { setTakeBoard } from '../base/take';
import { bindTakeBoard } from '../engine/takeBoard';
import type { TakeRecord } from '../demo/take';
import { resolveHome } from '../base/paths';
import { deleteProject, saveEditedProject, folderDialogService, projectHookService } from './projects';
import { drawn, readAtStart, startEngine, startLive } from './start';
import { shareSettings } from '../base/settings';
import { afterEngine, engineNow, loadEngine } from './engineLoad';
import { followAgents } from './agents';
import {
  Channel,
  chooseFiles,
  links,
  openUrl,
  panelClose,
  panelOpen,
  registerShortcut,
  setTitle,
  setWebviewZoom,
  onWindowFocus,
  unregisterShortcut,
  windowShow,
} from '../shell';
import { Frame as AppFrame, type FrameActions } from './AppFrame';
import { BootScreen } from './BootScreen';
import { frame, loadFrame, openLegal, refreshSwitches, rememberPanelSize, sendFeedback, frameIoService, showUpdateCheck } from './frame';
import { errorText, notice } from '../ui/notices';
import { hostPanel, panelService } from '../panel/panelHost';
import { answerProject, answerQueued } from '../proposals/questions';
import { QuitFlow } from './quit';
import { listenTray } from './tray';
import { UpdateFlow } from './update';
import { UpdateNotice } from './UpdateNotice';
import { installAgentFiles } from '../agents/services';
import { startPrereqCheck } from './prereq';
import { PrereqNotice } from './PrereqNotice';
import { preloadLazy } from '../ui/lazy';
import { closeSettings, openSettings, settingsIoService } from '../settings/settings';
import { openProject } from '../board/board';
import { askNewChat } from '../board/reference';
import { toggleDock } from '../assistant/dockControls';
import { firstBoardIn } from '../board/windowState';

const ROOT_FAILED = (e: string) => `Could not find the state root: ${e}`;
const AGENT_FILES_FAILED = (e: string) => `Could not install the agent scripts: ${e}`;

/** What the page answers for the frame's presses; parts built later fill it. */
const frameActions: FrameActions = {
  newChat: () => {
    const open = openProject();
    if (open) askNewChat(open);
  },
  toggleDock: () => {
    const open = openProject();
    if (open) void toggleDock(open).catch((e: unknown) => notice(errorText(e)));
  },
};

/**
 * How long the frame's first drawing waits for the first board before it is drawn without it: drawn while the start's
 * reads were still out, it was laid out and painted between them, and again with the board.
 */
const FRAME_WAIT_MS = 2000;

async function chooseFolder(title: string): Promise<string | null> {
  const chosen = await chooseFiles({ directory: true, multiple: false, title });
  return Array.isArray(chosen) ? (chosen[0] ?? null) : chosen;
}

/** The flows of the main window that run beside the frame: quitting and updates. */
function startFlows(): { quit: QuitFlow; update: UpdateFlow } {
  const update = new UpdateFlow({
    channel: (onMessage) => new Channel(onMessage),
    notice: (text) => notice(text),
    toast: (title, text) => notice(text, title),
    answerQueued,
    restart: () => host().invoke('plugin:process|restart'),
  });
  // Chats exist only once the engine is in.
  const quit = new QuitFlow({ notice: (text) => notice(text), onQuit: () => engineNow()?.stopChats() });
  window.addEventListener('keydown', (e) => void quit.onKey(e));
  window.addEventListener('unload', () => {
    quit.stop();
    update.stop();
    engineNow()?.dropAll();
  });
  update.subscribe((s) => showUpdateCheck(s.menu === 'checking' ? 'checking' : s.menu === 'current' ? 'current' : 'idle'));
  return { quit, update };
}

async function boot(root: Root): Promise<void> {
  try {
    await resolveHome();
  } catch (e) {
    // Rendering nothing would leave the person with a blank window: say why instead.
    root.render(<BootScreen what="Morvex could not start." error={ROOT_FAILED(errorText(e))} />);
    return;
  }
  // The first board's files are read while the rest of start-up runs; everything asking for the settings until that
  // board shows shares one read.
  shareSettings(true);
  void readAtStart().catch(() => {});
  try {
    const take = await host().invoke<TakeRecord | null>('demo_take');
    if (take) {
      bindTakeBoard();
      // Only a take loads the player: every other start fetches nothing of it.
      const { begin } = await import('../demo/take');
      await begin(take).catch((e: unknown) => {
        setTakeBoard(null);
        throw e;
      });
    }
  } catch {
    // A take that cannot be read or checked is not shown: the board starts without it.
  }
  const { quit, update } = startFlows();
  folderDialogService.bind({ choose: chooseFolder });
  projectHookService.bind({ answerQueued: answerProject, releaseChats: async (p) => engineNow()?.releaseChats(p), closeSheet: closeSettings });
  settingsIoService.bind({ save: saveEditedProject, remove: deleteProject, chooseFolder });
  frameActions.openSheet = (p) => void openSettings(p.id);
  frameIoService.bind({
    applyZoom: setWebviewZoom,
    openUrl,
    supportAddress: links.supportAddress,
    checkUpdate: () => update.menuCheck(),
    afterLimit: async () => (await loadEngine()).limitChanged(),
  });
  // Drawn at once, as a store update draws: the card engine's load waits for the frames after it.
  void firstBoardIn(FRAME_WAIT_MS).then(() =>
    flushSync(() =>
      root.render(
        <AppFrame
          actions={frameActions}
          browse={chooseFolder}
          openUrl={openUrl}
          setTitle={setTitle}
          banner={
            <>
              <UpdateNotice flow={update} downloadPage={links.downloadPage} open={(url) => void openUrl(url).catch((e) => notice(errorText(e)))} />
              <PrereqNotice open={(url) => void openUrl(url).catch((e) => notice(errorText(e)))} />
            </>
          }
        />,
      ),
    ),
  );
  // What the first board does not need starts once it is drawn: these flows' calls and their answers went out and
  // came in between the board's reads, and the page handled them before it could draw. The prerequisite check (the
  // login shell's programs, another instance on the state root, git's identity) is among them: its notice comes just
  // after the board. So are the font faces the board's own text does not ask for. The agents' scripts come with the
  // card engine (loaded once the board is drawn), and no agent starts before it is in.
  afterEngine(() => void installAgentFiles('', '').catch((e) => notice(AGENT_FILES_FAILED(errorText(e)))));
  const boardDrawn = firstBoardIn(FRAME_WAIT_MS).then(drawn);
  void boardDrawn.then(() => {
    startPrereqCheck();
    loadFaces();
    void quit.start();
    void listenTray({
      notice: (text) => notice(text),
      checkUpdate: () => update.trayCheck(),
      openLegal: (page) => openLegal(page),
      openFeedback: sendFeedback,
      shortcutChanged: () => void refreshSwitches(),
      notifyChanged: () => void refreshSwitches(),
    });
    void update.boot();
    panelService.bind({ settings: frame, rememberSize: rememberPanelSize });
    void loadFrame().then(() =>
      hostPanel({
        panelOpen,
        panelClose,
        windowShow,
        register: (combination, onPress) => registerShortcut(combination, (e) => e.state === 'Pressed' && onPress()),
        unregister: unregisterShortcut,
      }),
    );
  });
  await startLive({ onFocus: onWindowFocus }, boardDrawn);
  void followAgents().catch(() => {});
  await startEngine();
  preloadLazy();
}

/**
 * Starts loading every face the style sheet declares, so views drawn later find them in. Not before the page has
 * loaded: asked for before the load event, the faces would hold that event back.
 */
function loadFaces(): void {
  const load = () => document.fonts.forEach((face) => void face.load().catch(() => {}));
  if (document.readyState === 'complete') load();
  else window.addEventListener('load', load, { once: true });
}

export function mount(): void {
  const root = createRoot(document.getElementById('root')!);
  root.render(<BootScreen what="Starting…" />);
  void boot(root);
}
