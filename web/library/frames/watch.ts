/// Tells the shell which page or tile a frame is about to show. A frame runs in this page's own web process: one
/// that never yields stops the whole window, and the shell's watchdog, which then restarts the page, names it.
import { host } from '../../base/host';

/** The shell command that records the frame last mounted. */
export const FRAME_MOUNTED = 'frame_mounted';

/** Records the frame about to show; never fails (a host without a watchdog has nothing to record). */
export function frameMounted(what: 'page' | 'tile', title: string): void {
  try {
    void host()
      .invoke(FRAME_MOUNTED, { what, title })
      .catch(() => {});
  } catch {
    // no host bound (a view drawn on its own)
  }
}
