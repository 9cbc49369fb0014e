/// The Repos tab of the settings sheet: the repos in merge order, their paths, branches, setup and instructions.
import { useEffect, useState } from 'react';
import { ChoicePicker } from '../../ui/ChoicePicker';
import { startDrag, moveItem } from '../../ui/dragList';
import { recentBranches, checkRepo, initRepo, gitErrorText, folderName } from '../../sessions/repoChecks';
import type { RepoRecord } from '../../project/project';
import { trustedFolders } from '../../board/attention';
import * as s from '../sheet';
import { askFolder, type OpenSheet } from '../settings';
import { Block } from './Block';
import { errorMessage } from '../../base/errors';
import { Note, Problem, type TabProps } from './SheetParts';
import { originInConfig } from '../../project/repoGit';

const ORIGIN_TITLE = "Where Morvex fetches from and pushes to: a URL or an absolute path. The repo's own remotes are not read.";

function BranchPicker({ repo, onPick }: { repo: RepoRecord; onPick(b: string): void }) {
  const [branches, setBranches] = useState<string[]>([]);
  useEffect(() => {
    let live = true;
    void recentBranches(repo.path).then((b) => live && setBranches(b));
    return () => {
      live = false;
    };
  }, [repo.path]);
  const current = repo.defaultBranch ?? '';
  const list = current && !branches.includes(current) ? [current, ...branches] : branches;
  return (
    <ChoicePicker
      value={current}
      title="Default base branch for new cards"
      label="Default branch"
      choices={list.map((b) => ({ value: b, label: b }))}
      onPick={onPick}
    />
  );
}

