// The card pane's Files tab: each repo's diff since the fork (or the default branch, or one commit), the changed-file
// list, each file as a diff or the whole file, line comments, edits of the worktree and lines to ask the agent about.
// The rules are reviewPane.ts's; a module of its own with the diff view, loaded when a card first shows the tab.
import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { Decoration, Diff, Hunk, expandFromRawCode, getChangeKey, type ChangeData, type HunkData, type HunkTokens } from 'react-diff-view';
import 'react-diff-view/style/index.css';
import '../../styles/source.css';
import type { ProjectRecord, RepoRecord } from '../../project/project';
import type { Card } from '../../board/board';
import { reportStep } from '../../base/take';
import type { Live } from '../../board/live';
import { ChoicePicker } from '../../ui/ChoicePicker';
import { Icon } from '../../ui/icons';
import { RailDivider } from '../../ui/RailDivider';
import { cardCommits, compareChoices, diffFilePath, changeLine, type CommitEntry } from '../diffs';
import {
  actOnComments,
  draftOf,
  fileOutsideText,
  insidePath,
  replyToReviewComment,
  sendReviewCommentNow,
  submitReview,
  type ReviewComment as Comment,
} from '../review';
import * as R from '../reviewPane';
import { cardSource, readSourceFile, revealOnDisk, saveIfUnchanged, splitLines, type FileRead, type RepoSource } from '../../library/repo';
import { diffTokens } from '../../source/highlight';
import { languageOf } from '../../base/languages';
import { SourceView, type SourceMark } from '../../source/view/SourceView';
import { backStack, referenceLookup } from '../../source/view/lookup';
import { userInitials } from '../../sessions/repoChecks';
import type { Lines } from '../../sessions/text';
import { shortcutDisplay } from '../../ui/shortcut';
import { HandoffNotes, NewCommentEditor, ReviewComment, SubmitBar, type NewAnchor } from './ReviewComment';

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

/** An edit of a worktree file: the text when it began (or was last refreshed) and the text now. */
export interface Edit {
  was: string;
  text: string;
}

