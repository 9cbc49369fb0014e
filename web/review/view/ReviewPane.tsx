// The card pane's Files tab: each repo's diff since the fork (or the default branch, or one commit), the changed-file
// list, each file as a diff or the whole file, line comments, edits of the worktree and lines to ask the agent about.
// The rules are reviewPane.ts's; a module of its own with the diff view, loaded when a card first shows the tab.
import { useEffect, useMemo, useRef, useState } from 'react';
import 'react-diff-view/style/index.css';
import '../../styles/source.css';
import type { ProjectRecord, RepoRecord } from '../../project/project';
import type { Card } from '../../board/board';
import { reportStep } from '../../base/take';
import type { Live } from '../../board/live';
import { RailDivider } from '../../ui/RailDivider';
import { diffModes } from '../diffs';
import { draftOf, submitReview } from '../review';
import * as R from '../reviewPane';
import { languageOf } from '../../base/languages';
import type { SourceMark } from '../../source/view/SourceView';
import { backStack, referenceLookup } from '../../source/view/lookup';
import type { Lines } from '../../sessions/text';
import { HandoffNotes, type NewAnchor } from './ReviewComment';
import { FileHead } from './FileHead';
import { FileRail } from './FileRail';
import { ReviewCode } from './ReviewCode';
import { ReviewFoot } from './ReviewFoot';
import type { Edit } from './fileEdit';
import { useAskLines } from './useAskLines';
import { useCommentNav } from './useCommentNav';
import { useCommentParts } from './useCommentParts';
import { useDiffHunks } from './useDiffHunks';
import { useFileRead } from './useFileRead';
import { useReviewLoad } from './useReviewLoad';
import { useShownFile, type View } from './useShownFile';
import { errorMessage } from '../../base/errors';

export type { Edit };

interface ReviewPaneProps {
  project: ProjectRecord;
  card: Card;
  live: Live;
  /** Changes when the session settles, so the worktree is read again. */
  settledAt: string;
  edits: ReadonlyMap<string, Edit>;
  setEdit(key: string, edit: Edit | null): void;
  grouped: boolean;
  setGrouped(grouped: boolean): void;
  railWidth: number | null;
  setRailWidth(width: number | null): void;
  onStats?: (stats: { added: number; removed: number }) => void;
  /** Hands selected lines to the message box; absent when the card has none. */
  onLines?: (lines: Lines) => void;
}

