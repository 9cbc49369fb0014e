/// Syntax highlighting for the source view and the diff view: one highlighter with the languages `languageOf` names,
/// a whole text highlighted once and split into lines, and a diff's hunks tokenized when small enough.
import { tokenize, type HunkData, type HunkTokens } from 'react-diff-view';
import { refractor } from 'refractor/core';
import bash from 'refractor/bash';
import c from 'refractor/c';
import cpp from 'refractor/cpp';
import csharp from 'refractor/csharp';
import css from 'refractor/css';
import diff from 'refractor/diff';
import docker from 'refractor/docker';
import go from 'refractor/go';
import graphql from 'refractor/graphql';
import groovy from 'refractor/groovy';
import ini from 'refractor/ini';
import java from 'refractor/java';
import javascript from 'refractor/javascript';
import json from 'refractor/json';
import jsx from 'refractor/jsx';
import kotlin from 'refractor/kotlin';
import less from 'refractor/less';
import makefile from 'refractor/makefile';
import markdown from 'refractor/markdown';
import markup from 'refractor/markup';
import php from 'refractor/php';
import properties from 'refractor/properties';
import python from 'refractor/python';
import ruby from 'refractor/ruby';
import rust from 'refractor/rust';
import scala from 'refractor/scala';
import scss from 'refractor/scss';
import sql from 'refractor/sql';
import swift from 'refractor/swift';
import toml from 'refractor/toml';
import tsx from 'refractor/tsx';
import typescript from 'refractor/typescript';
import yaml from 'refractor/yaml';

// Building the grammars costs more than the rest of a first screen, so it waits for the first text that needs them.
const GRAMMARS = [
  bash,
  c,
  cpp,
  csharp,
  css,
  diff,
  docker,
  go,
  graphql,
  groovy,
  ini,
  java,
  javascript,
  json,
  jsx,
  kotlin,
  less,
  makefile,
  markdown,
  markup,
  php,
  properties,
  python,
  ruby,
  rust,
  scala,
  scss,
  sql,
  swift,
  toml,
  tsx,
  typescript,
  yaml,
];
let registered = false;
function grammars(): typeof refractor {
  if (!registered) {
    for (const g of GRAMMARS) if (!refractor.registered(g.displayName)) refractor.register(g);
    registered = true;
  }
  return refractor;
}

/** A highlighted piece of a line: plain text, or an element with the highlighter's classes ("token keyword"). */
export type SourceToken = string | { classes: string[]; children: SourceToken[] };

type Node = { type: string; value?: string; properties?: { className?: unknown }; children?: Node[] };

// Appends the nodes to the last line of `lines`; every "\n" starts a new line, and an element is repeated on each
// line its children reach. `crossed`, when given, gets every line an element reaches from the line before it.
function splitInto(nodes: readonly Node[], lines: SourceToken[][], crossed?: Set<number>, first = 0): void {
  for (const n of nodes) {
    if (n.type === 'text') {
      const pieces = (n.value ?? '').split('\n');
      pieces.forEach((piece, i) => {
        if (i > 0) lines.push([]);
        if (piece) lines[lines.length - 1]!.push(piece);
      });
    } else if (n.type === 'element') {
      const inner: SourceToken[][] = [[]];
      const at = first + lines.length - 1;
      splitInto(n.children ?? [], inner, crossed, at);
      if (crossed) for (let k = 1; k < inner.length; k++) crossed.add(at + k);
      const cls = n.properties?.className;
      const classes = Array.isArray(cls) ? cls.map(String) : typeof cls === 'string' ? cls.split(' ') : [];
      inner.forEach((part, i) => {
        if (i > 0) lines.push([]);
        if (part.length) lines[lines.length - 1]!.push({ classes, children: part });
      });
    }
  }
}

/** The text's tokens per line (as `splitLines` cuts it), or null without a language. */
export function highlightLines(text: string, language: string | null): SourceToken[][] | null {
  if (!language) return null;
  const h = grammars();
  if (!h.registered(language)) return null;
  const lines: SourceToken[][] = [[]];
  splitInto(h.highlight(text, language).children as Node[], lines);
  // A final newline ends the last line rather than starting an empty one.
  if (lines.length > 1 && lines[lines.length - 1]!.length === 0 && text.endsWith('\n')) lines.pop();
  return lines;
}