export interface ReviewPaneProps {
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

type View = 'diff' | 'file';
type Loaded = R.Loaded;
type OldSide = R.OldSide;

export function ReviewPane(p: ReviewPaneProps) {
  const { project, card } = p;
  const repos = useMemo(() => (card.repos ?? []).map((n) => project.repos.find((r) => r.name === n)).filter((r): r is RepoRecord => Boolean(r)), [project, card.repos]);
  const landed = !card.started;
  const [scope, setScope] = useState<R.Scope>('fork');
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [commits, setCommits] = useState<Record<string, CommitEntry[]>>({});
  const [refresh, setRefresh] = useState(0);
  const [repoName, setRepoName] = useState<string | null>(repos[0]?.name ?? null);
  const [path, setPath] = useState<string | null>(null);
  const [views, setViews] = useState<Record<string, View>>({});
  const [folded, setFolded] = useState<Set<string>>(new Set());
  const [read, setRead] = useState<{ key: string; result: FileRead | { failed: string } } | null>(null);
  const [oldSides, setOldSides] = useState<Record<string, OldSide>>({});
  const [expanded, setExpanded] = useState<Record<string, [number, number][]>>({});
  const [mark, setMark] = useState<SourceMark | null>(null);
  const [anchor, setAnchor] = useState<NewAnchor | null>(null);
  const [commentingAll, setCommentingAll] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [sending, setSending] = useState(false);
  const [saving, setSaving] = useState(false);
  const [chosen, setChosen] = useState<string | null>(null);
  const [goTo, setGoTo] = useState<string | null>(null);
  const [initials, setInitials] = useState('');
  const [selection, setSelection] = useState<{ lines: Lines; top: number; keys: string[] } | null>(null);
  const [dragged, setDragged] = useState<number | null>(null);
  const [loading, setLoading] = useState(true);
  const area = useRef<HTMLDivElement>(null);
  const asked = useRef(0);
  const comments = draftOf(card);
  const repo = repos.find((r) => r.name === repoName) ?? repos[0] ?? null;

  useEffect(() => {
    if (repos[0]) void userInitials(repos[0].path).then(setInitials, () => setInitials(''));
  }, [repos[0]?.path]);

  // ---- Loading ----
  const repoKey = repos.map((r) => r.name).join('\n');
  const facts = JSON.stringify([card.id, repoKey, card.started, card.landedByRepo, card.baseByRepo, card.targetByRepo, card.branch, p.settledAt, refresh]);
  useEffect(() => {
    const n = ++asked.current;
    setLoading(true);
    void R.loadDiffs(card, repos, scope, project.id).then(({ diffs, errors }) => {
      if (asked.current !== n) return;
      setLoading(false);
      // A failing repo keeps what it showed before.
      setLoaded((was) => ({ diffs: { ...Object.fromEntries(Object.entries(was?.diffs ?? {}).filter(([k]) => k in errors)), ...diffs }, errors }));
      if (scope === 'fork' && Object.keys(errors).length === 0) p.onStats?.(Object.values(diffs).reduce((t, d) => ({ added: t.added + d.added, removed: t.removed + d.removed }), { added: 0, removed: 0 }));
    });
  }, [facts, R.scopeKey(scope)]);
  useEffect(() => {
    let live = true;
    const out: Record<string, CommitEntry[]> = {};
    void Promise.all(repos.map((r) => cardCommits(card, r, project.id).then((c) => void (out[r.name] = c), () => void (out[r.name] = [])))).then(() => {
      if (!live) return;
      setCommits(out);
      if (typeof scope === 'object' && !Object.values(out).some((l) => l.some((c) => c.sha === scope.commit))) setScope('fork');
    });
    return () => {
      live = false;
    };
  }, [facts]);

  const diffOf = (name: string | undefined) => (name ? (loaded?.diffs[name] ?? null) : null);
  const diff = diffOf(repo?.name);
  const filesOf = (name: string) => R.listedFiles(diffOf(name)?.files ?? [], comments, name);
  const listed = repo ? filesOf(repo.name) : [];
  const order = R.navOrder(comments, repos.map((r) => r.name), (n) => R.shownOrder(filesOf(n), p.grouped));

  // What to show after a load: the first repo with changes when this one has none; else keep the file or take the first.
  useEffect(() => {
    if (!loaded || goTo) return;
    if (repo && (diff?.files.length ?? 0) === 0) {
      const other = repos.find((r) => (loaded.diffs[r.name]?.files.length ?? 0) > 0);
      if (other && other.name !== repo.name) {
        chooseRepo(other.name);
        return;
      }
    }
    const paths = R.shownOrder(listed, p.grouped);
    if (path !== null && (paths.includes(path) || viewOf(path) === 'file')) return;
    setPath(paths[0] ?? null);
  }, [loaded, repo?.name]);

  function chooseRepo(name: string) {
    setRepoName(name);
    setPath(null);
    setAnchor(null);
    back.clear();
    const first = R.shownOrder(filesOf(name), p.grouped)[0] ?? null;
    setPath(first);
  }

  // ---- The selected file ----
  const file = diff?.files.find((f) => diffFilePath(f) === path) ?? null;
  const fileKey = `${card.id}:${repo?.name}:${path}`;
  const viewOf = (at: string | null): View => views[`${card.id}:${repo?.name}:${at}`] ?? (diff?.files.some((f) => diffFilePath(f) === at) ? 'diff' : 'file');
  const view = viewOf(path);
  const commitsOf = repo ? (commits[repo.name] ?? []) : [];
  const older = R.olderCommit(scope, commitsOf);
  const [source, setSource] = useState<RepoSource | null>(null);
  useEffect(() => {
    if (!repo) return;
    if (typeof scope === 'object' && older) setSource({ kind: 'commit', root: repo.path, rev: scope.commit });
    else void cardSource(card, repo.name, project).then(setSource, () => setSource(null));
  }, [repo?.name, card.id, card.started, R.scopeKey(scope), older]);
  const edit = p.edits.get(fileKey) ?? null;
  const readOnly = R.readOnlyReason(landed, older, p.live.session, p.live.sub ?? undefined);
  const readKey = `${fileKey}@${source ? JSON.stringify(source) : ''}:${refresh}:${p.settledAt}`;

  useEffect(() => {
    setError(null);
    setSelection(null);
  }, [fileKey]);

  useEffect(() => {
    if (view !== 'file' || !path || !source) return;
    if (edit && read?.key.startsWith(`${fileKey}@`)) return;
    let live = true;
    // A comment's file is the agent's word: a path that leaves the worktree is never read.
    if (!insidePath(path)) {
      setRead({ key: readKey, result: { failed: fileOutsideText(path) } });
      return;
    }
    setRead(null);
    readSourceFile(source, path).then(
      (result) => live && setRead({ key: readKey, result }),
      (e: unknown) => live && setRead({ key: readKey, result: { failed: message(e) } }),
    );
    return () => {
      live = false;
    };
  }, [readKey, view]);

  // ---- Going to a comment ----
  function goToComment(id: string) {
    const c = comments.find((x) => x.id === id);
    if (!c) return;
    setChosen(id);
    if (c.file) {
      if (typeof scope === 'object' && c.repo !== repo?.name) setScope('fork');
      if (c.repo && c.repo !== repo?.name && repos.some((r) => r.name === c.repo)) setRepoName(c.repo);
      setPath(c.file);
    }
    setGoTo(id);
  }
  useEffect(() => {
    if (!goTo) return;
    const el = document.getElementById(`comment-${goTo}`);
    if (el) {
      el.scrollIntoView({ behavior: 'smooth', block: 'center' });
      setGoTo(null);
    } else if (loaded && (view === 'diff' || read)) {
      const c = comments.find((x) => x.id === goTo);
      if (!c?.file || (c.file === path && (c.repo ?? repo?.name) === repo?.name)) setGoTo(null);
    }
  });

  // ---- Comment actions ----
  const agentBusy = p.live.session && p.live.sub === 'working';
  const act = (job: () => Promise<unknown>) =>
    void job().then(
      (notice) => typeof notice === 'string' && setError(notice),
      (e: unknown) => setError(message(e)),
    );
  const cardOps = (c: Comment, label?: string) => (
    <ReviewComment
      key={c.id}
      project={project.id}
      comment={c}
      cardId={card.id}
      initials={initials}
      agentBusy={agentBusy}
      landed={landed}
      label={label}
      edit={(body) => act(() => actOnComments(project.id, card.id, { kind: 'edit', id: c.id, body }))}
      resolve={() => act(() => actOnComments(project.id, card.id, { kind: 'resolve', id: c.id }))}
      remove={() => act(() => actOnComments(project.id, card.id, { kind: 'remove', id: c.id }))}
      reply={(text) => act(() => replyToReviewComment(project, card.id, c.id, text))}
    />
  );
  const editor = (a: NewAnchor | null, close: () => void) => (
    <NewCommentEditor
      project={project.id}
      anchor={a}
      repo={repo?.name ?? ''}
      cardId={card.id}
      count={comments.length}
      initials={initials}
      save={(c) => {
        close();
        act(() => actOnComments(project.id, card.id, { kind: 'add', comment: c }));
      }}
      sendNow={
        landed
          ? undefined
          : (c) => {
              close();
              act(() => sendReviewCommentNow(project, card.id, c));
            }
      }
      cancel={close}
    />
  );
  const comments_ = comments.filter((c) => c.file && c.repo === repo?.name && c.file === path);
  const canComment = !landed && !older;

  function submit() {
    reportStep({ kind: 'submit', id: card.id });
    setSending(true);
    setError(null);
    submitReview(project, card.id)
      .catch((e: unknown) => setError(message(e)))
      .finally(() => setSending(false));
  }

  // ---- Lines for the agent ----
  const canAsk = Boolean(p.onLines) && Boolean(path) && !landed && !older && !(view === 'file' && edit);
  function checkSelection() {
    if (!canAsk || !area.current || !repo || !path) return setSelection(null);
    const sel = window.getSelection();
    const active = document.activeElement;
    if (!sel || sel.isCollapsed || sel.rangeCount === 0 || (active && (active.tagName === 'TEXTAREA' || active.tagName === 'INPUT'))) return setSelection(null);
    const range = sel.getRangeAt(0);
    if (!area.current.contains(range.commonAncestorContainer)) return setSelection(null);
    const numbers: number[] = [];
    const keys: string[] = [];
    let first: HTMLElement | null = null;
    if (view === 'file') {
      for (const row of area.current.querySelectorAll<HTMLElement>('.src-row')) {
        if (!sel.containsNode(row, true)) continue;
        first ??= row;
        numbers.push(Number(row.dataset.line));
      }
    } else {
      const lines = R.newSideLines(shownHunks);
      for (const row of area.current.querySelectorAll<HTMLElement>('tr.diff-line')) {
        if (!sel.containsNode(row, true)) continue;
        const key = row.querySelector<HTMLElement>('[data-change-key]')?.dataset.changeKey;
        if (!key) continue;
        first ??= row;
        keys.push(key);
        numbers.push(lines.get(key) ?? 0);
      }
    }
    const got = R.selectedRange(numbers);
    if (!got || !first) return setSelection(null);
    const box = area.current.getBoundingClientRect();
    setSelection({ lines: { repo: repo.name, path, ...got }, keys, top: first.getBoundingClientRect().top - box.top + area.current.scrollTop });
  }
  const ask = () => {
    if (!selection || !p.onLines) return;
    p.onLines(selection.lines);
    window.getSelection()?.removeAllRanges();
    setSelection(null);
  };
  useEffect(() => {
    if (!selection) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key.toLowerCase() !== 'k' || !(e.ctrlKey || e.metaKey) || e.altKey || e.shiftKey) return;
      e.preventDefault();
      ask();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  });

