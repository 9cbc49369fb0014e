// The card pane's Files tab: each repo's diff drawn by react-diff-view with syntax tokens, the compare choices and the
// card's commits. Answers that arrive after the card or the choice changed are dropped. A module of its own with the
// diff view and its colouring, loaded when a card first shows the tab.
import { useEffect, useMemo, useRef, useState } from 'react';
import { Diff, Hunk, type FileData } from 'react-diff-view';
import 'react-diff-view/style/index.css';
import type { ProjectRecord, RepoRecord } from '../../project/project';
import type { Card } from '../../board/board';
import { cardCommits, cardDiff, diffModes, diffFilePath, type CommitEntry, type DiffMode, type ParsedDiff } from '../diffs';
import { draftOf, handoffsOf, readyToSend, reviewStatus, submitReview, GO_TO_UNRESOLVED } from '../review';
import { diffTokens } from '../../source/highlight';
import '../../styles/source.css';
import { languageOf } from '../../base/languages';

const text = (e: unknown) => (e instanceof Error ? e.message : String(e));

export const LOADING = 'Reading the diff…';
export const NO_CHANGES = 'No changes.';
export const BINARY = 'Binary file, not shown.';
export const diffFailedText = (repo: string, error: string) => `Could not read the diff of ${repo}: ${error}`;
export const renamedText = (from: string) => `Renamed from ${from}.`;
export const SUBMIT = 'Submit Review';
export const SENDING = 'Sending…';

/** The choice's label in the compare menu. */
export function modeLabel(mode: 'fork' | 'trunk', repo: RepoRecord): string {
  return mode === 'fork' ? 'Since it forked' : `Against ${repo.defaultBranch || 'main'}`;
}

const keyOf = (m: DiffMode) => (typeof m === 'object' ? `commit:${m.commit}` : m);
const modeOf = (key: string): DiffMode => (key.startsWith('commit:') ? { commit: key.slice('commit:'.length) } : (key as 'fork' | 'trunk'));

/** The card's statistics over every repo's diff. */
export const totals = (diffs: (ParsedDiff | null)[]) =>
  diffs.reduce((t, d) => ({ added: t.added + (d?.added ?? 0), removed: t.removed + (d?.removed ?? 0) }), { added: 0, removed: 0 });

export function FilesTab({
  project,
  card,
  turn = '',
  onStats,
}: {
  project: ProjectRecord;
  card: Card;
  /** Changes when the agent's turn does, so the worktree is read again. */
  turn?: string;
  onStats?: (stats: { added: number; removed: number }) => void;
}) {
  const repos = project.repos.filter((r) => (card.repos ?? []).includes(r.name));
  const [stats, setStats] = useState<Record<string, ParsedDiff | null>>({});
  const reported = useRef('');
  useEffect(() => {
    if (!onStats || repos.some((r) => !(r.name in stats))) return;
    const t = totals(repos.map((r) => stats[r.name] ?? null));
    const key = `${card.id}:${t.added}:${t.removed}`;
    if (reported.current === key) return;
    reported.current = key;
    onStats(t);
  }, [stats]);
  return (
    <div className="files-tab" data-card={card.id}>
      <HandoffNote card={card} />
      <ReviewBar project={project} card={card} />
      {repos.map((r) => (
        <RepoDiff key={`${card.id}/${r.name}`} project={project} card={card} repo={r} turn={turn} onDiff={(d) => setStats((s) => ({ ...s, [r.name]: d }))} />
      ))}
    </div>
  );
}

/** The agent's current completion note: what it did, how to test it, the risks. */
function HandoffNote({ card }: { card: Card }) {
  const { current } = handoffsOf(card);
  if (!current) return null;
  const rows: [string, string | undefined][] = [
    ['Summary', current.summary],
    ['How to test', current.howToTest],
    ['Risks', current.risks],
  ];
  return (
    <dl className="handoff">
      {rows
        // A hand-edited or forged handoff may hold anything: only text is drawn.
        .filter(([, v]) => typeof v === 'string' && v)
        .map(([k, v]) => (
          <div key={k} className="handoff-row">
            <dt>{k}</dt>
            <dd>{v}</dd>
          </div>
        ))}
    </dl>
  );
}

