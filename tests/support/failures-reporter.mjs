// A second test reporter: once the run is over, it repeats each failure with its error, so the end of a long
// log (all a CI page may keep) still says what failed and why.
import { relative } from 'node:path';

function reason(error) {
  const e = error?.cause ?? error;
  const text = String(e?.stack ?? e?.message ?? e);
  const lines = text.split('\n');
  return lines.length > 12 ? [...lines.slice(0, 12), '    …'].join('\n') : text;
}

export default async function* failures(source) {
  const failed = [];
  for await (const event of source) {
    // A file's own failure shows as a test named after the file; a suite's, as the suite. Both count.
    if (event.type === 'test:fail' && !(event.data.details?.error?.failureType === 'subtestsFailed')) failed.push(event.data);
  }
  if (failed.length === 0) return;
  yield `\n# Failures (${failed.length}):\n`;
  for (const f of failed) {
    const where = f.file ? relative(process.cwd(), f.file) : '';
    yield `\n## ${f.name}${where ? `  (${where})` : ''}\n${reason(f.details?.error)}\n`;
  }
}