  // ---- The diff's hunks with expanded ranges ----
  const left = diff?.left;
  const oldKey = file && repo && left ? `${repo.name}@${left}:${file.oldPath}` : '';
  const old = oldKey ? oldSides[oldKey] : undefined;
  const rangeKey = `${fileKey}@${left ?? ''}`;
  const ranges = expanded[rangeKey] ?? [];
  const canExpand = file ? R.expandable(file, left) : false;
  const shownHunks: HunkData[] = useMemo(() => {
    if (!file) return [];
    if (!old || !('lines' in old)) return file.hunks;
    return ranges.reduce((h, [a, b]) => expandFromRawCode(h, old.lines, a, Math.min(b, old.lines.length) + 1), file.hunks);
  }, [file, old, ranges]);
  const gaps = canExpand ? R.gapsOf(shownHunks, old && 'lines' in old ? old.lines.length : null) : [];
  async function loadOld(): Promise<OldSide | null> {
    if (!file || !repo || !left) return null;
    if (old) return old;
    let side: OldSide;
    try {
      side = await R.readOldSide(repo, left, file.oldPath);
    } catch (e) {
      setError(message(e));
      return null;
    }
    setOldSides((s) => ({ ...s, [oldKey]: side }));
    return side;
  }
  async function expand(range: [number, number] | 'all') {
    const side = await loadOld();
    if (!side || !('lines' in side)) return;
    const r: [number, number] = range === 'all' ? [1, side.lines.length] : range;
    setExpanded((e) => ({ ...e, [rangeKey]: [...(e[rangeKey] ?? []), r] }));
  }

