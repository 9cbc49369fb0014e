// Node's TAP reporter with a line naming the test file above each file's results: files run several at once, and
// their lines come one file after another but without a name.
import { tap } from 'node:test/reporters';

/** The test's source file for a compiled one ("<build>/node-tests/gui-x1Y2/board/pane.gui.test.mjs"). */
export function sourceOf(file) {
  return file.replace(/^.*\/node-tests\/[^/]+\//, 'tests/').replace(/\.mjs$/, '.ts');
}

// Queueing events come for every file at the start; the others come in each file's block.
const inFile = new Set(['test:start', 'test:pass', 'test:fail', 'test:stdout', 'test:stderr', 'test:diagnostic']);

export default async function* tapByFile(source) {
  let last;
  async function* named() {
    for await (const event of source) {
      const file = event.data?.file;
      if (file && file !== last && inFile.has(event.type)) {
        last = file;
        yield { type: 'test:diagnostic', data: { nesting: 0, message: `file: ${sourceOf(file)}` } };
      }
      yield event;
    }
  }
  yield* tap(named());
}