export function ReviewPane(p: ReviewPaneProps) {
  const { project, card } = p;
  const repos = useMemo(
    () => (card.repos ?? []).map((n) => project.repos.find((r) => r.name === n)).filter((r): r is RepoRecord => Boolean(r)),
    [project, card.repos],
  );
  const landed = !card.started;
  const { scope, setScope, loaded, commits, refresh, setRefresh, initials, loading } = useReviewLoad(project, card, repos, p.settledAt, p.onStats);
  const [mark, setMark] = useState<SourceMark | null>(null);
  const [anchor, setAnchor] = useState<NewAnchor | null>(null);
  const [commentingAll, setCommentingAll] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [sending, setSending] = useState(false);
  const [dragged, setDragged] = useState<number | null>(null);
  const area = useRef<HTMLDivElement>(null);
  const comments = draftOf(card);

  const shown = useShownFile({
    card,
    repos,
    loaded,
    comments,
    grouped: p.grouped,
    goingTo: () => Boolean(nav.goTo),
    onRepo: () => {
      setAnchor(null);
      back.clear();
    },
  });
  const { repo, setRepoName, path, setPath, diff, listed, order, chooseRepo, file, fileKey, view, setViewOf } = shown;
  const commitsOf = repo ? (commits[repo.name] ?? []) : [];
  const older = R.olderCommit(scope, commitsOf);
  const edit = p.edits.get(fileKey) ?? null;
  const readOnly = R.readOnlyReason(landed, older, p.live.session, p.live.sub ?? undefined);
  const fileRead = useFileRead({
    project,
    card,
    repo,
    scope,
    older,
    path,
    fileKey,
    showsFile: view === 'file',
    edit,
    setEdit: p.setEdit,
    refresh,
    setRefresh,
    settledAt: p.settledAt,
    setError,
    onSaved: () => setViewOf(path ?? '', 'file'),
  });
  const { source, read } = fileRead;

  useEffect(() => {
    setError(null);
    asking.setSelection(null);
  }, [fileKey]);

  const nav = useCommentNav({
    comments,
    order,
    scope,
    setScope,
    repo,
    repos,
    setRepoName,
    path,
    setPath,
    drawn: Boolean(loaded && (view === 'diff' || read)),
  });
  const parts = useCommentParts({
    project,
    card,
    live: p.live,
    repo: repo?.name ?? '',
    count: comments.length,
    initials,
    landed,
    older,
    anchor,
    setAnchor,
    setCommentingAll,
    setError,
  });
  const here = comments.filter((c) => c.file && c.repo === repo?.name && c.file === path);

  function submit() {
    reportStep({ kind: 'submit', id: card.id });
    setSending(true);
    setError(null);
    submitReview(project, card.id)
      .catch((e: unknown) => setError(errorMessage(e)))
      .finally(() => setSending(false));
  }

  // ---- The diff, and lines for the agent ----
  const language = path ? languageOf(path) : null;
  const hunks = useDiffHunks(file, repo, diff?.left, fileKey, language, setError);
  const canAsk = Boolean(p.onLines) && Boolean(path) && !landed && !older && !(view === 'file' && edit);
  const asking = useAskLines({
    area,
    canAsk,
    repo: repo?.name ?? null,
    path,
    diff: view === 'diff',
    shownHunks: hunks.shownHunks,
    onLines: p.onLines,
  });

  // ---- Back and lookup ----
  const back = backStack<{ path: string; view: View }>(area, read?.key ?? null, (at) => {
    setPath(at.path);
    setViewOf(at.path, at.view);
  });
  const lookup = referenceLookup(source, (hit) => {
    if (path) back.push({ path, view });
    setPath(hit.path);
    setViewOf(hit.path, 'file');
    setMark({ line: hit.line, endLine: null, at: Date.now() });
  });

  // ---- Layout ----
  const changed = repos.filter((r) => (loaded?.diffs[r.name]?.files.length ?? 0) > 0);
  const choices = repo
    ? [
        ...diffModes(card, repo).map((m) => ({ value: m, label: R.scopeLabel(m, repo.defaultBranch || 'main') })),
        ...commitsOf.map((c) => ({ value: R.scopeKey({ commit: c.sha }), label: R.commitLabel(c) })),
      ]
    : [];
  const width = R.railFor(dragged ?? p.railWidth, area.current?.parentElement?.clientWidth ?? 10000);
  const paneFacts = R.paneFactsOf(card, repo, repos.length, scope, older);
  const all = comments.filter((c) => !c.file);
  const errors = Object.entries(loaded?.errors ?? {});

  return (
    <div className="files-tab review-body" data-card={card.id}>
      <div className="review-top">
        <HandoffNotes card={card} />
      </div>
      {all.length || commentingAll ? (
        <div className="review-all">
          {all.map((c) => parts.card(c, R.ALL_CHANGES))}
          {commentingAll ? parts.editor(null, () => setCommentingAll(false)) : null}
        </div>
      ) : null}
      <div className="review-grid" style={{ gridTemplateColumns: `${width}px 4px 1fr` }}>
        <FileRail
          scope={scope}
          setScope={setScope}
          choices={choices}
          grouped={p.grouped}
          setGrouped={p.setGrouped}
          changed={changed}
          repo={repo}
          chooseRepo={chooseRepo}
          fileCount={(name) => loaded?.diffs[name]?.files.length ?? 0}
          loading={loading}
          listed={listed}
          path={path}
          pickFile={(at) => {
            setPath(at);
            setAnchor(null);
          }}
          note={R.listNote(paneFacts)}
        />
        <RailDivider
          limit={(w, holder) => R.railFor(w, holder.clientWidth)}
          onDrag={setDragged}
          onDrop={(w) => {
            setDragged(null);
            p.setRailWidth(w);
          }}
        />
        <div className="review-code-column">
          {path ? (
            <FileHead
              path={path}
              back={back.button}
              inDiff={Boolean(file)}
              view={view}
              setView={(v) => setViewOf(path, v)}
              hunks={hunks}
              noHighlight={Boolean(language && file?.hunks.length && hunks.highlighted && !hunks.tokens)}
              readOnly={readOnly}
              edit={edit}
              fileRead={fileRead}
              discard={() => p.setEdit(fileKey, null)}
              startEdit={(text) => {
                setAnchor(null);
                p.setEdit(fileKey, { was: text, text });
              }}
            />
          ) : null}
          <ReviewCode
            area={area}
            lookup={lookup}
            asking={asking}
            errors={errors}
            loaded={Boolean(loaded)}
            facts={paneFacts}
            repo={repo}
            path={path}
            view={view}
            file={file}
            comments={here}
            parts={parts}
            hunks={hunks}
            edit={edit}
            setEdit={(e) => p.setEdit(fileKey, e)}
            readOnly={readOnly}
            fileRead={fileRead}
            landed={landed}
            language={language}
            mark={mark}
            setError={setError}
          />
          {error ? <pre className="submit-error">{error}</pre> : null}
          <ReviewFoot
            card={card}
            repo={repo}
            comments={comments}
            sending={sending}
            nav={{ text: nav.navText, prev: nav.prev, next: nav.next }}
            commentingAll={commentingAll}
            onFirstUnresolved={nav.firstUnresolved}
            onCommentAll={() => {
              setAnchor(null);
              setCommentingAll(true);
            }}
            onSubmit={submit}
          />
        </div>
      </div>
    </div>
  );
}