  // ---- Rendering pieces ----
  const language = path ? languageOf(path) : null;
  // Highlighting a long diff takes longer than drawing it: the lines show at once, their colours once highlighted.
  const [tokened, setTokened] = useState<{ hunks: HunkData[]; language: string | null; tokens: HunkTokens | null } | null>(null);
  useEffect(() => {
    if (!shownHunks.length) return;
    let live = true;
    // After the next paint, so the plain lines are on screen first.
    const frame = requestAnimationFrame(() => setTimeout(() => live && setTokened({ hunks: shownHunks, language, tokens: diffTokens(shownHunks, language) })));
    return () => {
      live = false;
      cancelAnimationFrame(frame);
    };
  }, [shownHunks, language]);
  const highlighted = tokened !== null && tokened.hunks === shownHunks && tokened.language === language;
  const tokens = highlighted ? tokened.tokens : null;

  function diffView(): ReactNode {
    if (!file) return <p className="pane-empty">{R.NOT_IN_DIFF}</p>;
    if (!file.hunks.length) return null;
    const placed = R.placeInDiff(comments_, R.changesOf(shownHunks));
    const widgets: Record<string, ReactNode> = {};
    for (const [key, list] of placed.at) widgets[key] = <div className="comment-stack">{list.map((c) => cardOps(c))}</div>;
    if (anchor && anchor.file === path && anchor.changeKey) {
      widgets[anchor.changeKey] = (
        <div className="comment-stack">
          {placed.at.get(anchor.changeKey)?.map((c) => cardOps(c))}
          {editor(anchor, () => setAnchor(null))}
        </div>
      );
    }
    const refused = old && 'refused' in old ? old.refused : null;
    const gapRow = (g: R.Gap) => (
      <Decoration key={`gap-${g.before}`} className="diff-gap">
        <button type="button" className="gap-show" disabled={Boolean(refused)} onClick={() => void expand([g.start, g.end])}>
          {R.showLinesText(g.end - g.start + 1)}
        </button>
      </Decoration>
    );
    return (
      <>
        {gone(placed.gone)}
        <div className="file-diff" data-file={path}>
        <Diff
          viewType="unified"
          diffType={file.type}
          hunks={shownHunks}
          tokens={tokens ?? undefined}
          widgets={widgets}
          selectedChanges={selection?.keys ?? []}
          gutterEvents={
            canComment
              ? {
                  onClick: ({ change }: { change: ChangeData | null }) => {
                    if (!change || !path) return;
                    setCommentingAll(false);
                    setAnchor({ file: path, content: change.content, changeKey: getChangeKey(change), line: changeLine(change) });
                  },
                }
              : undefined
          }
        >
          {(hunks: HunkData[]) => [
            ...hunks.flatMap((h, i) => {
              const g = gaps.find((x) => x.before === i);
              return [...(g ? [gapRow(g)] : []), <Hunk key={`h-${h.content}-${h.oldStart}`} hunk={h} />];
            }),
            ...gaps.filter((g) => g.before === hunks.length).map(gapRow),
          ]}
        </Diff>
        </div>
      </>
    );
  }

