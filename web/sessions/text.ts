/// Text rules of the agent's message box: the lines a message is about, and walking back through what was said.

/** Lines of a repo file a message is about. */
export interface Lines {
  repo: string;
  path: string;
  from: number;
  to: number;
}

/** "<repo> · <path>:<from>", or "…:<from>–<to>" for more than one line. */
export const linesLabel = (l: Lines) => `${l.repo} · ${l.path}:${l.from}${l.to !== l.from ? `–${l.to}` : ''}`;

/** The message with the lines it is about in front. */
export const withLines = (l: Lines | null, message: string) => (l ? `Lines: ${linesLabel(l)}\n\n${message}` : message);

/** A step through the agent's past messages: the text to show, or null when the key is not the walk's. */
interface HistoryWalker {
  key(key: 'ArrowUp' | 'ArrowDown', text: string, caret: { onFirstLine: boolean; onLastLine: boolean }): string | null;
  /** Typing or sending leaves the walk. */
  leave(): void;
}

/**
 * Walks `said` (oldest first) from the newest back: ArrowUp on the first line steps back, ArrowDown on the last line
 * steps forward, and past the newest the unsent draft comes back.
 */
export function historyWalker(said: () => readonly string[]): HistoryWalker {
  let at: number | null = null;
  let draft = '';
  return {
    key(key, text, caret) {
      const list = said();
      if (key === 'ArrowUp') {
        if (!caret.onFirstLine || list.length === 0) return null;
        if (at === null) {
          draft = text;
          at = list.length;
        }
        if (at === 0) return null;
        at -= 1;
        return list[at]!;
      }
      if (!caret.onLastLine || at === null) return null;
      at += 1;
      if (at >= list.length) {
        at = null;
        return draft;
      }
      return list[at]!;
    },
    leave() {
      at = null;
    },
  };
}
