// Files mode: a project's repo at the tip of a branch, its tree, Find a file, the source view with word lookup and
// back navigation, and line comments the human sends to the assistant.
import { errorMessage } from '../../base/errors';
import { useEffect, useMemo, useRef, useState } from 'react';
import type { ProjectRecord } from '../../project/project';
import { updateBoard, type Board, type Card } from '../../board/board';
import { withRailWidth } from '../../board/layout';
import type { GrepHit } from '../../library/repo';
import { repoCommentsFile, repoCommentsNoted, type RepoAnchor } from '../../library/repoComments';
import { userInitials } from '../../sessions/repoChecks';
import { backStack, referenceLookup } from '../../source/view/lookup';
import { PendingBadge, SendButton } from '../../comments/view/CommentRail';
import { useCommentRail } from '../../comments/view/useCommentRail';
import { ChoicePicker } from '../../ui/ChoicePicker';
import { RailDivider } from '../../ui/RailDivider';
import { useStore } from '../../ui/useStore';
import type { ChoiceGroup } from '../../ui/picker';
import * as T from '../files';
import { FileCode } from './FileCode';
import { FindBox, FindResults } from './FindFile';
import { RepoTree } from './RepoTree';
import { useFileLocation } from './useFileLocation';
import { useFindFile } from './useFindFile';
import { useRepoFile } from './useRepoFile';
import '../../styles/files.css';
import { assistant } from '../../board/services/assistant';

const RAIL_DEFAULT = 260;
const RAIL_MIN = 180;
const CODE_MIN = 300;

export function FilesMode({ project, board, cards }: { project: ProjectRecord; board: Board | null; cards: readonly Card[] }) {
  const repos = project.repos;
  const at = useFileLocation(project);
  const { record, branch, path, source, setLoc, setMark } = at;
  const [error, setError] = useState<string | null>(null);
  const [initials, setInitials] = useState('');
  const [dragged, setDragged] = useState<number | null>(null);
  const area = useRef<HTMLDivElement>(null);
  const noted = useStore(repoCommentsNoted).get(project.id) ?? 0;

  useEffect(() => {
    if (record) void userInitials(record.path).then(setInitials, () => setInitials(''));
  }, [record?.path]);

  const { current, text } = useRepoFile(source, path, at.fileKey, at.loc.carried, setLoc);

  const rail = useCommentRail<RepoAnchor>({
    key: record ? `${project.id}\n${record.name}\n${branch}` : null,
    noted,
    path: () => repoCommentsFile(project, record!.name, branch),
    setError,
    question: (ids) => T.fileCardsText(ids, record!.name, branch),
    assistant: {
      refusal: () => assistant.get().assistantRefusal(project.id),
      ask: (q) => assistant.get().askAssistant(project.id, q),
    },
    cardId: (id) => `files-comment-${id}`,
  });

  const back = backStack<{ path: string; branch: string }>(area, current, (to) => {
    setMark(null);
    if (to.path === path && to.branch === branch && current) return true;
    setLoc((l) => ({ ...l, branch: to.branch, path: to.path, carried: false }));
  });
  useEffect(() => back.clear(), [record?.name, branch]);
  const lookup = referenceLookup(source, (hit: GrepHit) => {
    if (path) back.push({ path, branch });
    setLoc((l) => ({ ...l, repo: record!.name, branch, path: hit.path, carried: false }));
    setMark({ line: hit.line, endLine: null, at: Date.now() });
  });

  const counts = useMemo(() => T.openCommentCounts(rail.comments), [rail.comments]);
  const find = useFindFile(source, at.key, at.openPath, setError);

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
  const face = `${repos.length > 1 ? `${record.displayName || record.name} · ` : ''}${branch}`;

  return (
    <div className="files-mode">
      <div className="files-rail" style={{ width, flexBasis: width }}>
        <div className="files-picker">
          <ChoicePicker
            value={`${record.name}\n${branch}`}
            choices={groups}
            onPick={at.pickBranch}
            face={face}
            title={T.PICKER_TITLE}
            label={T.PICKER_TITLE}
          />
        </div>
        <FindBox find={find} />
        <div className="rail-head">
          <PendingBadge count={rail.pending} />
          <span className="rail-label">Comments</span>
          <SendButton count={rail.pending} onSend={rail.send} />
        </div>
        <div className="files-list" ref={find.results}>
          {/* The tree stays mounted under a search, so its opened folders survive it. */}
          <div hidden={find.query !== ''}>
            <RepoTree source={source!} counts={counts} active={path} open={at.openPath} problem={setError} />
          </div>
          <FindResults find={find} counts={counts} open={at.openPath} />
        </div>
        <div className="files-foot">{T.atTip(record.path, branch)}</div>
      </div>
      <RailDivider
        limit={(w, holder) => Math.max(RAIL_MIN, Math.min(w, holder.getBoundingClientRect().width - CODE_MIN))}
        onDrag={setDragged}
        onDrop={storeWidth}
      />
      <div className="files-main">
        <div className="file-head">
          {back.button}
          <span className="file-path">{path ?? ''}</span>
        </div>
        <div className="files-code" ref={area} onClick={lookup.onClick}>
          <FileCode
            projectId={project.id}
            repo={record.name}
            branch={branch}
            source={source!}
            path={path}
            current={current}
            text={text}
            mark={at.mark}
            rail={rail}
            initials={initials}
            setError={setError}
          />
          {lookup.menu}
        </div>
        {error ? <div className="files-error">{error}</div> : null}
      </div>
    </div>
  );
}
