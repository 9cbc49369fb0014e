/// Kept scripts of prompt actions: the record on the board and the two files, the script a reply carries, the
/// instructions a turn gets, and the run that executes an approved script instead of a turn (with one fix turn).
import { host } from '../base/host';
import { actionSlug } from '../base/names';
import { actionApprovedPath, actionScriptPath, approvedCopyPath } from '../base/paths';
import { writeAtomic } from '../base/settings';
import { boardOf, setBoard, type Board, type RunRecord } from '../board/board';
import type { ActionRecord, ProjectRecord } from '../project/project';
import { runCommand } from './command';
import type { RunContext } from './context';
import { paramsOf } from './params';
import { runPrompt, type TurnResult } from './prompt';
import type { Reporter } from './rows';

// ---- Texts ----

const PROMPT_CHANGED = 'The prompt changed, so the kept script was thrown away.';
const NO_SCRIPT_YET = 'No script yet. This run is a turn, and it writes one.';
const KEPT_NONE = 'The turn kept no script. The next run asks again.';
const KEPT_RUNS = 'Kept the script. It runs from the next press.';
const KEPT_WAITS = 'Kept the script. It waits for approval.';
const WAITING_TURN = 'The script waits for approval, so this run is a turn.';
const RUNNING = 'Running the kept script.';
const FIX_STARTS = 'The script failed. A fix turn starts.';
const FIX_WAITS = 'The fixed script waits for approval. The fix turn did the work.';
const RUNNING_FIXED = 'Running the fixed script.';
const FIX_LEFT = 'The fix turn left the script as it was. Running it once more.';
/** Said when the app's copy of the approved script is missing or is not the text that was approved. */
const CHANGED_ON_DISK = 'The kept script on disk is not the one that was approved, so this run is a turn.';

// ---- The record ----

/** One action's kept-script record in the board's "keptScripts". */
export interface KeptRecord {
  hash: string;
  approved?: string;
  changedAt: number;
  prompt: string;
  regenerate?: true;
}

const HEX64 = /^[0-9a-f]{64}$/;

/** The stored record as read: one whose hashes are not 64 hex digits reads as none. */
export function readRecord(raw: unknown): KeptRecord | null {
  if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return null;
  const r = raw as Record<string, unknown>;
  if (typeof r.hash !== 'string' || !HEX64.test(r.hash) || typeof r.prompt !== 'string' || !HEX64.test(r.prompt)) return null;
  if (r.approved !== undefined && (typeof r.approved !== 'string' || !HEX64.test(r.approved))) return null;
  return {
    hash: r.hash,
    ...(typeof r.approved === 'string' ? { approved: r.approved } : {}),
    changedAt: typeof r.changedAt === 'number' ? r.changedAt : 0,
    prompt: r.prompt,
    ...(r.regenerate === true ? { regenerate: true as const } : {}),
  };
}

/** SHA-256 of the text's UTF-8 bytes, as 64 lower-case hex digits. */
export async function sha256(text: string): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text));
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
}

type KeptState = 'first' | 'stale' | 'script' | 'waiting';

/** The state of the kept script for an action whose prompt hashes to `promptHash`. */
export function keptState(r: KeptRecord | null, promptHash: string): KeptState {
  if (!r) return 'first';
  if (r.prompt !== promptHash) return 'stale';
  if (r.regenerate) return 'first';
  return r.approved === r.hash ? 'script' : 'waiting';
}

/** Whether the action's kept script runs in a window left running. */
export const keptWindow = (a: ActionRecord) => {
  const k = a.keepScript as { window?: unknown } | undefined;
  return Boolean(k && typeof k === 'object' && k.window === true);
};

const promptOf = (a: ActionRecord) => (typeof a.prompt === 'string' ? a.prompt : '');

/**
 * The keeper of one action of one project: its record, its two files, and the app's own copy of the approved text.
 * Agents can write the project folder, so what runs is that copy, written only by an approval from the text the
 * person saw (or a trusted save from the reply in memory), and hashed again before each run.
 */
