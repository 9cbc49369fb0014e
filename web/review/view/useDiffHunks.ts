// The Files tab's diff: its hunks with the ranges the person expanded, the gaps left, and their colours.
import { useEffect, useMemo, useState } from 'react';
import { expandFromRawCode, type FileData, type HunkData, type HunkTokens } from 'react-diff-view';
import type { RepoRecord } from '../../project/project';
import * as R from '../reviewPane';
import { diffTokens } from '../../source/highlight';
import { errorMessage } from '../../base/errors';

export function useDiffHunks(
  file: FileData | null,
  repo: RepoRecord | null,
  left: string | undefined,
  fileKey: string,
  language: string | null,
  setError: (text: string) => void,
) {
  const [oldSides, setOldSides] = useState<Record<string, R.OldSide>>({});
  const [expanded, setExpanded] = useState<Record<string, [number, number][]>>({});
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
  async function loadOld(): Promise<R.OldSide | null> {
    if (!file || !repo || !left) return null;
    if (old) return old;
    let side: R.OldSide;
    try {
      side = await R.readOldSide(repo, left, file.oldPath);
    } catch (e) {
      setError(errorMessage(e));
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
  const collapse = () => setExpanded((e) => ({ ...e, [rangeKey]: [] }));

  // Highlighting a long diff takes longer than drawing it: the lines show at once, their colours once highlighted.
  const [tokened, setTokened] = useState<{ hunks: HunkData[]; language: string | null; tokens: HunkTokens | null } | null>(null);
  useEffect(() => {
    if (!shownHunks.length) return;
    let live = true;
    // After the next paint, so the plain lines are on screen first.
    const frame = requestAnimationFrame(() =>
      setTimeout(() => live && setTokened({ hunks: shownHunks, language, tokens: diffTokens(shownHunks, language) })),
    );
    return () => {
      live = false;
      cancelAnimationFrame(frame);
    };
  }, [shownHunks, language]);
  const highlighted = tokened !== null && tokened.hunks === shownHunks && tokened.language === language;
  const tokens = highlighted ? tokened.tokens : null;

  return { old, ranges, canExpand, shownHunks, gaps, expand, collapse, highlighted, tokens };
}

export type DiffHunks = ReturnType<typeof useDiffHunks>;