  function gone(list: Comment[]) {
    if (!list.length) return null;
    return (
      <div className="comments-gone">
        <h4>{R.goneText(list.length)}</h4>
        {list.map((c) => cardOps(c, R.WAS_ANCHORED))}
      </div>
    );
  }

  function fileView(): ReactNode {
    if (!path || !repo) return null;
    if (edit) {
      return (
        <>
          {comments_.length ? (
            <div className="comments-gone held">
              <h4>{R.heldText(comments_.length)}</h4>
              {comments_.map((c) => cardOps(c, ''))}
            </div>
          ) : null}
          <textarea
            className="editor"
            spellCheck={false}
            readOnly={Boolean(readOnly)}
            rows={splitLines(edit.text).length + 1}
            value={edit.text}
            onChange={(e) => p.setEdit(fileKey, { ...edit, text: e.target.value })}
          />
        </>
      );
    }
    if (!read || read.key !== readKey) return <p className="pane-empty">{R.READING_FILE}</p>;
    const r = read.result;
    if ('failed' in r) {
      return (
        <div className="file-failed">
          <p>{R.couldNotReadText(path)}</p>
          <p>{R.nameMissingText(source?.kind === 'commit')}</p>
          <pre>{r.failed}</pre>
        </div>
      );
    }
    if ('refused' in r) {
      return (
        <div className="file-refused">
          <p>{r.refused}</p>
          {landed ? <p>{R.OWN_CHECKOUT}</p> : null}
          <button type="button" onClick={() => source && void revealOnDisk(source, path).catch((e: unknown) => setError(message(e)))}>
            Reveal on disk
          </button>
        </div>
      );
    }
    const lines = splitLines(r.text);
    const placed = R.placeInFile(comments_, lines);
    const widgets = new Map<number, ReactNode>();
    for (const [n, list] of placed.at) widgets.set(n, <div className="comment-stack">{list.map((c) => cardOps(c))}</div>);
    if (anchor && anchor.file === path && !anchor.changeKey) {
      widgets.set(
        anchor.line,
        <div className="comment-stack">
          {placed.at.get(anchor.line)?.map((c) => cardOps(c))}
          {editor(anchor, () => setAnchor(null))}
        </div>,
      );
    }
    return (
      <>
        {gone(placed.gone)}
        <SourceView
          text={r.text}
          language={language}
          widgets={widgets}
          mark={mark}
          onLine={
            canComment
              ? (n, lineText) => {
                  setCommentingAll(false);
                  setAnchor({ file: path, content: lineText, changeKey: '', line: n });
                }
              : undefined
          }
        />
      </>
    );
  }

