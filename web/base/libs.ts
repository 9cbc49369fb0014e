/// Large libraries that no start-up view needs (the terminal, the diff view, Markdown) come in chunks of their own,
/// loaded on first use, so the page that opens the window parses and runs less. A chunk is a classic script that
/// hands its exports over through `provide`; React comes from the page, so its components share the page's React.
import * as React from 'react';
import * as jsxRuntime from 'react/jsx-runtime';
import { useEffect, useState } from 'react';
import type { FitAddon } from '@xterm/addon-fit';
import type { Terminal } from '@xterm/xterm';
import type { Diff, Hunk, HunkData, HunkTokens } from 'react-diff-view';
import type { renderMarkdown } from './markdown';

/** What each chunk hands over. */
export interface TerminalLib {
  Terminal: typeof Terminal;
  FitAddon: typeof FitAddon;
}
export interface DiffViewLib {
  Diff: typeof Diff;
  Hunk: typeof Hunk;
  tokensOf(hunks: HunkData[], path: string): HunkTokens | null;
}
export interface MarkdownLib {
  renderMarkdown: typeof renderMarkdown;
  sanitize(html: string): string;
}

export interface Libs {
  terminal: TerminalLib;
  diffview: DiffViewLib;
  markdown: MarkdownLib;
}
export type LibName = keyof Libs;

// Served paths of the chunks, written in by the build; absent where no build ran (Node tests).
declare const __MORVEX_CHUNKS__: Partial<Record<LibName, string>> | undefined;

export const libFailedText = (name: LibName, error: string) => `Could not load the ${name} view: ${error}`;

type Globals = { __morvexLibs?: Partial<Libs>; __morvexShared?: Record<string, unknown> };
const globals = globalThis as Globals;
const loading = new Map<LibName, Promise<unknown>>();

/** The library if its chunk has already run. */
export const libNow = <K extends LibName>(name: K): Libs[K] | null => (globals.__morvexLibs?.[name] as Libs[K] | undefined) ?? null;

/** Loads a library's chunk once; a failed load is tried again on the next call. */
export function loadLib<K extends LibName>(name: K): Promise<Libs[K]> {
  const now = libNow(name);
  if (now) return Promise.resolve(now);
  let pending = loading.get(name) as Promise<Libs[K]> | undefined;
  if (pending) return pending;
  pending = new Promise<Libs[K]>((resolve, reject) => {
    const src = typeof __MORVEX_CHUNKS__ === 'undefined' ? undefined : __MORVEX_CHUNKS__?.[name];
    if (!src || typeof document === 'undefined') {
      reject(new Error(libFailedText(name, 'this page has no such chunk')));
      return;
    }
    globals.__morvexShared ??= { react: React, 'react/jsx-runtime': jsxRuntime };
    const script = document.createElement('script');
    script.src = src;
    script.onload = () => {
      const lib = libNow(name);
      if (lib) resolve(lib);
      else reject(new Error(libFailedText(name, 'the chunk gave nothing')));
    };
    script.onerror = () => {
      script.remove();
      reject(new Error(libFailedText(name, `${src} did not load`)));
    };
    document.head.append(script);
  });
  loading.set(name, pending);
  pending.catch(() => loading.delete(name));
  return pending;
}

/** The library for a view (null while its chunk loads) and, if it could not load, why. */
export function useLib<K extends LibName>(name: K): { lib: Libs[K] | null; failed: string | null } {
  const [lib, setLib] = useState<Libs[K] | null>(() => libNow(name));
  const [failed, setFailed] = useState<string | null>(null);
  useEffect(() => {
    if (lib) return;
    let live = true;
    loadLib(name).then(
      (l) => live && setLib(l),
      (e: unknown) => live && setFailed(e instanceof Error ? e.message : String(e)),
    );
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [name]);
  return { lib, failed };
}

/** Loads every chunk while the person looks at the board, so the first terminal or diff opens without a wait. */
export function preloadLibs(): void {
  const names = typeof __MORVEX_CHUNKS__ === 'undefined' ? [] : (Object.keys(__MORVEX_CHUNKS__ ?? {}) as LibName[]);
  for (const name of names) void loadLib(name).catch(() => {});
}
