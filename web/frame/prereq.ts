/// The prerequisite notice's state: the issues of the last full check, whether a check runs, and when checks run (at
/// boot, on focus while issues show, from "Check again" with the login shell asked again).
import { checkPrerequisites } from '../agents/services';
import { checkFailed, type Issue } from '../base/prereq';
import { host } from '../base/host';
import { onWindowFocus } from '../shell';
import { store } from '../base/store';
import { errorText, notice } from '../ui/notices';

export const CHECK_AGAIN = 'Check again';
export const CHECKING = 'Checking';
export const COPY = 'Copy';
export const COPIED = 'Copied';
/** A focus this soon after the last check ended starts none: focus comes back often (dialogs, the panel). */
export const FOCUS_QUIET_MS = 500;

interface PrereqState {
  issues: Issue[];
  checking: boolean;
}

export const prereqState = store<PrereqState>({ issues: [], checking: false });
let lastEnded = -Infinity;

/** Runs the full check unless one runs; a failure keeps the shown issues and says why. */
export async function runCheck(readopt: boolean): Promise<void> {
  if (prereqState.get().checking) return;
  prereqState.set((s) => ({ ...s, checking: true }));
  try {
    const issues = await checkPrerequisites(null, { readopt });
    prereqState.set({ issues, checking: false });
  } catch (e) {
    prereqState.set((s) => ({ ...s, checking: false }));
    notice(checkFailed(errorText(e)));
  } finally {
    lastEnded = host().now();
  }
}

/** The window gained focus: check again while issues show, unless one runs or the last ended just now. */
export function onFocus(): void {
  const s = prereqState.get();
  if (s.issues.length === 0 || s.checking || host().now() - lastEnded < FOCUS_QUIET_MS) return;
  void runCheck(false);
}

/** The boot's check, and the focus rule from then on; answers the unsubscriber. */
export function startPrereqCheck(): () => void {
  void runCheck(false);
  return onWindowFocus(() => onFocus());
}

/** Back to no issues and no check (tests). */
export function resetPrereqNotice(): void {
  prereqState.set({ issues: [], checking: false });
  lastEnded = -Infinity;
}
