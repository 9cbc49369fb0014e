/// Starts the frame's flows when the main window's page loads: the tray menu's marks and items, the
/// quit flow and the update checks.
import { host } from '../base/host';
import { resolveHome } from '../base/paths';
import { answerQueued } from './questions';
import { notice } from './notices';
import { QuitFlow } from './quit';
import { listenTray, syncMenus } from './tray';
import { UpdateFlow, type Progress } from './update';

export const LEGAL_NOT_BUILT = 'This build cannot show the legal information yet.';
export const FEEDBACK_NOT_BUILT = 'This build cannot open a feedback draft yet.';

/** The flows of the main window, started once. */
export interface Frame {
  quit: QuitFlow;
  update: UpdateFlow;
}

export function startFrame(channel: (onMessage: (m: Progress) => void) => unknown): Frame {
  const update = new UpdateFlow({
    channel,
    notice: (text) => notice(text),
    toast: (title, text) => notice(text, title),
    answerQueued,
    restart: () => host().invoke('plugin:process|restart'),
  });
  const quit = new QuitFlow({ notice: (text) => notice(text) });
  // Settings, boards and logs are found under the state root: learn it first.
  void resolveHome()
    .then(() => startFlows(quit, update))
    .catch((e) => notice(String(e)));
  if (typeof window !== 'undefined') {
    window.addEventListener('keydown', (e) => void quit.onKey(e));
    window.addEventListener('unload', () => {
      quit.stop();
      update.stop();
    });
  }
  return { quit, update };
}

async function startFlows(quit: QuitFlow, update: UpdateFlow): Promise<void> {
  void quit.start();
  void syncMenus((text) => notice(text));
  void listenTray({
    notice: (text) => notice(text),
    checkUpdate: () => update.trayCheck(),
    openLegal: () => notice(LEGAL_NOT_BUILT),
    openFeedback: async () => {
      throw FEEDBACK_NOT_BUILT;
    },
  });
  void update.boot();
}
