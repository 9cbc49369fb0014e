// The main page's boot: the state root, a demo take when one runs, then the frame and the card engine.
import { createRoot, type Root } from 'react-dom/client';
import { host } from '../base/host';
import { resolveHome } from '../base/paths';
import { setFolderDialog } from '../board/projects';
import { startEngine } from '../board/start';
import { chooseFiles, links, openUrl, panelClose, panelOpen, registerShortcut, setTitle, setWebviewZoom, unregisterShortcut, windowShow } from '../shell';
import { BootScreen } from './BootScreen';
import { followTray, loadFrame, setFrameIo } from './frame';
import { hostPanel } from './panelHost';
import { Frame, type FrameActions } from './AppFrame';
import { errorText } from './notices';

export const ROOT_FAILED = (e: string) => `Could not find the state root: ${e}`;

/** Start-up work other parts add (agent scripts, the hook script, the prerequisite check); each reports its own. */
const startupWork: (() => Promise<void>)[] = [];
export const onStartup = (work: () => Promise<void>) => startupWork.push(work);

/** What the page answers for the frame's presses; parts built later fill it. */
export const frameActions: FrameActions = {};

async function chooseFolder(title: string): Promise<string | null> {
  const chosen = await chooseFiles({ directory: true, multiple: false, title });
  return Array.isArray(chosen) ? (chosen[0] ?? null) : chosen;
}

export async function boot(root: Root): Promise<void> {
  try {
    await resolveHome();
  } catch (e) {
    // Rendering nothing would leave the person with a blank window: say why instead.
    root.render(<BootScreen what="Morvex could not start." error={ROOT_FAILED(errorText(e))} />);
    return;
  }
  try {
    const take = await host().invoke<unknown>('demo_take');
    if (take) {
      // The demo player joins here once it is built; the app starts without it.
    }
  } catch {
    // No demo take.
  }
  setFolderDialog(chooseFolder);
  setFrameIo({ applyZoom: setWebviewZoom, openUrl, supportAddress: links.supportAddress });
  root.render(<Frame actions={frameActions} browse={chooseFolder} openUrl={openUrl} setTitle={setTitle} />);
  for (const work of startupWork) void work().catch(() => {});
  void followTray();
  void loadFrame().then(() =>
    hostPanel({
      panelOpen,
      panelClose,
      windowShow,
      register: (combination, onPress) => registerShortcut(combination, (e) => e.state === 'Pressed' && onPress()),
      unregister: unregisterShortcut,
    }),
  );
  await startEngine();
}

export function mount(): void {
  const root = createRoot(document.getElementById('root')!);
  root.render(<BootScreen what="Starting…" />);
  void boot(root);
}
