/// What the kept-script panel and the "Keep as script" block show: the panel's state line, the age of a change, the
/// line diff from the approved text, and the run-in choices. The views in view/ draw these.
import type { ActionRecord, ProjectRecord } from '../project/project';
import type { KeptRecord } from './keptScripts';

const NO_SCRIPT = 'no script yet';
const NO_SCRIPT_HINT = 'The next run is a turn, and it writes one.';
const THROWN_AWAY = 'thrown away';
const THROWN_AWAY_HINT = 'The prompt changed. The next run is a turn, and it writes a new script.';
export const KEEP_LABEL = 'Keep as script';
export const KEEP_TITLE = 'Later runs execute an approved script, no turn.';
export const WAIT_LABEL = 'Wait for exit';
export const LEAVE_LABEL = 'Leave window running';
export const FIX_NOTE = 'A failed script gets one fix turn. A window gets none.';
const FIRST_REPO = 'first repo';
export const NOTES_HINT = 'kept between runs · never a secret';
export const NOTES_PLACEHOLDER = 'None yet. A run saves facts here, such as user ids, and the next run starts with them.';

/**
 * The panel's state word and hint; `promptHash` is the hash of the prompt being edited, `fileHash` that of the script
 * file on disk, `copyHash` that of the app's copy that runs. The script shows as approved only when the file shown is
 * the copy that runs: a file rewritten after approval, or an approval with no copy (made before copies were kept),
 * waits for an approval of the text shown.
 */
export function panelState(
  r: KeptRecord | null,
  promptHash: string,
  fileHash: string,
  copyHash: string,
): { state: string; hint: string | null; approved: boolean; regenerating: boolean } {
  if (!r) return { state: NO_SCRIPT, hint: NO_SCRIPT_HINT, approved: false, regenerating: false };
  if (r.prompt !== promptHash) return { state: THROWN_AWAY, hint: THROWN_AWAY_HINT, approved: false, regenerating: false };
  const approved = r.approved === r.hash && r.approved === fileHash && r.approved === copyHash;
  const regenerating = r.regenerate === true;
  return { state: approved ? 'approved' : regenerating ? 'regenerating' : 'waits for approval', hint: null, approved, regenerating };
}

/** "changed <age>": seconds under a minute, minutes under an hour, hours under a day, else days. */
export function changedText(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  const age = s < 60 ? `${s}s` : s < 3600 ? `${Math.floor(s / 60)}m` : s < 86400 ? `${Math.floor(s / 3600)}h` : `${Math.floor(s / 86400)}d`;
  return `changed ${age} ago`;
}

/** A line diff from `from` to `to` by longest common subsequence; a tie takes the removal first. */
export function lineDiff(from: string, to: string): string[] {
  const a = from.replace(/\n$/, '').split('\n');
  const b = to.replace(/\n$/, '').split('\n');
  const L: number[][] = Array.from({ length: a.length + 1 }, () => new Array<number>(b.length + 1).fill(0));
  for (let i = a.length - 1; i >= 0; i--)
    for (let j = b.length - 1; j >= 0; j--) L[i]![j] = a[i] === b[j] ? L[i + 1]![j + 1]! + 1 : Math.max(L[i + 1]![j]!, L[i]![j + 1]!);
  const out: string[] = [];
  let i = 0;
  let j = 0;
  while (i < a.length && j < b.length) {
    if (a[i] === b[j]) {
      out.push(`  ${a[i]}`);
      i++;
      j++;
    } else if (L[i + 1]![j]! >= L[i]![j + 1]!) out.push(`- ${a[i++]}`);
    else out.push(`+ ${b[j++]}`);
  }
  while (i < a.length) out.push(`- ${a[i++]}`);
  while (j < b.length) out.push(`+ ${b[j++]}`);
  return out;
}

/** The panel's text: the diff from the approved text when not approved and one exists, else the current text. */
export function panelText(current: string, approvedText: string, approved: boolean): string[] {
  return !approved && approvedText ? lineDiff(approvedText, current) : current.replace(/\n$/, '').split('\n');
}

/** "Run in" choices: "first repo" (no `repo`), the writable repos, and the current repo when it is read only. */
export function runInChoices(p: Pick<ProjectRecord, 'repos'>, current: string | undefined): { value: string; label: string }[] {
  const writable = p.repos.filter((r) => !r.readOnly).map((r) => r.name);
  const extra = current && !writable.includes(current) && p.repos.some((r) => r.name === current) ? [current] : [];
  return [{ value: '', label: FIRST_REPO }, ...[...writable, ...extra].map((r) => ({ value: r, label: r }))];
}

/** Whether the "Keep as script" block shows: unless the prompt runs in the project worktree without a kept script. */
export const keepBlockShown = (a: ActionRecord) => !(a.needsWorktree === false && !a.keepScript);
