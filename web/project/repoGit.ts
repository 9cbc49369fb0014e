/// What the app's git keeps of each repo of a project: the origin recorded when the person added it, and the hooks of
/// their checkout as they approved them, copied out of every folder an agent can write. A repository's own config,
/// attributes and hooks are agent-writable; the person's terminal keeps them, the app's git reads these instead.
import { gitOutputOr, type RepoPins } from '../base/git';
import { host, readTextIfAny } from '../base/host';
import { approvedHooksFolder, checkId, homePath, joinPath } from '../base/paths';
import { jsonText, writeAtomic } from '../base/atomicWrite';
import { isObject } from '../base/objects';
import { errorMessage } from '../base/errors';
import { decide, hideDecision, notify } from '../ui/notices';
import type { ProjectRecord, RepoRecord } from './project';

// ---- Texts ----

export const RUN_HOOK = 'Run it from now on';
export const LEAVE_HOOK = 'Leave it';
export const originProblemText = (value: string) =>
  `“${value}” is not a URL (https://…, ssh://…, git@host:path) or an absolute path, so it cannot be the origin.`;
const newHookText = (repo: string, name: string) => `${repo} has a new ${name} hook since you added it, so Morvex's git does not run it.`;
const changedHookText = (repo: string, name: string) =>
  `The ${name} hook in ${repo} changed since you approved it, so Morvex's git keeps running the one you approved.`;
const couldNotReadHooks = (repo: string, why: string) => `Could not read the hooks of ${repo}: ${why}`;

// ---- The origin ----

const URL_FORM = /^(https?|ssh|git|file|ftps?):\/\/\S+$/;
// git's short form for ssh, [user@]host:path, which the person's own clones are often made with.
const SCP_FORM = /^([A-Za-z0-9._~-]+@)?[A-Za-z0-9.-]+:(?!:)\S+$/;

/** Why the text cannot be a repo's origin, or null: empty (no origin), an absolute path or a URL git fetches from. */
export function originProblem(value: string): string | null {
  const v = value.trim();
  if (!v) return null;
  // A helper transport ("ext::", "<helper>::<address>") names a program.
  if (/[\u0000-\u0020\u007f]/.test(v) || v.startsWith('-') || v.includes('::')) return originProblemText(v);
  if (v.startsWith('/') || URL_FORM.test(v) || SCP_FORM.test(v)) return null;
  return originProblemText(v);
}

/** The repo's `remote.origin.url` as its config holds it now when that can be an origin, else null. */
export async function originInConfig(path: string): Promise<string | null> {
  const url = await gitOutputOr(path, ['config', 'remote.origin.url'], () => true).catch(() => null);
  return url && originProblem(url) === null ? url : null;
}

// ---- The approved hooks ----

/** One hook of the person's checkout as read: its bytes and whether git would run it. */
export interface CheckoutHook {
  name: string;
  executable: boolean;
  bytes: Uint8Array;
}

/** What the store holds of a repo: each hook's hash and bit, and the hooks the person was told about. */
interface Manifest {
  hooks: Record<string, { hash: string; executable: boolean }>;
  told: Record<string, string>;
}

const manifestPath = (project: string, repo: string) => `${approvedHooksFolder(project, repo)}.json`;

function bytesOf(base64: string): Uint8Array {
  const binary = atob(base64);
  const out = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
  return out;
}

async function hashOf(bytes: Uint8Array): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', bytes as Uint8Array<ArrayBuffer>);
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
}

/** The hooks the checkout's git runs now, from the folder its own config names (or `.git/hooks`). */
export async function checkoutHooks(path: string): Promise<CheckoutHook[]> {
  const got = await host().invoke<{ hooks: { name: string; executable: boolean; data: string }[] }>('checkout_hooks', { dir: path });
  return got.hooks.map((h) => ({ name: h.name, executable: h.executable, bytes: bytesOf(h.data) }));
}

async function readManifest(project: string, repo: string): Promise<Manifest | null> {
  const text = await readTextIfAny(manifestPath(project, repo));
  if (text === null) return null;
  try {
    const v: unknown = JSON.parse(text);
    if (isObject(v) && isObject(v.hooks)) return { hooks: v.hooks as Manifest['hooks'], told: isObject(v.told) ? (v.told as Manifest['told']) : {} };
  } catch {
    // A broken manifest is read as a repo never recorded: the checkout's hooks are copied again.
  }
  return null;
}

const writeManifest = async (project: string, repo: string, m: Manifest) => writeAtomic(manifestPath(project, repo), jsonText(m));

/** Writes one hook into the store: the given bytes, executable or not as it was. */
async function storeHook(project: string, repo: string, hook: CheckoutHook): Promise<{ hash: string; executable: boolean }> {
  const folder = approvedHooksFolder(project, repo);
  await host().makeFolder(folder, true);
  await host().writeBytes(joinPath(folder, hook.name), hook.bytes, { mode: hook.executable ? 0o755 : 0o644 });
  return { hash: await hashOf(hook.bytes), executable: hook.executable };
}

/**
 * The repo as the person adds it: on its first record (no store of its hooks yet, which is also how a project made
 * before origins were recorded is met) the origin its config names is taken unless the record has one, and the
 * hooks its checkout runs are copied into the store. A repo already recorded comes back as it is.
 */
