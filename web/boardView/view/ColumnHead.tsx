// A column's head: its name and count (folded: one line), and on Done the archived cards' toggle and Archive.
import type { ProjectRecord } from '../../project/project';
import { archiveDone } from '../../board/board';
import { columnName } from '../../board/cardRules';
import { foldedHead } from '../geometry';
import { plural } from '../../base/plural';

interface ColumnHeadProps {
  project: ProjectRecord;
  column: string;
  count: number;
  /** `foldable`: folded for lack of room; `isFolded`: drawn folded now (the person has not opened it). */
  foldable: boolean;
  isFolded: boolean;
  opened: string | null;
  setOpened(column: string | null): void;
  archived: number;
  archivableCount: number;
  showArchived: boolean;
  setShowArchived(show: boolean): void;
}

export function ColumnHead({
  project,
  column,
  count,
  foldable,
  isFolded,
  opened,
  setOpened,
  archived,
  archivableCount,
  showArchived,
  setShowArchived,
}: ColumnHeadProps) {
  return (
    <header
      className="column-head"
      tabIndex={isFolded ? 0 : -1}
      onClick={() => foldable && setOpened(opened === column ? null : column)}
      onKeyDown={(e) => {
        if (foldable && (e.key === 'Enter' || e.key === ' ')) setOpened(column);
        if (e.key === 'Escape') setOpened(null);
      }}
    >
      {isFolded ? (
        <span className="column-name">{foldedHead(columnName(project, column), count)}</span>
      ) : (
        <>
          <span className="column-name">{columnName(project, column)}</span>
          <span className="column-count">{count}</span>
        </>
      )}
      {column === 'done' && !isFolded && archived ? (
        <button
          type="button"
          className="column-archived"
          title={`${showArchived ? 'Hide' : 'Show'} ${plural(archived, 'archived card')}`}
          onClick={(e) => {
            e.stopPropagation();
            setShowArchived(!showArchived);
          }}
        >
          +{archived}
        </button>
      ) : null}
      {column === 'done' && !isFolded && archivableCount ? (
        <button
          type="button"
          className="column-archive"
          title={`Take ${plural(archivableCount, 'finished card')} out of Done. Unarchive is on the card's Terminal tab.`}
          onClick={(e) => {
            e.stopPropagation();
            void archiveDone(project.id);
          }}
        >
          Archive
        </button>
      ) : null}
    </header>
  );
}