/** The review's status and its Submit Review press. */
function ReviewBar({ project, card }: { project: ProjectRecord; card: Card }) {
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const comments = draftOf(card);
  const status = reviewStatus(card.column, comments);
  const submit = () => {
    setSending(true);
    setError(null);
    submitReview(project, card.id)
      .catch((e: unknown) => setError(text(e)))
      .finally(() => setSending(false));
  };
  return (
    <div className="review-bar">
      {status.goToUnresolved ? (
        <button type="button" className="review-label" title={GO_TO_UNRESOLVED} onClick={() => document.querySelector('.review-comment.unresolved')?.scrollIntoView({ block: 'center' })}>
          {status.label}
        </button>
      ) : (
        <span className="review-label">{status.label}</span>
      )}
      <span className="review-hint">{status.hint}</span>
      <button type="button" className="review-submit primary" disabled={sending || readyToSend(comments).length === 0} onClick={submit}>
        {sending ? SENDING : SUBMIT}
      </button>
      {error ? <p className="review-error">{error}</p> : null}
    </div>
  );
}

function RepoDiff({ project, card, repo, turn, onDiff }: { project: ProjectRecord; card: Card; repo: RepoRecord; turn: string; onDiff: (d: ParsedDiff | null) => void }) {
  const modes = diffModes(card, repo);
  const [choice, setChoice] = useState('fork');
  const [diff, setDiff] = useState<ParsedDiff | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [commits, setCommits] = useState<CommitEntry[]>([]);
  // What the card's diff depends on, so an agent's commit or a move reads it again.
  const facts = JSON.stringify([card.started, card.branch, card.baseByRepo?.[repo.name], card.targetByRepo?.[repo.name], card.landedByRepo, card.column, card.lastActedAt, turn]);
  const asked = useRef(0);

  useEffect(() => {
    const n = ++asked.current;
    setError(null);
    cardDiff(card, repo, modeOf(choice), project.id).then(
      (d) => {
        if (asked.current !== n) return;
        setDiff(d);
        if (choice === 'fork') onDiff(d);
      },
      (e: unknown) => {
        if (asked.current !== n) return;
        setDiff(null);
        setError(diffFailedText(repo.displayName || repo.name, text(e)));
        if (choice === 'fork') onDiff(null);
      },
    );
    cardCommits(card, repo, project.id).then(
      (c) => asked.current === n && setCommits(c),
      () => asked.current === n && setCommits([]),
    );
  }, [choice, facts, project.id]);

  return (
    <section className="repo-diff" data-repo={repo.name}>
      <header className="repo-diff-head">
        <span className="repo-diff-name">{repo.displayName || repo.name}</span>
        {diff ? (
          <span className="repo-diff-counts">
            <span className="add">+{diff.added}</span> <span className="del">−{diff.removed}</span>
          </span>
        ) : null}
        <select aria-label={`Compare ${repo.name}`} value={choice} onChange={(e) => setChoice(e.target.value)}>
          {modes.map((m) => (
            <option key={m} value={m}>
              {modeLabel(m, repo)}
            </option>
          ))}
          {commits.length ? (
            <optgroup label="Commits">
              {commits.map((c) => (
                <option key={c.sha} value={keyOf({ commit: c.sha })}>
                  {c.sha.slice(0, 7)} {c.subject}
                </option>
              ))}
            </optgroup>
          ) : null}
        </select>
      </header>
      {error ? <p className="repo-diff-error">{error}</p> : !diff ? <p className="repo-diff-note loading">{LOADING}</p> : diff.files.length === 0 ? <p className="repo-diff-note">{NO_CHANGES}</p> : null}
      {diff?.files.map((f, i) => <FileDiff key={`${diffFilePath(f)}:${i}`} file={f} />)}
    </section>
  );
}

function FileDiff({ file }: { file: FileData }) {
  const path = diffFilePath(file);
  const tokens = useMemo(() => (file.hunks.length ? diffTokens(file.hunks, languageOf(path)) : null), [file]);
  const renamed = file.type === 'rename' && file.oldPath !== file.newPath;
  return (
    <div className="file-diff" data-file={path}>
      <div className="file-diff-head">
        <span className="file-diff-path">{path}</span>
        {renamed ? <span className="file-diff-note">{renamedText(file.oldPath)}</span> : null}
        {file.isBinary ? <span className="file-diff-note">{BINARY}</span> : null}
      </div>
      {file.hunks.length ? (
        <Diff viewType="unified" diffType={file.type} hunks={file.hunks} tokens={tokens ?? undefined}>
          {(hunks) => hunks.map((h) => <Hunk key={h.content} hunk={h} />)}
        </Diff>
      ) : null}
    </div>
  );
}