/** How many lines an exact step highlights at once, and how far past what it keeps it reads, so a token that runs on is seen whole. */
const EXACT_CHUNK = 400;
const READ_AHEAD = 100;
/** Lines highlighted on their own to colour a part of the file the exact pass has not reached yet. */
const ROUGH_BLOCK = 100;

/**
 * A file's colouring, made as its lines are needed. An exact pass runs from the top in steps, each highlighting a
 * chunk that starts where no token of the chunk before ran across a line break, so a token spanning lines is coloured
 * as in one highlighting of the whole text; until the pass reaches a line, the block holding it is highlighted on its
 * own as a first colouring.
 */
interface LineColours {
  /** Line i's tokens (0-based) as far as known, or undefined when its block was not highlighted yet. */
  tokensOf(i: number): SourceToken[] | undefined;
  /** Colours lines [from, to) at least roughly. */
  want(from: number, to: number): void;
  /** Runs one step of the exact pass; false once it has reached the end. */
  step(): boolean;
  /** The lines [0, exact) are coloured exactly. */
  readonly exact: number;
}

export function lineColours(
  lines: readonly string[],
  language: string | null,
  sizes = { chunk: EXACT_CHUNK, ahead: READ_AHEAD, block: ROUGH_BLOCK },
): LineColours | null {
  if (!language || !grammars().registered(language)) return null;
  const n = lines.length;
  const exact: SourceToken[][] = [];
  const rough = new Map<number, SourceToken[][]>();
  let done = 0;
  const colour = (from: number, to: number, crossed?: Set<number>): SourceToken[][] => {
    const out: SourceToken[][] = [[]];
    splitInto(grammars().highlight(lines.slice(from, to).join('\n'), language).children as Node[], out, crossed);
    return out;
  };
  return {
    get exact() {
      return done;
    },
    tokensOf(i) {
      if (i < done) return exact[i];
      return rough.get(Math.floor(i / sizes.block))?.[i % sizes.block];
    },
    want(from, to) {
      for (let b = Math.floor(Math.max(from, done) / sizes.block); b * sizes.block < Math.min(to, n); b++) {
        if (!rough.has(b)) rough.set(b, colour(b * sizes.block, Math.min(n, (b + 1) * sizes.block)));
      }
    },
    step() {
      if (done >= n) return false;
      for (let ahead = sizes.ahead; ; ahead *= 2) {
        const end = Math.min(n, done + sizes.chunk + ahead);
        const crossed = new Set<number>();
        const got = colour(done, end, crossed);
        // Keep up to the last line break no token crosses before the read-ahead (the whole chunk at the end of the file).
        let keep = end - done;
        if (end < n) {
          keep = Math.min(sizes.chunk, end - done - 1);
          while (keep > 0 && crossed.has(keep)) keep--;
          if (keep === 0) continue;
        }
        for (let k = 0; k < keep; k++) exact[done + k] = got[k]!;
        done += keep;
        for (const b of [...rough.keys()]) if ((b + 1) * sizes.block <= done) rough.delete(b);
        return done < n;
      }
    },
  };
}

export const MAX_DIFF_CHANGES = 5000;

// react-diff-view reads refractor 3's answer, a list of nodes; refractor 5 answers a root holding them.
const asListed = { highlight: (code: string, language: string) => grammars().highlight(code, language).children } as unknown as {
  highlight: typeof refractor.highlight;
};

/** The hunks' highlighting tokens, or null when the language is unknown, the diff is too large, or tokenizing fails. */
export function diffTokens(hunks: HunkData[], language: string | null): HunkTokens | null {
  if (!language || !grammars().registered(language)) return null;
  let changes = 0;
  for (const h of hunks) changes += h.changes.length;
  if (changes > MAX_DIFF_CHANGES) return null;
  try {
    return tokenize(hunks, { highlight: true, refractor: asListed, language });
  } catch {
    return null;
  }
}
