/// Syntax tokens for a diff's hunks: refractor's common languages plus a few more, picked by the file's extension.
import { tokenize, type HunkData, type HunkTokens } from 'react-diff-view';
import { refractor } from 'refractor/core';
import clike from 'refractor/clike';
import c from 'refractor/c';
import cpp from 'refractor/cpp';
import arduino from 'refractor/arduino';
import bash from 'refractor/bash';
import csharp from 'refractor/csharp';
import markup from 'refractor/markup';
import css from 'refractor/css';
import diff from 'refractor/diff';
import go from 'refractor/go';
import ini from 'refractor/ini';
import java from 'refractor/java';
import regex from 'refractor/regex';
import javascript from 'refractor/javascript';
import json from 'refractor/json';
import kotlin from 'refractor/kotlin';
import less from 'refractor/less';
import lua from 'refractor/lua';
import makefile from 'refractor/makefile';
import yaml from 'refractor/yaml';
import markdown from 'refractor/markdown';
import objectivec from 'refractor/objectivec';
import perl from 'refractor/perl';
import markupTemplating from 'refractor/markup-templating';
import php from 'refractor/php';
import python from 'refractor/python';
import r from 'refractor/r';
import ruby from 'refractor/ruby';
import rust from 'refractor/rust';
import sass from 'refractor/sass';
import scss from 'refractor/scss';
import sql from 'refractor/sql';
import swift from 'refractor/swift';
import typescript from 'refractor/typescript';
import basic from 'refractor/basic';
import vbnet from 'refractor/vbnet';
import jsx from 'refractor/jsx';
import toml from 'refractor/toml';
import tsx from 'refractor/tsx';
import docker from 'refractor/docker';

// Building the grammars costs more than the rest of the page's start together, so it waits for the
// first diff that needs them. Order matters: a grammar extends the ones before it.
const LANGUAGES = [clike, c, cpp, arduino, bash, csharp, markup, css, diff, go, ini, java, regex, javascript, json, kotlin, less, lua, makefile, yaml, markdown, objectivec, perl, markupTemplating, php, python, r, ruby, rust, sass, scss, sql, swift, typescript, basic, vbnet, jsx, tsx, toml, docker];
let registered = false;
function grammars(): typeof refractor {
  if (!registered) {
    for (const lang of LANGUAGES) if (!refractor.registered(lang.displayName)) refractor.register(lang);
    registered = true;
  }
  return refractor;
}

const BY_EXTENSION: Record<string, string> = {
  ts: 'typescript',
  mts: 'typescript',
  cts: 'typescript',
  tsx: 'tsx',
  js: 'javascript',
  mjs: 'javascript',
  cjs: 'javascript',
  jsx: 'jsx',
  json: 'json',
  py: 'python',
  rs: 'rust',
  go: 'go',
  c: 'c',
  h: 'c',
  cc: 'cpp',
  cpp: 'cpp',
  cxx: 'cpp',
  hh: 'cpp',
  hpp: 'cpp',
  java: 'java',
  kt: 'kotlin',
  rb: 'ruby',
  php: 'php',
  cs: 'csharp',
  swift: 'swift',
  sh: 'bash',
  bash: 'bash',
  zsh: 'bash',
  css: 'css',
  scss: 'scss',
  sass: 'sass',
  less: 'less',
  html: 'markup',
  htm: 'markup',
  xml: 'markup',
  svg: 'markup',
  md: 'markdown',
  yml: 'yaml',
  yaml: 'yaml',
  toml: 'toml',
  ini: 'ini',
  sql: 'sql',
  lua: 'lua',
  pl: 'perl',
  r: 'r',
  m: 'objectivec',
  diff: 'diff',
  patch: 'diff',
};

const BY_NAME: Record<string, string> = { makefile: 'makefile', dockerfile: 'docker', 'cmakelists.txt': 'cmake' };

/** The refractor language of a path, or null when none fits. */
export function languageOf(path: string): string | null {
  const name = path.split('/').pop()!.toLowerCase();
  const lang = BY_NAME[name] ?? BY_EXTENSION[name.includes('.') ? name.split('.').pop()! : ''] ?? null;
  return lang && grammars().registered(lang) ? lang : null;
}

// react-diff-view reads refractor 3's answer, a list of nodes; refractor 5 answers a root holding them.
const asListed = { highlight: (code: string, language: string) => grammars().highlight(code, language).children } as unknown as { highlight: typeof refractor.highlight };

/** The hunks' tokens, highlighted when the path has a language; null when tokenizing fails. */
export function tokensOf(hunks: HunkData[], path: string): HunkTokens | null {
  const language = languageOf(path);
  try {
    return language ? tokenize(hunks, { highlight: true, refractor: asListed, language }) : tokenize(hunks);
  } catch {
    return null;
  }
}