  // ---- Edits ----
  const loadedText = read && read.key === readKey && 'text' in read.result ? read.result.text : null;
  async function save() {
    if (!edit || !repo || !path || !source) return;
    setSaving(true);
    try {
      await saveIfUnchanged(source.root, path, edit.was, edit.text);
      p.setEdit(fileKey, null);
      setViews((v) => ({ ...v, [fileKey]: 'file' }));
      setRefresh((n) => n + 1);
    } catch (e) {
      setError(message(e));
    } finally {
      setSaving(false);
    }
  }
  async function doRefresh() {
    setRefresh((n) => n + 1);
    if (edit && source && path) {
      try {
        const now = await readSourceFile(source, path);
        if ('text' in now) p.setEdit(fileKey, { ...edit, was: now.text });
      } catch (e) {
        setError(message(e));
      }
    }
  }

  // ---- Back and lookup ----
  const back = backStack<{ path: string; view: View }>(area, read?.key ?? null, (at) => {
    setPath(at.path);
    setViews((v) => ({ ...v, [`${card.id}:${repo?.name}:${at.path}`]: at.view }));
  });
  const lookup = referenceLookup(source, (hit) => {
    if (path) back.push({ path, view });
    setPath(hit.path);
    setViews((v) => ({ ...v, [`${card.id}:${repo?.name}:${hit.path}`]: 'file' }));
    setMark({ line: hit.line, endLine: null, at: Date.now() });
  });

  // ---- Layout ----
  const counts = (f: R.ListedFile) => R.fileMeta(f, p.grouped);
  const fileButton = (f: R.ListedFile, grouped: boolean) => (
    <button key={f.path} type="button" className={`diff-file${f.path === path ? ' active' : ''}`} data-take={f.path} data-path={f.path} onClick={() => {
      setPath(f.path);
      setAnchor(null);
    }}>
      <span className="diff-file-name">
        {R.baseName(f.path)}
        {f.open ? (
          <span className="mark open">
            <Icon name="pencil" />
            {f.open}
          </span>
        ) : null}
        {f.done ? (
          <span className="mark done">
            <Icon name="check" />
            {f.done}
          </span>
        ) : null}
      </span>
      <span className="diff-file-meta">{grouped ? counts(f) : R.fileMeta(f)}</span>
    </button>
  );
  const changed = repos.filter((r) => (loaded?.diffs[r.name]?.files.length ?? 0) > 0);
  const choices = repo ? [...compareChoices(card, repo).map((m) => ({ value: m, label: R.scopeLabel(m, repo.defaultBranch || 'main') })), ...commitsOf.map((c) => ({ value: R.scopeKey({ commit: c.sha }), label: R.commitLabel(c) }))] : [];
  const width = R.railFor(dragged ?? p.railWidth, area.current?.parentElement?.clientWidth ?? 10000);
  const landing = repo ? (card.landedByRepo as Record<string, { before?: string; after?: string }> | undefined)?.[repo.name] : undefined;
  const target = repo ? ((card.targetByRepo as Record<string, string> | undefined)?.[repo.name] ?? (card.baseByRepo as Record<string, string> | undefined)?.[repo.name] ?? repo.defaultBranch ?? 'main') : 'main';
  const paneFacts: R.PaneFacts = {
    scope,
    older,
    landed,
    repos: repos.length,
    target,
    defaultBranch: repo?.defaultBranch || 'main',
    base: (card.baseByRepo as Record<string, string> | undefined)?.[repo?.name ?? ''] ?? repo?.defaultBranch ?? 'main',
    repo: repo?.name ?? '',
    landing: Boolean(landing),
  };
  const all = comments.filter((c) => !c.file);
  const errors = Object.entries(loaded?.errors ?? {});

