// Escape leaves full size unless something else wants it.
import { useEffect } from 'react';
import { escapeLeaves, setFullSize } from '../../board/pane';

// Focus and overlays that keep Escape for themselves.
const OVERLAYS = '.card-menu-list, .filter-menu, .sheet-backdrop, dialog[open], [role="dialog"], [role="menu"], .popover';

export function useFullSizeEscape(project: string, full: boolean) {
  useEffect(() => {
    if (!full) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      const el = document.activeElement as HTMLElement | null;
      const focus =
        el && el !== document.body
          ? { tag: el.tagName, editable: el.isContentEditable, inTerminal: Boolean(el.closest('.xterm, .terminal-area')) }
          : null;
      if (escapeLeaves({ handled: e.defaultPrevented, focus, overlay: Boolean(document.querySelector(OVERLAYS)) })) setFullSize(project, false);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [full, project]);
}
