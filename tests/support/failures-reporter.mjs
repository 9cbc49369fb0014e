// A second test reporter: once the run is over, it repeats each failure with its error, so the end of a long
// log (all a CI page may keep) still says what failed and why.
import { sourceOf } from './tap-by-file.mjs';

function reason(error) {
  const e = error?.cause ?? error;
  const told = e?.stack ?? e?.message ?? e;
  // An error without a prototype (a diff's value, a test's own object) has no string form of its own.
  let text;
  try {
    text = String(told);
  } catch {
    try {
      text = JSON.stringify(told) ?? Object.prototype.toString.call(told);
    } catch {
      text = Object.prototype.toString.call(told);
    }
  }
  const lines = text.split('\n');
  return lines.length > 12 ? [...lines.slice(0, 12), '    …'].join('\n') : text;
}

// What a test file said besides its results (an error after its tests ended, a crash on stderr), kept per file:
// when the file itself fails, that is the only account of why.
const summaryLine = /^(tests|suites|pass|fail|cancelled|skipped|todo|duration_ms) /;

function tail(lines, n) {
  return lines.length > n ? ['…', ...lines.slice(-n)] : lines;
}

export default async function* failures(source) {
  const failed = [];
  const said = new Map();
  const keep = (file, text) => {
    if (!file || !text) return;
    if (!said.has(file)) said.set(file, []);
    said.get(file).push(...String(text).replace(/\n$/, '').split('\n'));
  };
  // A file's late errors come as diagnostics without a file, among that file's own events.
  let lastFile;
  for await (const event of source) {
    if (event.data?.file) lastFile = event.data.file;
    // A file's own failure shows as a test named after the file; a suite's, as the suite. Both count.
    if (event.type === 'test:fail' && !(event.data.details?.error?.failureType === 'subtestsFailed')) failed.push(event.data);
    else if (event.type === 'test:stderr') keep(event.data.file, event.data.message);
    else if (event.type === 'test:diagnostic' && !summaryLine.test(event.data.message)) keep(event.data.file ?? lastFile, event.data.message);
  }
  if (failed.length === 0) return;
  yield `\n# Failures (${failed.length}):\n`;
  for (const f of failed) {
    const where = f.file ? sourceOf(f.file) : '';
    const error = f.details?.error;
    const exit = error?.exitCode != null || error?.signal ? ` (exit code ${error.exitCode ?? '-'}, signal ${error.signal ?? '-'})` : '';
    yield `\n## ${f.name}${where ? `  (${where})` : ''}\n${reason(error)}${exit}\n`;
    const other = f.file && f.name === f.file ? said.get(f.file) : undefined;
    if (other?.length) yield `### what the file said besides its results\n${tail(other, 40).join('\n')}\n`;
  }
}