  return (
    <div className="files-tab review-body" data-card={card.id}>
      <div className="review-top">
        <HandoffNotes card={card} />
      </div>
      {all.length || commentingAll ? (
        <div className="review-all">
          {all.map((c) => cardOps(c, R.ALL_CHANGES))}
          {commentingAll ? editor(null, () => setCommentingAll(false)) : null}
        </div>
      ) : null}
      <div className="review-grid" style={{ gridTemplateColumns: `${width}px 4px 1fr` }}>
        <div className="diff-rail">
          <div className="diff-rail-top">
            {choices.length > 1 ? <ChoicePicker value={R.scopeKey(scope)} choices={choices} title={R.COMPARE} label={R.COMPARE} onPick={(v) => setScope(R.scopeOf(v))} /> : null}
            <span className="rail-switch">
              <button type="button" aria-pressed={!p.grouped} className={!p.grouped ? 'active' : ''} onClick={() => p.setGrouped(false)}>
                Flat
              </button>
              <button type="button" aria-pressed={p.grouped} className={p.grouped ? 'active' : ''} onClick={() => p.setGrouped(true)}>
                Folders
              </button>
            </span>
          </div>
          {changed.length > 1 ? (
            <div className="repo-tabs" role="tablist">
              {changed.map((r) => (
                <button key={r.name} type="button" role="tab" aria-selected={r.name === repo?.name} onClick={() => chooseRepo(r.name)}>
                  {r.displayName || r.name} <span className="repo-tab-count">{loading ? '…' : R.filesText(loaded?.diffs[r.name]?.files.length ?? 0)}</span>
                </button>
              ))}
            </div>
          ) : null}
          {changed.length > 1 && repo ? <div className="repo-folder">{repo.path}</div> : null}
          <div className="diff-file-list">
            {p.grouped
              ? R.groupByFolder(listed).map((g) => {
                  const key = `${repo?.name}:${g.folder}`;
                  const shut = folded.has(key);
                  return (
                    <div key={g.folder} className="diff-folder">
                      <button
                        type="button"
                        className="diff-folder-head"
                        onClick={() =>
                          setFolded((s) => {
                            const n = new Set(s);
                            if (shut) n.delete(key);
                            else n.add(key);
                            return n;
                          })
                        }
                      >
                        <Icon name={shut ? 'chevronRight' : 'chevronDown'} />
                        <span className="diff-folder-path">{g.folder}</span>
                        <span className="diff-folder-count">{g.files.length}</span>
                        <span className="diff-folder-counts">{`+${g.added} −${g.removed}`}</span>
                      </button>
                      {shut ? null : g.files.map((f) => fileButton(f, true))}
                    </div>
                  );
                })
              : listed.map((f) => fileButton(f, false))}
          </div>
          <p className="diff-rail-note">{R.listNote(paneFacts)}</p>
        </div>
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
            <div className="file-head">
              <span className="file-head-path">{path}</span>
              {back.button}
              {file ? (
                <span className="view-switch">
                  <button type="button" aria-pressed={view === 'diff'} className={view === 'diff' ? 'active' : ''} onClick={() => setViews((v) => ({ ...v, [fileKey]: 'diff' }))}>
                    Diff
                  </button>
                  <button type="button" aria-pressed={view === 'file'} className={view === 'file' ? 'active' : ''} onClick={() => setViews((v) => ({ ...v, [fileKey]: 'file' }))}>
                    File
                  </button>
                </span>
              ) : null}
              {view === 'diff' && file ? (
                old && 'refused' in old ? (
                  <span className="file-head-note">{R.cannotExpandText(old.refused)}</span>
                ) : canExpand && (gaps.length > 0 || !old) ? (
                  <button type="button" className="expand-all" onClick={() => void expand('all')}>
                    {R.EXPAND_ALL}
                  </button>
                ) : ranges.length ? (
                  <button type="button" className="collapse" onClick={() => setExpanded((e) => ({ ...e, [rangeKey]: [] }))}>
                    {R.COLLAPSE}
                  </button>
                ) : null
              ) : null}
              {view === 'diff' && file && language && file.hunks.length && highlighted && !tokens ? <span className="file-head-note">{R.NO_HIGHLIGHT}</span> : null}
              {view === 'file' && readOnly && (edit || loadedText !== null) ? (
                <span className="read-only" title={R.READ_ONLY_TITLE}>
                  {R.readOnlyText(readOnly)}
                </span>
              ) : null}
              {view === 'file' && edit ? (
                <>
                  <button type="button" onClick={() => p.setEdit(fileKey, null)}>
                    Discard
                  </button>
                  <button type="button" className="primary file-save" disabled={saving || Boolean(readOnly) || edit.text === edit.was} onClick={() => void save()}>
                    {saving ? 'Saving…' : 'Save'}
                  </button>
                </>
              ) : null}
              {view === 'file' && !edit && !readOnly && loadedText !== null ? (
                <button
                  type="button"
                  className="file-edit"
                  onClick={() => {
                    setAnchor(null);
                    p.setEdit(fileKey, { was: loadedText, text: loadedText });
                  }}
                >
                  Edit
                </button>
              ) : null}
              <button type="button" className="file-refresh" onClick={() => void doRefresh()}>
                Refresh
              </button>
            </div>
          ) : null}
          <div
            className={`review-code${view === 'diff' ? ' diff' : ' file'}`}
            ref={area}
            onClick={lookup.onClick}
            onMouseUp={checkSelection}
            onKeyUp={checkSelection}
          >
            {lookup.menu}
            {selection ? (
              <button type="button" className="ask-agent" style={{ top: selection.top }} onMouseDown={(e) => e.preventDefault()} onClick={ask}>
                {R.ASK_AGENT} <span className="key-hint">{shortcutDisplay('CommandOrControl+K')}</span>
              </button>
            ) : null}
            {errors.map(([r, e]) => (
              <pre key={r} className="repo-diff-error">
                {e}
              </pre>
            ))}
            {!loaded && errors.length === 0 ? (
              <p className="pane-empty loading">{R.READING_DIFF}</p>
            ) : !path ? (
              loaded ? <p className="pane-empty">{R.emptyText(paneFacts)}</p> : null
            ) : view === 'diff' ? (
              diffView()
            ) : (
              fileView()
            )}
          </div>
          {error ? <pre className="submit-error">{error}</pre> : null}
          {landed ? (
            <div className="review-bar landed">
              {R.landedOnText(target)}
              {landing?.before && landing.after ? ` ${landing.before.slice(0, 7)} → ${landing.after.slice(0, 7)} · ` : ' '}
              {R.LANDED_RECORD}
            </div>
          ) : (
            <SubmitBar
              column={card.column}
              comments={comments}
              sending={sending}
              nav={{ text: R.navText(order, chosen), prev: () => go(-1), next: () => go(1) }}
              commentingAll={commentingAll}
              onFirstUnresolved={() => {
                const first = order.find((c) => !c.resolved);
                if (first) goToComment(first.id);
              }}
              onCommentAll={() => {
                setAnchor(null);
                setCommentingAll(true);
              }}
              onSubmit={submit}
            />
          )}
        </div>
      </div>
    </div>
  );

  function go(step: 1 | -1) {
    const id = R.stepComment(order, chosen, step);
    if (id) goToComment(id);
  }
}