export async function recordRepo(project: string, repo: RepoRecord): Promise<RepoRecord> {
  if (await readManifest(project, repo.name)) return repo;
  const origin = repo.origin === undefined ? await originInConfig(repo.path) : repo.origin;
  // A checkout that cannot be read now (moved, not a repo yet) has no approved hooks: those it has when it is found
  // again are put to the person.
  const hooks = await checkoutHooks(repo.path).catch(() => []);
  await host().makeFolder(approvedHooksFolder(project, repo.name), true);
  const m: Manifest = { hooks: {}, told: {} };
  for (const h of hooks) m.hooks[h.name] = await storeHook(project, repo.name, h);
  await writeManifest(project, repo.name, m);
  const { origin: _old, ...rest } = repo;
  return origin ? { ...rest, origin } : rest;
}

/** The project's repos each recorded (see `recordRepo`); the same record when nothing changed. */
export async function recordRepos(p: ProjectRecord): Promise<ProjectRecord> {
  let changed = false;
  const repos: RepoRecord[] = [];
  for (const r of p.repos) {
    const next = await recordRepo(p.id, r);
    changed ||= next !== r && next.origin !== r.origin;
    repos.push(next);
  }
  return changed ? { ...p, repos } : p;
}

/** Removes the store of a repo the project no longer has. */
export async function forgetRepo(project: string, repo: string): Promise<void> {
  const h = host();
  for (const path of [approvedHooksFolder(project, repo), manifestPath(project, repo)]) {
    if (await h.fileExists(path)) await h.removeTree(path);
  }
}

/** Removes the stores of a deleted project's repos. */
export async function forgetProjectHooks(project: string): Promise<void> {
  const folder = homePath('hooks', checkId('project id', project));
  if (await host().fileExists(folder)) await host().removeTree(folder);
}

/** A hook of the checkout that the store does not hold as it is: new, or changed since it was approved. */
export interface HookChange {
  hook: CheckoutHook;
  hash: string;
  isNew: boolean;
}

/** The checkout's runnable hooks that are not the approved ones. A hook gone from the checkout keeps its approval. */
export async function hookChanges(project: string, repo: RepoRecord): Promise<HookChange[]> {
  const m = await readManifest(project, repo.name);
  if (!m) return [];
  const out: HookChange[] = [];
  for (const hook of await checkoutHooks(repo.path)) {
    if (!hook.executable) continue;
    const hash = await hashOf(hook.bytes);
    const kept = m.hooks[hook.name];
    if (kept?.executable && kept.hash === hash) continue;
    out.push({ hook, hash, isNew: !kept });
  }
  return out;
}

/** Copies exactly the bytes the person was shown into the store: the app's git runs them from now on. */
export async function approveHook(project: string, repo: string, hook: CheckoutHook): Promise<void> {
  const entry = await storeHook(project, repo, hook);
  const m = (await readManifest(project, repo)) ?? { hooks: {}, told: {} };
  m.hooks[hook.name] = entry;
  await writeManifest(project, repo, m);
}

const hookKind = (project: string, repo: string, name: string) => `hook:${project}/${repo}/${name}`;

/**
 * Tells the person, once per hook text, of each hook of the repo's checkout that the app's git does not run: its
 * text, and "Run it from now on", which approves the bytes shown.
 */
export async function tellHookChanges(project: string, repo: RepoRecord): Promise<void> {
  let changes: HookChange[];
  try {
    changes = await hookChanges(project, repo);
  } catch (e) {
    notify(couldNotReadHooks(repo.name, errorMessage(e)));
    return;
  }
  const fresh = [];
  const m = await readManifest(project, repo.name);
  if (!m) return;
  for (const c of changes) {
    if (m.told[c.hook.name] === c.hash) continue;
    m.told[c.hook.name] = c.hash;
    fresh.push(c);
  }
  if (!fresh.length) return;
  await writeManifest(project, repo.name, m);
  for (const { hook, isNew } of fresh) {
    const kind = hookKind(project, repo.name, hook.name);
    decide({
      kind,
      text: isNew ? newHookText(repo.name, hook.name) : changedHookText(repo.name, hook.name),
      pre: new TextDecoder().decode(hook.bytes),
      buttons: [
        {
          label: RUN_HOOK,
          primary: true,
          run: () => {
            hideDecision(kind);
            void approveHook(project, repo.name, hook).catch((e) => notify(errorMessage(e)));
          },
        },
        { label: LEAVE_HOOK, run: () => hideDecision(kind) },
      ],
    });
  }
}

// ---- The lookup the app's git runs by ----

/**
 * The pins of the repo a folder belongs to among the projects: its checkout, or a folder of its project's state
 * (worktrees, the merge folder, the assistant's checkout) named for the repo.
 */
export function pinsIn(list: readonly ProjectRecord[], dir: string): RepoPins | null {
  if (!list.length) return null;
  const trimmed = dir.replace(/\/+$/, '');
  const last = trimmed.slice(trimmed.lastIndexOf('/') + 1);
  for (const p of list) {
    const own = `${homePath('projects', p.id)}/`;
    for (const r of p.repos) {
      if (r.path.replace(/\/+$/, '') === trimmed || (trimmed.startsWith(own) && last === r.name)) {
        return { origin: typeof r.origin === 'string' && r.origin ? r.origin : null, hooks: approvedHooksFolder(p.id, r.name) };
      }
    }
  }
  return null;
}
