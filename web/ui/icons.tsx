// Single-colour marks from the standard icon set, drawn in the current text colour.
import {
  faArrowUp,
  faBars,
  faBook,
  faCaretDown,
  faCheck,
  faChevronDown,
  faChevronLeft,
  faChevronRight,
  faChevronUp,
  faCircleNotch,
  faClone,
  faDiagramProject,
  faEllipsis,
  faFile,
  faFolderOpen,
  faFolderTree,
  faGauge,
  faGear,
  faGripVertical,
  faLock,
  faMagnifyingGlass,
  faMinus,
  faPalette,
  faPencil,
  faPlus,
  faRotate,
  faTableColumns,
  faTrashCan,
  faTriangleExclamation,
  faXmark,
  type IconDefinition,
} from '@fortawesome/free-solid-svg-icons';

const ICONS = {
  check: faCheck,
  trash: faTrashCan,
  clone: faClone,
  lock: faLock,
  search: faMagnifyingGlass,
  cross: faXmark,
  caret: faCaretDown,
  grip: faGripVertical,
  warning: faTriangleExclamation,
  pencil: faPencil,
  gear: faGear,
  chevronLeft: faChevronLeft,
  chevronRight: faChevronRight,
  chevronUp: faChevronUp,
  chevronDown: faChevronDown,
  arrowUp: faArrowUp,
  plus: faPlus,
  minus: faMinus,
  bars: faBars,
  columns: faTableColumns,
  folderTree: faFolderTree,
  diagram: faDiagramProject,
  file: faFile,
  palette: faPalette,
  books: faBook,
  gauge: faGauge,
  rotate: faRotate,
  ellipsis: faEllipsis,
  folders: faFolderOpen,
  spinner: faCircleNotch,
} satisfies Record<string, IconDefinition>;

export type IconName = keyof typeof ICONS;

/** The view box that centres an icon in a square of the larger of its width and 512. */
export function squareBox(width: number, height: number): string {
  const side = Math.max(width, 512);
  return `${(width - side) / 2} ${(height - side) / 2} ${side} ${side}`;
}

export function Icon({ name, title }: { name: IconName; title?: string }) {
  const [width, height, , , path] = ICONS[name].icon;
  const paths = Array.isArray(path) ? path : [path];
  return (
    <svg className="mark" viewBox={squareBox(width, height)} aria-hidden="true" focusable="false">
      {title ? <title>{title}</title> : null}
      {paths.map((d, i) => (
        <path key={i} d={d} />
      ))}
    </svg>
  );
}

/** The mark of a run's state: a spinner while running, a warning when failed, a minus when stopped, else a check. */
export function RunMark({ state }: { state?: string | null }) {
  if (!state) return null;
  const name: IconName = state === 'running' ? 'spinner' : state === 'failed' ? 'warning' : state === 'stopped' ? 'minus' : 'check';
  return (
    <span className={`run-mark ${state}`}>
      <Icon name={name} />
    </span>
  );
}
