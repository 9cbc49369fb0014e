// Runs inside the main window's page (bundled by turns.gui.test.ts and handed to MORVEX_SELFTEST):
// starts a prompt-action turn through the real bridge and reports its first line.
import { setHost } from '../../../web/base/host';
import { startActionTurn, turnsRunning } from '../../../web/agents/turns';
import { shellHost } from '../../../web/shell/host';

export async function run(env: Record<string, string>, cwd: string, home: string) {
  setHost(shellHost);
  const lines: string[] = [];
  await startActionTurn(
    { agent: 'codex', cwd, env, prompt: 'stay', turn: { card: 'c1', action: 'Stay' }, home },
    { line: (l) => lines.push(l), stderr: () => {}, ended: () => lines.push('ended') },
  );
  for (let i = 0; i < 400 && lines.length === 0; i++) await new Promise((r) => setTimeout(r, 25));
  return { lines, running: await turnsRunning() };
}
