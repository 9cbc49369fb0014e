/// Sealing of remote-viewing messages: AES-256-GCM under keys only the host and the link holders know, so the relay
/// passes along what it cannot read. Key and value texts are Base64url without padding.

export const NOT_SEALED = 'The message is not sealed.';

const TO_BROWSER = new TextEncoder().encode('to-browser');
const FROM_BROWSER = new TextEncoder().encode('from-browser');

const ALPHABET = new TextEncoder().encode('ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_');
const ASCII = new TextDecoder();

// Written out by table rather than through btoa and three replaces: every message of a burst of reply lines is encoded.
export function toBase64url(bytes: Uint8Array): string {
  const n = bytes.length;
  const out = new Uint8Array(Math.ceil((n * 4) / 3));
  let o = 0;
  let i = 0;
  for (; i + 2 < n; i += 3) {
    const v = (bytes[i]! << 16) | (bytes[i + 1]! << 8) | bytes[i + 2]!;
    out[o++] = ALPHABET[v >> 18]!;
    out[o++] = ALPHABET[(v >> 12) & 63]!;
    out[o++] = ALPHABET[(v >> 6) & 63]!;
    out[o++] = ALPHABET[v & 63]!;
  }
  if (i < n) {
    const v = (bytes[i]! << 16) | ((i + 1 < n ? bytes[i + 1]! : 0) << 8);
    out[o++] = ALPHABET[v >> 18]!;
    out[o++] = ALPHABET[(v >> 12) & 63]!;
    if (i + 1 < n) out[o++] = ALPHABET[(v >> 6) & 63]!;
  }
  return ASCII.decode(out.subarray(0, o));
}

/** Throws on a text that is not Base64url. */
export function fromBase64url(text: string): Uint8Array {
  if (!/^[A-Za-z0-9_-]*$/.test(text)) throw new Error('not Base64url');
  const bin = atob(text.replace(/-/g, '+').replace(/_/g, '/') + '='.repeat((4 - (text.length % 4)) % 4));
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

/** `n` random bytes from the cryptographic source, as Base64url. */
export const randomText = (n: number) => toBase64url(crypto.getRandomValues(new Uint8Array(n)));

/** The room id: SHA-256 of the secret's text in lower-case hex. */
export async function roomIdOf(secret: string): Promise<string> {
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', new TextEncoder().encode(secret)));
  return [...digest].map((b) => b.toString(16).padStart(2, '0')).join('');
}

// A key text becomes a key once; the map is keyed by the text and forgotten with it.
const keys = new Map<string, Promise<CryptoKey>>();

function keyOf(text: string): Promise<CryptoKey> {
  let k = keys.get(text);
  if (!k) {
    k = crypto.subtle.importKey('raw', fromBase64url(text) as BufferSource, 'AES-GCM', false, ['encrypt', 'decrypt']);
    keys.set(text, k);
    // A bad key text must not stay cached as a rejection.
    k.catch(() => keys.delete(text));
  }
  return k;
}

/** Forgets imported keys (a room that stops drops its keys with it). */
export const forgetKeys = (texts: Iterable<string>) => {
  for (const t of texts) keys.delete(t);
};

interface Sealed {
  iv: string;
  data: string;
}

// IVs are drawn from the random source in batches: each draw is a call into the platform, and a burst of reply lines
// seals thousands of messages. Every IV is handed out once.
const IV_BATCH = 256;
let ivPool = new Uint8Array(0);
let ivAt = 0;

function freshIv(): Uint8Array {
  if (ivAt + 12 > ivPool.length) {
    ivPool = crypto.getRandomValues(new Uint8Array(12 * IV_BATCH));
    ivAt = 0;
  }
  ivAt += 12;
  return ivPool.slice(ivAt - 12, ivAt);
}

/** Seals a host message for the viewers. */
export async function seal(keyText: string, message: unknown): Promise<Sealed> {
  const iv = freshIv();
  const data = await crypto.subtle.encrypt(
    { name: 'AES-GCM', iv: iv as BufferSource, additionalData: TO_BROWSER as BufferSource },
    await keyOf(keyText),
    new TextEncoder().encode(JSON.stringify(message)) as BufferSource,
  );
  return { iv: toBase64url(iv), data: toBase64url(new Uint8Array(data)) };
}

/** Opens a viewer's sealed message; throws when it is not sealed, not under this key, or not JSON. */
export async function open(keyText: string, value: unknown): Promise<unknown> {
  const v = value as Partial<Sealed> | null;
  if (typeof v !== 'object' || v === null || typeof v.iv !== 'string' || typeof v.data !== 'string') throw new Error(NOT_SEALED);
  const plain = await crypto.subtle.decrypt(
    { name: 'AES-GCM', iv: fromBase64url(v.iv) as BufferSource, additionalData: FROM_BROWSER as BufferSource },
    await keyOf(keyText),
    fromBase64url(v.data) as BufferSource,
  );
  return JSON.parse(new TextDecoder().decode(plain));
}
