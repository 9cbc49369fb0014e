// Files mode: a project's repo at the tip of a branch, its tree, Find a file, the source view with word lookup and
// back navigation, and line comments the human sends to the assistant.
import { useEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import type { ProjectRecord } from '../../project/project';
import { updateBoard, type Board, type Card } from '../../board/board';
import { withRailWidth } from '../../board/layout';
import { newCardFromComment } from '../../cardForm/cardForm';
import { addComment, addReply, anchorLine, onCommentsFile, readComments, removeComment, setResolved, type ContentComment } from '../../library/content';
import { countText, listAllFiles, matchPaths, readSourceFile, revealOnDisk, sourceKey, type FileRead, type GrepHit, type RepoSource } from '../../library/repo';
import { repoAnchorOf, repoCommentsFile, repoCommentsNoted, shownFile, type RepoAnchor } from '../../library/repoComments';
import { userInitials } from '../../sessions/repoChecks';
import { languageOf } from '../../base/languages';
import { SourceView, type SourceMark } from '../../source/view/SourceView';
import { backStack, referenceLookup } from '../../source/view/lookup';
import { CommentCard, DraftComment, PendingBadge, SendButton } from '../../comments/view/CommentRail';
import { useComments } from '../../comments/view/useComments';
import { ChoicePicker } from '../../ui/ChoicePicker';
import { RailDivider } from '../../ui/RailDivider';
import { useStore } from '../../ui/useStore';
import { shortcutDisplay } from '../../ui/shortcut';
import type { ChoiceGroup } from '../../ui/picker';
import * as T from '../files';
import { CountBadge, RepoTree } from './RepoTree';
import { errorMessage } from '../../base/errors';
import '../../styles/files.css';
import { assistant } from '../../board/services/assistant';

const nowSeconds = () => Math.floor(Date.now() / 1000);
const RAIL_DEFAULT = 260;
const RAIL_MIN = 180;
const CODE_MIN = 300;

interface Location {
  repo: string;
  branch: string | null;
  path: string | null;
  carried: boolean;
}
type Read = { key: string; read: FileRead } | { key: string; failed: string };

export function FilesMode({ project, board, cards }: { project: ProjectRecord; board: Board | null; cards: readonly Card[] }) {
  const repos = project.repos;
  const [loc, setLoc] = useState<Location>({ repo: repos[0]?.name ?? '', branch: null, path: null, carried: false });
  const record = repos.find((r) => r.name === loc.repo) ?? repos[0];
  const named = record?.name === loc.repo;
  const branch = (named ? loc.branch : null) ?? (record ? T.defaultBranchOf(record) : '');
  const path = named ? loc.path : null;
  const source: RepoSource | null = useMemo(() => (record ? { kind: 'commit', root: record.path, rev: branch } : null), [record?.path, branch]);
  const key = source ? sourceKey(source) : '';
  const fileKey = `${key}:${path ?? ''}`;

  const [mark, setMark] = useState<SourceMark | null>(null);
  const [read, setRead] = useState<Read | null>(null);
  const [draft, setDraft] = useState<{ anchor: RepoAnchor; text: string } | null>(null);
  const [replies, setReplies] = useState<Record<string, string>>({});
  const [error, setError] = useState<string | null>(null);
  const [initials, setInitials] = useState('');
  const [dragged, setDragged] = useState<number | null>(null);
  const area = useRef<HTMLDivElement>(null);
  const noted = useStore(repoCommentsNoted).get(project.id) ?? 0;
  const shown = useStore(shownFile);

  // An agent's show_file: its repo at the default branch, its file, and the lines.
  useEffect(() => {
    if (!shown || shown.project !== project.id) return;
    setLoc({ repo: shown.repo, branch: null, path: shown.path, carried: false });
    setMark(shown.line === undefined ? null : { line: shown.line, endLine: shown.endLine ?? null, at: shown.at });
  }, [shown?.at]);

  useEffect(() => {
    if (record) void userInitials(record.path).then(setInitials, () => setInitials(''));
  }, [record?.path]);

  // Reading the file, kept for that exact location only.
  useEffect(() => {
    setRead(null);
    if (!source || !path) return;
    let live = true;
    const carried = loc.carried;
    readSourceFile(source, path).then(
      (r) => live && setRead({ key: fileKey, read: r }),
      (e: unknown) => {
        if (!live) return;
        // A file the new branch lacks just closes.
        if (carried) setLoc((l) => ({ ...l, path: null, carried: false }));
        else setRead({ key: fileKey, failed: errorMessage(e) });
      },
    );
    return () => void (live = false);
  }, [fileKey]);
  const current = read?.key === fileKey ? read : null;
  const text = current && 'read' in current && 'text' in current.read ? current.read.text : null;

  const commentsPath = <T,>(op: (file: string) => Promise<T>) => onCommentsFile(() => repoCommentsFile(project, record!.name, branch), op);
  const [comments, setComments] = useComments(record ? `${project.id}\n${record.name}\n${branch}` : null, noted, () => commentsPath(readComments), (e) => setError(errorMessage(e)));

  const back = backStack<{ path: string; branch: string }>(area, current, (at) => {
    setMark(null);
    if (at.path === path && at.branch === branch && current) return true;
    setLoc((l) => ({ ...l, branch: at.branch, path: at.path, carried: false }));
  });
  useEffect(() => back.clear(), [record?.name, branch]);
  const lookup = referenceLookup(source, (hit: GrepHit) => {
    if (path) back.push({ path, branch });
    setLoc((l) => ({ ...l, repo: record!.name, branch, path: hit.path, carried: false }));
    setMark({ line: hit.line, endLine: null, at: Date.now() });
  });

  const counts = useMemo(() => T.openCommentCounts(comments), [comments]);

  const store = (op: (file: string) => Promise<ContentComment[]>) => {
    setError(null);
    commentsPath(op).then(setComments, (e: unknown) => setError(errorMessage(e)));
  };

  const openPath = (p: string) => {
    setLoc((l) => ({ ...l, repo: record!.name, branch, path: p, carried: false }));
    setMark(null);
  };

  // ---- Comments on the open file ----
  const onFile = comments.filter((c) => repoAnchorOf(c)?.path === path);
  const placed = new Map<number, ContentComment[]>();
  const unplaced: ContentComment[] = [];
  for (const c of onFile) {
    const a = repoAnchorOf(c)!;
    const n = text === null ? null : anchorLine(text, { kind: 'line', context: a.context, line: a.line });
    if (n === null) unplaced.push(c);
    else placed.set(n, [...(placed.get(n) ?? []), c]);
  }
  const lineNow = (c: ContentComment) => {
    const a = repoAnchorOf(c)!;
    return text === null ? null : anchorLine(text, { kind: 'line', context: a.context, line: a.line });
  };

  const card = (c: ContentComment, head: string) => {
    const a = repoAnchorOf(c)!;
    const actions = c.card ? (
      <span className="files-card" title={T.CARD_TITLE}>
        {T.cardLabel(c.card)}
      </span>
    ) : c.resolved ? null : (
      <button
        type="button"
        className="files-new-card"
        title={T.NEW_CARD_TITLE}
        onClick={() => newCardFromComment(project.id, { id: c.id, body: c.body, repo: a.repo, branch: a.branch, path: a.path, line: lineNow(c) ?? a.line, context: a.context })}
      >
        {T.NEW_CARD}
      </button>
    );
    return (
      <CommentCard
        key={c.id}
        id={`files-comment-${c.id}`}
        comment={c}
        says={{ head, line: a.context }}
        initials={initials}
        replyText={replies[c.id] ?? ''}
        onText={(t) => setReplies((r) => ({ ...r, [c.id]: t }))}
        onResolve={() => store((f) => setResolved(f, c.id, !c.resolved))}
        onRemove={() => store((f) => removeComment(f, c.id))}
        onReply={(body) => {
          setReplies(({ [c.id]: _gone, ...rest }) => rest);
          store((f) => addReply(f, c.id, { at: nowSeconds(), from: 'you', body, pending: true }));
        }}
        actions={actions}
      />
    );
  };

  const submitDraft = () => {
    if (!draft || !draft.text.trim()) return;
    const c: ContentComment = {
      id: crypto.randomUUID().slice(0, 8),
      at: nowSeconds(),
      from: 'you',
      anchor: draft.anchor as unknown as ContentComment['anchor'],
      body: draft.text.trim(),
      replies: [],
      pending: true,
    };
    setDraft(null);
    store((f) => addComment(f, c));
  };
  const draftOpen = draft && draft.anchor.repo === record?.name && draft.anchor.branch === branch && draft.anchor.path === path ? draft : null;
  const draftCard = draftOpen ? (
    <DraftComment
      on={{ head: T.lineHead(draftOpen.anchor.line), line: draftOpen.anchor.context }}
      text={draftOpen.text}
      hint={T.COMMENT_HINT}
      onText={(text) => setDraft({ ...draftOpen, text })}
      onDiscard={() => setDraft(null)}
      onComment={submitDraft}
    />
  ) : null;

  const widgets = new Map<number, ReactNode>();
  for (const [n, list] of placed) widgets.set(n, <>{list.map((c) => card(c, T.lineHead(n)))}</>);
  if (draftOpen) widgets.set(draftOpen.anchor.line, <>{widgets.get(draftOpen.anchor.line)}{draftCard}</>);

  // ---- Sending ----
  const openIds = new Set(comments.filter((c) => c.resolved !== true).map((c) => c.id));
  const pending = T.filesPending(comments, replies, draft?.text ?? null);
  const send = () => {
    if (!record) return;
    setError(null);
    const typed = Object.entries(replies).filter(([id, t]) => openIds.has(id) && t.trim() !== '');
    const thread =
      draft && draft.text.trim()
        ? { id: crypto.randomUUID().slice(0, 8), at: nowSeconds(), from: 'you', anchor: draft.anchor as unknown as ContentComment['anchor'], body: draft.text.trim(), replies: [] }
        : undefined;
    const sending = { replies: typed.map(([comment, t]) => ({ comment, reply: { at: nowSeconds(), from: 'you', body: t.trim() } })), ...(thread ? { thread } : {}) };
    commentsPath((f) =>
      T.sendRepoComments(f, sending, record.name, branch, {
        refusal: () => assistant.get().assistantRefusal(project.id),
        ask: (q) => assistant.get().askAssistant(project.id, q),
      }),
    )
      .then(
        (r) => {
          setComments(r.all);
          // A refused send stored nothing, so what was typed stays in its boxes.
          if (r.failed && !r.ids.length) return setError(r.failed);
          setReplies((all) => Object.fromEntries(Object.entries(all).filter(([id]) => !typed.some(([t]) => t === id))));
          if (thread) setDraft(null);
          if (r.failed) setError(r.failed);
        },
        (e: unknown) => setError(errorMessage(e)),
      );
  };

  // ---- Find a file ----
  const [query, setQuery] = useState('');
  const [active, setActive] = useState(0);
  const [all, setAll] = useState<{ key: string; paths: string[] | null }>({ key: '', paths: null });
  const find = useRef<HTMLInputElement>(null);
  const results = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const keys = (e: globalThis.KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey && e.key.toLowerCase() === 'p') {
        e.preventDefault();
        find.current?.focus();
        find.current?.select();
      }
    };
    window.addEventListener('keydown', keys);
    return () => window.removeEventListener('keydown', keys);
  }, []);
  useEffect(() => {
    setQuery('');
    setAll({ key: '', paths: null });
  }, [key]);
  const typed = (q: string) => {
    setQuery(q);
    setActive(0);
    if (q && source && all.key !== key) {
      setAll({ key, paths: null });
      listAllFiles(source).then(
        (paths) => setAll((a) => (a.key === key ? { key, paths } : a)),
        (e: unknown) => {
          setAll({ key: '', paths: null });
          setError(errorMessage(e));
        },
      );
    }
  };
  const matched = useMemo(() => (query && all.key === key && all.paths ? matchPaths(all.paths, query) : null), [query, all, key]);
  useEffect(() => {
    results.current?.querySelector('.find-row.active')?.scrollIntoView?.({ block: 'nearest' });
  }, [active]);
  const findKeys = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      setQuery('');
    } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      const most = (matched?.paths.length ?? 1) - 1;
      setActive((a) => Math.max(0, Math.min(most, a + (e.key === 'ArrowDown' ? 1 : -1))));
    } else if (e.key === 'Enter') {
      const p = matched?.paths[active];
      if (p) openPath(p);
    }
  };

  // ---- Layout ----
  if (!record) {
    return (
      <div className="files-mode">
        <div className="files-rail" style={{ width: RAIL_DEFAULT }}>
          <p className="tree-note">{T.NO_REPOS}</p>
        </div>
        <div className="files-main">
          <p className="pane-empty">{T.NOTHING_TO_BROWSE}</p>
        </div>
      </div>
    );
  }

  const stored = typeof board?.railWidth === 'number' ? (board.railWidth as number) : null;
  const width = dragged ?? stored ?? RAIL_DEFAULT;
  const storeWidth = (w: number | null) => {
    setDragged(null);
    void updateBoard(project.id, (b) => withRailWidth(b, w)).catch((e: unknown) => setError(errorMessage(e)));
  };

  const groups: ChoiceGroup[] = repos.map((r) => {
    const def = T.defaultBranchOf(r);
    return {
      label: r.displayName || r.name,
      choices: T.branchChoices(project, r, cards).map((b) => ({ value: `${r.name}\n${b}`, label: b, ...(b === def ? { meta: 'default' } : {}) })),
    };
  });
  const pickBranch = (value: string) => {
    const [repo, b] = value.split('\n') as [string, string];
    setMark(null);
    if (repo !== record.name) setLoc({ repo, branch: null, path: null, carried: false });
    else if (b !== branch) setLoc((l) => ({ ...l, repo, branch: b, carried: l.path !== null }));
  };
  const face = `${repos.length > 1 ? `${record.displayName || record.name} · ` : ''}${branch}`;

  let code: ReactNode;
  if (!path) code = <p className="pane-empty">{T.PICK_A_FILE}</p>;
  else if (!current) code = <p className="pane-empty">{T.READING_FILE}</p>;
  else if ('failed' in current)
    code = (
      <div className="files-failed">
        <p>{T.couldNotRead(path)}</p>
        <pre>{current.failed}</pre>
      </div>
    );
  else if ('refused' in current.read)
    code = (
      <div className="files-refused">
        <p>{current.read.refused}</p>
        <p className="note">{T.revealNote(branch)}</p>
        <button type="button" className="refresh" onClick={() => revealOnDisk(source!, path).catch((e: unknown) => setError(errorMessage(e)))}>
          {T.REVEAL}
        </button>
      </div>
    );
  else
    code = (
      <>
        {unplaced.length ? <div className="files-unplaced">{unplaced.map((c) => card(c, T.LINE_TYPED_OVER))}</div> : null}
        <SourceView
          text={current.read.text}
          language={languageOf(path)}
          widgets={widgets}
          mark={mark}
          onLine={(n, lineText) => setDraft({ anchor: { repo: record.name, branch, path, line: n, context: lineText }, text: '' })}
        />
      </>
    );

  return (
    <div className="files-mode">
      <div className="files-rail" style={{ width, flexBasis: width }}>
        <div className="files-picker">
          <ChoicePicker value={`${record.name}\n${branch}`} choices={groups} onPick={pickBranch} face={face} title={T.PICKER_TITLE} label={T.PICKER_TITLE} />
        </div>
        <div className="files-find">
          <input
            ref={find}
            className="find-box"
            placeholder={T.FIND_TITLE}
            aria-label={T.FIND_TITLE}
            value={query}
            onChange={(e) => typed(e.target.value)}
            onKeyDown={findKeys}
          />
          {query ? (
            <button type="button" className="find-clear" title={T.CLEAR_TITLE} onClick={() => setQuery('')}>
              ×
            </button>
          ) : (
            <span className="find-hint" title={T.FIND_TITLE}>
              {shortcutDisplay('CommandOrControl+P')}
            </span>
          )}
        </div>
        <div className="rail-head">
          <PendingBadge count={pending} />
          <span className="rail-label">Comments</span>
          <SendButton count={pending} onSend={send} />
        </div>
        <div className="files-list" ref={results}>
          {/* The tree stays mounted under a search, so its opened folders survive it. */}
          <div hidden={query !== ''}>
            <RepoTree source={source!} counts={counts} active={path} open={openPath} problem={setError} />
          </div>
          {!query ? null : !matched ? (
              <p className="tree-note">{T.READING}</p>
            ) : !matched.total ? (
              <p className="tree-note">{T.NO_MATCH}</p>
            ) : (
              <>
                {matched.paths.map((p, i) => {
                  const cut = p.lastIndexOf('/');
                  return (
                    <button key={p} type="button" className={`find-row${i === active ? ' active' : ''}`} data-path={p} onClick={() => openPath(p)}>
                      <span className="tree-name">{p.slice(cut + 1)}</span>
                      <span className="find-folder">{cut < 0 ? '' : p.slice(0, cut)}</span>
                      <CountBadge n={counts.get(p) ?? 0} />
                    </button>
                  );
                })}
                {matched.total > matched.paths.length ? <p className="tree-note">{T.firstOfTotal(matched.paths.length, countText(matched.total))}</p> : null}
              </>
            )}
        </div>
        <div className="files-foot">{T.atTip(record.path, branch)}</div>
      </div>
      <RailDivider limit={(w, holder) => Math.max(RAIL_MIN, Math.min(w, holder.getBoundingClientRect().width - CODE_MIN))} onDrag={setDragged} onDrop={storeWidth} />
      <div className="files-main">
        <div className="file-head">
          {back.button}
          <span className="file-path">{path ?? ''}</span>
        </div>
        <div className="files-code" ref={area} onClick={lookup.onClick}>
          {code}
          {lookup.menu}
        </div>
        {error ? <div className="files-error">{error}</div> : null}
      </div>
    </div>
  );
}
