/// Syntax tokens for a diff's hunks: refractor's common languages plus a few more, picked by the file's extension.
import { tokenize, type HunkData, type HunkTokens } from 'react-diff-view';
import { refractor } from 'refractor';
import jsx from 'refractor/jsx';
import toml from 'refractor/toml';
import tsx from 'refractor/tsx';
import docker from 'refractor/docker';

for (const lang of [jsx, tsx, toml, docker]) if (!refractor.registered(lang.displayName)) refractor.register(lang);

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
  return lang && refractor.registered(lang) ? lang : null;
}

// react-diff-view reads refractor 3's answer, a list of nodes; refractor 5 answers a root holding them.
const asListed = { highlight: (code: string, language: string) => refractor.highlight(code, language).children } as unknown as { highlight: typeof refractor.highlight };

/** The hunks' tokens, highlighted when the path has a language; null when tokenizing fails. */
export function tokensOf(hunks: HunkData[], path: string): HunkTokens | null {
  const language = languageOf(path);
  try {
    return language ? tokenize(hunks, { highlight: true, refractor: asListed, language }) : tokenize(hunks);
  } catch {
    return null;
  }
}
