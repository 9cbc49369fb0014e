// Runs inside the real app's main window (bundled by app.ts and handed to MORVEX_SELFTEST): the floor of mirroring in
// the web view. The same 5,000 reply lines read into the chat alone, beside sealing one "line" message for each as
// the room does (all started at once, in order), with the web view's own WebCrypto; the two sides alternate per round.
import { randomText, seal } from '../../web/remote/seal';
import { chatAlone, replyLines } from './common';

export async function floor(count: number, rounds: number): Promise<{ alone: number; seals: number; serial: number }[]> {
  const lines = replyLines(count);
  const key = randomText(32);
  await seal(key, { t: 'line', line: lines[0] });
  const alone = () => chatAlone(lines);
  const seals = async () => {
    const t0 = performance.now();
    await Promise.all(lines.map((line) => seal(key, { t: 'line', line })));
    return performance.now() - t0;
  };
  const serial = async () => {
    const t0 = performance.now();
    for (const line of lines) await seal(key, { t: 'line', line });
    return performance.now() - t0;
  };
  const out: { alone: number; seals: number; serial: number }[] = [];
  for (let r = 0; r < rounds; r++) {
    if (r % 2 === 0) {
      const a = alone();
      out.push({ alone: a, seals: await seals(), serial: await serial() });
    } else {
      const s = await seals();
      const q = await serial();
      out.push({ alone: alone(), seals: s, serial: q });
    }
  }
  return out;
}
