// Base64 from the shell's file reads: the fallback decoder gives the bytes the shell encoded, and the engine's own
// decoder, where there is one, gives the same bytes and so the same text.
import assert from 'node:assert/strict';
import { test } from 'node:test';

(globalThis as { document?: unknown }).document = new EventTarget();
const { bytesOfBase64 } = await import('../../../web/shell/fs');

const every = Uint8Array.from({ length: 256 }, (_, i) => i);
const CASES: [string, Uint8Array][] = [
  ['empty', new Uint8Array()],
  ['one byte, two pads', Uint8Array.of(0x41)],
  ['two bytes, one pad', Uint8Array.of(0x41, 0x42)],
  ['three bytes, no pad', Uint8Array.of(0x41, 0x42, 0x43)],
  ['every byte value', every],
  ['every byte value, many times over (past any chunk)', Uint8Array.from({ length: 300_000 }, (_, i) => (i * 7) % 256)],
  ['UTF-8 of accents, a sign, an emoji and a BOM', new TextEncoder().encode('\uFEFF{"label":"Café ✓ 😀"}\n')],
];

test('the fallback decoder gives back the bytes, and the text they hold', () => {
  const strict = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });
  for (const [name, bytes] of CASES) {
    const text = Buffer.from(bytes).toString('base64');
    const got = bytesOfBase64(text);
    assert.deepEqual(got, bytes, name);
    if (name.startsWith('UTF-8')) assert.equal(strict.decode(got), '\uFEFF{"label":"Café ✓ 😀"}\n');
  }
});

test('the engine decoder, where it exists, gives what the fallback gives', (t) => {
  const native = (Uint8Array as unknown as { fromBase64?: (s: string) => Uint8Array }).fromBase64;
  if (!native) return t.skip('this engine has no Uint8Array.fromBase64 (the app checks it in the window)');
  for (const [name, bytes] of CASES) {
    const text = Buffer.from(bytes).toString('base64');
    assert.deepEqual(native.call(Uint8Array, text), bytesOfBase64(text), name);
  }
});