export function keeper(project: string, action: string) {
  const slug = actionSlug(action);
  const readText = async (path: Promise<string>) => {
    const at = await path;
    return (await host().fileExists(at)) ? host().readText(at) : '';
  };
  const writeApproved = async (text: string) => {
    // The copy first: a record naming this approval never stands beside an older copy.
    await writeAtomic(await approvedCopyPath(project, slug), text);
    await writeAtomic(await actionApprovedPath(project, slug), text);
  };
  const self = {
    async read(): Promise<KeptRecord | null> {
      const all = (await boardOf(project)).keptScripts as Record<string, unknown> | undefined;
      return readRecord(all?.[action]);
    },
    async write(r: KeptRecord | null): Promise<void> {
      await setBoard(project, (b: Board) => {
        const all = { ...((b.keptScripts as Record<string, unknown> | undefined) ?? {}) };
        if (r) all[action] = r;
        else delete all[action];
        const next: Board = { ...b, keptScripts: all };
        if (!Object.keys(all).length) delete next.keptScripts;
        return next;
      });
    },
    text: () => readText(actionScriptPath(project, slug)),
    approvedText: () => readText(actionApprovedPath(project, slug)),
    /** The text of the app's copy of the approved script, or "" when there is none. */
    copyText: () => readText(approvedCopyPath(project, slug)),
    /** The app's copy when it holds the text that hashes to `approved`: its path and text; else null. */
    async approvedCopy(approved: string | undefined): Promise<{ path: string; text: string } | null> {
      if (!approved) return null;
      const path = await approvedCopyPath(project, slug);
      if (!(await host().fileExists(path))) return null;
      const text = await host().readText(path);
      return (await sha256(text)) === approved ? { path, text } : null;
    },
    async save(script: string, prompt: string, trusted: boolean): Promise<KeptRecord> {
      const before = await self.read();
      await writeAtomic(await actionScriptPath(project, slug), script);
      if (trusted) await writeApproved(script);
      const hash = await sha256(script);
      const approved = trusted ? hash : before?.approved;
      const r: KeptRecord = { hash, ...(approved ? { approved } : {}), changedAt: host().now(), prompt: await sha256(prompt) };
      await self.write(r);
      return r;
    },
    /**
     * Approves `shown`, the text the panel drew. A file that no longer holds it was rewritten while the person read:
     * nothing is approved (false), and the panel shows the file again. The copy that runs is written from `shown`,
     * never read back from the project folder.
     */
    async approve(shown: string): Promise<boolean> {
      const r = await self.read();
      if (!r) return false;
      if ((await self.text()) !== shown) return false;
      await writeApproved(shown);
      const hash = await sha256(shown);
      const { regenerate: _, ...rest } = r;
      await self.write({ ...rest, hash, approved: hash });
      return true;
    },
    async regenerate(): Promise<void> {
      const r = await self.read();
      if (r) await self.write({ ...r, regenerate: true });
    },
    async discard(): Promise<void> {
      for (const path of [actionScriptPath(project, slug), actionApprovedPath(project, slug), approvedCopyPath(project, slug)]) {
        const at = await path;
        if (await host().fileExists(at)) await host().removeFile(at);
      }
      await self.write(null);
    },
  };
  return self;
}

export type Keeper = ReturnType<typeof keeper>;

// ---- The script in a reply ----

const OPEN = '```morvex-script';

/** The last "```morvex-script" block of a reply, and the reply without such blocks (none when nothing is left). */
export function extractScript(reply: string): { script: string | null; reply: string | undefined } {
  const lines = reply.split('\n');
  const kept: string[] = [];
  let script: string | null = null;
  for (let i = 0; i < lines.length; i++) {
    if (!lines[i]!.startsWith(OPEN)) {
      kept.push(lines[i]!);
      continue;
    }
    const body: string[] = [];
    let j = i + 1;
    for (; j < lines.length && !lines[j]!.trimStart().startsWith('```'); j++) body.push(lines[j]!);
    script = `${body.join('\n').replace(/\s+$/, '')}\n`;
    i = j;
  }
  if (script === null) return { script: null, reply };
  const rest = kept.join('\n').trim();
  return { script, reply: rest || undefined };
}

// ---- Instructions ----

function scriptRules(a: ActionRecord): string[] {
  const names = paramsOf(a).map((x) => `$${x.name}`);
  return [
    'The script runs with sh in the directory you are in now, with nobody watching.',
    'It must not ask for input. It exits 0 on success and non-zero on failure.',
    'The variables a command action gets are set, such as $MORVEX_PORT and $MORVEX_SCRATCH.',
    ...(names.length ? [`Read each parameter from its shell variable: ${names.join(', ')}. Never write a value into the script.`] : []),
    'Put the whole script in one fenced block that opens with ```morvex-script.',
  ];
}

export const firstInstructions = (a: ActionRecord) =>
  [
    'This action keeps a script. Do what it asks.',
    'Then end your reply with a shell script that does the same work with no agent. Later runs execute the script instead of a turn.',
    ...scriptRules(a),
  ].join('\n');

export const fixInstructions = (a: ActionRecord, script: string, error: string) =>
  [
    'This action keeps a script, and the script just failed. Do what the action asks.',
    'Then end your reply with the whole fixed script. Leave the block out where the script needs no change.',
    ...scriptRules(a),
    'The script:',
    '```sh',
    script.replace(/\s+$/, ''),
    '```',
    'It failed with:',
    error,
  ].join('\n');

/** The command line that runs a script file: backslashes as "/", single quotes escaped for sh. */
export const scriptLine = (path: string) => `sh '${path.replaceAll('\\', '/').replaceAll("'", "'\\''")}'`;

// ---- The run ----

/** What a kept-script run gave: the run record with `via`, and on a fix `scriptError` and `fixed`. */
type KeptResult = RunRecord & { via: 'turn' | 'script' };

