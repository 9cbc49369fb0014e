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
const GRAMMARS = [bash, c, cpp, csharp, css, diff, docker, go, graphql, groovy, ini, java, javascript, json, jsx, kotlin, less, makefile, markdown, markup, php, properties, python, ruby, rust, scala, scss, sql, swift, toml, tsx, typescript, yaml];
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
// line its children reach.
function splitInto(nodes: readonly Node[], lines: SourceToken[][]): void {
  for (const n of nodes) {
    if (n.type === 'text') {
      const pieces = (n.value ?? '').split('\n');
      pieces.forEach((piece, i) => {
        if (i > 0) lines.push([]);
        if (piece) lines[lines.length - 1]!.push(piece);
      });
    } else if (n.type === 'element') {
      const inner: SourceToken[][] = [[]];
      splitInto(n.children ?? [], inner);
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

export const MAX_DIFF_CHANGES = 5000;

// react-diff-view reads refractor 3's answer, a list of nodes; refractor 5 answers a root holding them.
const asListed = { highlight: (code: string, language: string) => grammars().highlight(code, language).children } as unknown as { highlight: typeof refractor.highlight };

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
