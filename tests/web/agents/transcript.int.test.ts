// Following a transcript through the native side (morvex-ctl): the file's size and its watch are the
// real plug-in operations, with the page's scopes.
import assert from 'node:assert/strict';
import { appendFileSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { reduceClaude } from '../../../web/agents/transcript/claude';
import type { TranscriptState } from '../../../web/agents/transcript/entries';
import { follow } from '../../../web/agents/transcript/follow';
import { host, setHost } from '../../../web/base/host';
import { Ctl } from '../../support/ctl';
import { ctlHost } from '../../support/ctl-host';

const said = (text: string) => JSON.stringify({ type: 'assistant', message: { id: text, content: [{ type: 'text', text }] } }) + '\n';

async function until<T>(probe: () => T | undefined, what: string): Promise<T> {
  const end = Date.now() + 20000;
  for (;;) {
    const v = probe();
    if (v !== undefined) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 25));
  }
}

test('a Claude Code transcript followed through the native file operations', async (t) => {
  const ctl = new Ctl(process.env);
  t.after(async () => assert.equal(await ctl.close(), 0));
  setHost(ctlHost(ctl));
  const folder = join(process.env.HOME!, '.claude', 'projects', '-work-int');
  mkdirSync(folder, { recursive: true });
  const file = join(folder, 's1.jsonl');
  writeFileSync(file, said('one'));
  assert.equal(await host().fileSize(file), said('one').length);
  await assert.rejects(host().fileSize('/etc/hostname'), /forbidden path/);

  let state: TranscriptState | null = null;
  const problems: string[] = [];
  const stop = await follow(
    file,
    (s) => (state = s),
    (p) => problems.push(p),
    reduceClaude,
  );
  try {
    const texts = () => state?.entries.map((e) => (e.kind === 'text' ? e.text : '')).join(',');
    assert.equal(texts(), 'one');
    appendFileSync(file, said('two'));
    await until(() => (texts() === 'one,two' ? true : undefined), 'the appended line');
    assert.deepEqual(problems, []);
  } finally {
    stop();
  }
});