/** A turn's result with what its tool lines folded in on a card (a decision, a `fail`, a window). */
export type KeptTurn = TurnResult & RunRecord;

/** The two things a run needs from its caller, and a line for its record. */
export interface KeptOps {
  turn(extra: string[]): Promise<KeptTurn>;
  /** Runs the script file at `path`: the app's copy of the approved text, checked just before. */
  script(path: string): Promise<{ error?: string; stopped?: boolean; session?: string; window?: string; pane?: string }>;
  window: boolean;
  say(line: string): void;
}

const turnRecord = (t: KeptTurn): RunRecord => {
  const { reply, error, stopped, denied, kept, ...folded } = t;
  return {
    ...folded,
    ...(reply ? { reply } : {}),
    ...(error ? { error } : {}),
    ...(stopped ? { stopped: true } : {}),
    ...(denied?.length ? { denied } : {}),
    ...(kept ? { kept } : {}),
  };
};

/** Runs a kept-script action once: a turn that writes the script, the approved script, or the script with one fix. */
export async function keptRun(a: ActionRecord, k: Keeper, trusted: boolean, ops: KeptOps): Promise<KeptResult> {
  const prompt = promptOf(a);
  const promptHash = await sha256(prompt);
  let record = await k.read();
  let state = keptState(record, promptHash);
  if (state === 'stale') {
    await k.discard();
    ops.say(PROMPT_CHANGED);
    record = null;
    state = 'first';
  }
  if (state === 'first') {
    ops.say(NO_SCRIPT_YET);
    const t = await ops.turn([firstInstructions(a)]);
    const { script, reply } = extractScript(t.reply ?? '');
    const out: KeptResult = { ...turnRecord({ ...t, reply }), via: 'turn' };
    if (t.stopped || t.error) return out;
    if (script === null) {
      ops.say(KEPT_NONE);
      return out;
    }
    const saved = await k.save(script, prompt, trusted);
    ops.say(saved.approved === saved.hash ? KEPT_RUNS : KEPT_WAITS);
    return out;
  }
  if (state === 'waiting') {
    ops.say(WAITING_TURN);
    return { ...turnRecord(await ops.turn([])), via: 'turn' };
  }
  // Approval covers the bytes the person saw: the app's copy of them runs, never the project's file, which an agent
  // may rewrite at any time.
  const copy = await k.approvedCopy(record!.approved);
  if (!copy) {
    ops.say(CHANGED_ON_DISK);
    return { ...turnRecord(await ops.turn([])), via: 'turn' };
  }
  ops.say(RUNNING);
  const ran = await ops.script(copy.path);
  if (!ran.error || ran.stopped || ops.window) return { ...ran, via: 'script' };

  ops.say(FIX_STARTS);
  const t = await ops.turn([fixInstructions(a, copy.text, ran.error)]);
  const { script, reply } = extractScript(t.reply ?? '');
  const { error: turnError, stopped: turnStopped, ...told } = turnRecord({ ...t, reply });
  const fix: RunRecord = { ...told, scriptError: ran.error, fixed: true };
  if (turnStopped) return { ...fix, stopped: true, via: 'turn' };
  if (turnError) return { ...fix, error: turnError, via: 'turn' };
  if (script !== null && (await sha256(script)) !== record!.hash) {
    const saved = await k.save(script, prompt, trusted);
    if (saved.approved !== saved.hash) {
      ops.say(FIX_WAITS);
      return { ...fix, via: 'turn' };
    }
    ops.say(RUNNING_FIXED);
  } else ops.say(FIX_LEFT);
  // Run again only what is approved now: the fix turn may have rewritten the project's file without a block.
  const now = await k.read();
  const next = now && keptState(now, promptHash) === 'script' ? await k.approvedCopy(now.approved) : null;
  if (!next) {
    ops.say(CHANGED_ON_DISK);
    return { ...fix, error: ran.error, via: 'turn' };
  }
  const again = await ops.script(next.path);
  return { ...fix, ...(again.error ? { error: again.error } : {}), ...(again.stopped ? { stopped: true } : {}), via: 'script' };
}

/**
 * A kept-script run of the action in the repo of the run context; `fold` adds what a turn's tool lines said, as a
 * plain prompt turn gets it.
 */
export async function runKept(
  p: ProjectRecord,
  repo: string,
  a: ActionRecord,
  ctx: RunContext,
  reporter: Reporter,
  values: Record<string, string>,
  fold: (t: TurnResult) => Promise<KeptTurn> = async (t) => ({ ...t }),
): Promise<KeptResult> {
  const k = keeper(p.id, a.name);
  const window = keptWindow(a);
  return keptRun(a, k, p.trustScripts === true, {
    turn: async (extra) => fold(await runPrompt(repo, a, ctx, reporter, values, extra)),
    script: (path) => runCommand(repo, { ...a, kind: 'command', command: scriptLine(path), exits: !window }, ctx, reporter, values),
    window,
    say: reporter.say,
  });
}