export function ReposTab({ w, setW, open }: TabProps & { open: OpenSheet }) {
  const [problem, setProblem] = useState<{ path: string; text: string; fix?: string; row?: number } | null>(null);
  const [gone, setGone] = useState<Record<string, boolean>>({});
  useEffect(() => {
    let live = true;
    void Promise.all(w.repos.map(async (r) => [r.path, !(await checkRepo(r.path).catch(() => ({ ok: false }))).ok] as const)).then(
      (found) => live && setGone(Object.fromEntries(found)),
    );
    return () => {
      live = false;
    };
  }, [w.repos.map((r) => r.path).join('\n')]);
  const trusted = trustedFolders();
  const setRepo = (i: number, patch: Partial<RepoRecord>) =>
    setW((x) => ({ ...x, repos: x.repos.map((r, k) => (k === i ? ({ ...r, ...patch } as RepoRecord) : r)) }));
  const place = async (path: string, row?: number) => {
    const check = await checkRepo(path).catch((e: unknown) => ({ ok: false as const, problem: errorMessage(e) }));
    if (!check.ok) {
      setProblem({ path, text: check.problem, fix: 'fix' in check ? check.fix : undefined, row });
      return;
    }
    const others = w.repos.filter((_, k) => k !== row);
    if (others.some((r) => r.path === check.repo)) return setProblem({ path, text: s.ALREADY_REGISTERED });
    setProblem(null);
    if (row !== undefined) return setRepo(row, { path: check.repo, defaultBranch: check.base });
    const name = folderName(check.repo);
    if (others.some((r) => r.name === name)) return setProblem({ path, text: s.repoNameTaken(name) });
    // The origin its config names as the person adds it; they can change it before saving.
    const origin = (await originInConfig(check.repo)) ?? '';
    setW((x) => ({ ...x, repos: [...x.repos, { name, path: check.repo, defaultBranch: check.base, origin }] }));
  };
  const add = async (row?: number) => {
    const title = row === undefined ? 'Add a repo to this project' : `Where is ${w.repos[row]!.name}?`;
    const path = await askFolder(title);
    if (path) await place(path, row);
  };
  const initialise = async () => {
    if (!problem) return;
    try {
      await initRepo(problem.path);
    } catch (e) {
      setProblem({ path: problem.path, text: gitErrorText(e) });
      return;
    }
    await place(problem.path, problem.row);
  };
  return (
    <>
      <Block title="Repos" hint="Default merge order · drag to reorder">
        <div className="settings-list" data-drag-list="repos">
          {w.repos.map((r, i) => {
            const block = s.repoRemoveBlock(r.name, open.cards);
            return (
              <div key={`${r.name}-${i}`} className="settings-row repo-row" data-drag-row data-drag-at={i} data-repo={r.name}>
                <span
                  className="drag-handle"
                  title="Drag to reorder"
                  onPointerDown={(e) => startDrag(e, (spot) => setW((x) => ({ ...x, repos: moveItem(x.repos, i, Number(spot.at)) })))}
                >
                  ⠿
                </span>
                <span className="repo-name" title={r.displayName ? `Cards call it ${r.name}` : undefined}>
                  {typeof r.displayName === 'string' && r.displayName ? r.displayName : r.name}
                </span>
                <span className="repo-path">
                  {r.path}
                  {gone[r.path] ? <em> not found</em> : null}
                </span>
                <BranchPicker repo={r} onPick={(b) => setRepo(i, { defaultBranch: b })} />
                <button type="button" onClick={() => void add(i)}>
                  Browse
                </button>
                <button
                  type="button"
                  className="repo-remove"
                  disabled={!!block}
                  title={block ?? 'Remove from this project'}
                  onClick={() => setW((x) => ({ ...x, repos: x.repos.filter((_, k) => k !== i) }))}
                >
                  Remove
                </button>
                <label className="repo-origin-field">
                  <span className="repo-origin-label">Origin</span>
                  <input
                    className="repo-origin"
                    placeholder="no origin: nothing is fetched or pushed"
                    title={ORIGIN_TITLE}
                    value={typeof r.origin === 'string' ? r.origin : ''}
                    onChange={(e) => setRepo(i, { origin: e.target.value })}
                  />
                </label>
                <label className="repo-setup-field">
                  <span className="repo-setup-label">Setup</span>
                  <input
                    className="repo-setup"
                    placeholder={r.readOnly ? 'no worktree to prepare' : 'npm install'}
                    disabled={r.readOnly === true}
                    value={typeof r.setup === 'string' ? r.setup : ''}
                    onChange={(e) => setRepo(i, { setup: e.target.value })}
                  />
                </label>
                <label>
                  <input
                    type="checkbox"
                    className="repo-readonly"
                    checked={r.readOnly === true}
                    onChange={(e) => setRepo(i, { readOnly: e.target.checked })}
                  />{' '}
                  Read only
                </label>
                {r.readOnly ? <Note text={`Read only. New cards and actions cannot use ${r.name}. Cards already made keep it.`} /> : null}
                {gone[r.path] ? <Note text={`Path moved or deleted. Tasks that name ${r.name} cannot start until it is repointed.`} /> : null}
                {trusted && !trusted.has(r.path) ? (
                  <Note text="Answer Claude Code's trust prompt in the card's terminal, or the card reports nothing." />
                ) : null}
              </div>
            );
          })}
        </div>
        <Problem text={s.reposProblem(w.repos)} />
        <button type="button" className="repo-add" title="name defaults to the directory" onClick={() => void add()}>
          Add repo…
        </button>
        {problem ? (
          <div className="repo-problem">
            <Problem text={problem.text} />
            {problem.fix ? (
              <button type="button" className="repo-init" onClick={() => void initialise()}>
                Initialise repository
              </button>
            ) : null}
          </div>
        ) : null}
        <Note text="Setup runs once in every card's worktree, before the card's agent starts. Morvex does not start a card whose setup fails, and says why." />
      </Block>
      <Block title="Repo instructions">
        {w.repos.map((r) => (
          <p key={r.name} className="settings-readonly">
            {`${r.name}/CLAUDE.md`} · read only
          </p>
        ))}
        <Note text="Each repo's own instructions, rules and local overrides load into the session. Morvex writes nothing of its own." />
      </Block>
    </>
  );
}
