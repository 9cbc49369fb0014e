/// Which highlighting grammar a path is drawn with. Kept apart from the highlighter so choosing costs no grammar load.

// Exact file names first, then the extension after the last "." (unless that "." starts the name).
const BY_NAME: Record<string, string> = { dockerfile: 'docker', makefile: 'makefile', gnumakefile: 'makefile' };
const BY_EXTENSION: Record<string, string> = {
  bash: 'bash',
  sh: 'bash',
  zsh: 'bash',
  c: 'c',
  h: 'c',
  cc: 'cpp',
  cpp: 'cpp',
  hpp: 'cpp',
  cs: 'csharp',
  css: 'css',
  diff: 'diff',
  patch: 'diff',
  go: 'go',
  gql: 'graphql',
  graphql: 'graphql',
  gradle: 'groovy',
  groovy: 'groovy',
  cfg: 'ini',
  ini: 'ini',
  java: 'java',
  cjs: 'javascript',
  js: 'javascript',
  mjs: 'javascript',
  json: 'json',
  jsx: 'jsx',
  kt: 'kotlin',
  kts: 'kotlin',
  less: 'less',
  markdown: 'markdown',
  md: 'markdown',
  htm: 'markup',
  html: 'markup',
  svg: 'markup',
  xml: 'markup',
  php: 'php',
  properties: 'properties',
  py: 'python',
  rb: 'ruby',
  rs: 'rust',
  scala: 'scala',
  scss: 'scss',
  sql: 'sql',
  swift: 'swift',
  toml: 'toml',
  tsx: 'tsx',
  cts: 'typescript',
  mts: 'typescript',
  ts: 'typescript',
  yaml: 'yaml',
  yml: 'yaml',
};

/** Every language the highlighter knows. */
export const LANGUAGES: readonly string[] = [...new Set([...Object.values(BY_NAME), ...Object.values(BY_EXTENSION)])].sort();

/** The grammar of a path, or null for plain text. */
export function languageOf(path: string): string | null {
  const name = path.slice(path.lastIndexOf('/') + 1).toLowerCase();
  if (Object.hasOwn(BY_NAME, name)) return BY_NAME[name]!;
  const dot = name.lastIndexOf('.');
  if (dot <= 0) return null;
  const ext = name.slice(dot + 1);
  return Object.hasOwn(BY_EXTENSION, ext) ? BY_EXTENSION[ext]! : null;
}
