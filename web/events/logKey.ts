/// Whose line a line of the assistant's log is: the run's key, which only the app and the processes it starts to write
/// that log (the assistant, a project's action) hold, signs each of their lines; a line without a good signature was
/// written by someone else, however it names itself.
import { askedOnce, host } from '../base/host';

/** The variable the MCP server finds the key in. */
export const LOG_KEY_VAR = 'MORVEX_LOG_KEY';

/** This run's key: minted by the native side, never written to a file. */
export const logKey = askedOnce(() => host().invoke<string>('log_key'));

const SIG = /,"sig":"([0-9a-f]{64})"\}$/;

const hex = (bytes: ArrayBuffer) => [...new Uint8Array(bytes)].map((b) => b.toString(16).padStart(2, '0')).join('');

const keys = new Map<string, Promise<CryptoKey>>();
function cryptoKey(key: string): Promise<CryptoKey> {
  let k = keys.get(key);
  if (!k) {
    k = crypto.subtle.importKey('raw', new TextEncoder().encode(key), { name: 'HMAC', hash: 'SHA-256' }, false, ['sign']);
    keys.set(key, k);
  }
  return k;
}

/** The HMAC-SHA256 of the text under the key, in lower-case hex. */
export async function mac(key: string, text: string): Promise<string> {
  return hex(await crypto.subtle.sign('HMAC', await cryptoKey(key), new TextEncoder().encode(text)));
}

/** The one-line JSON object text with "sig" added last, signed with this run's key. */
export async function signLine(text: string): Promise<string> {
  return `${text.slice(0, -1)},"sig":"${await mac(await logKey(), text)}"}`;
}

/** Whether the line's text carries this run's signature of the rest of it. */
export async function signedHere(text: string): Promise<boolean> {
  const m = SIG.exec(text.trimEnd());
  if (!m) return false;
  const body = `${text.trimEnd().slice(0, m.index)}}`;
  return (await mac(await logKey(), body)) === m[1];
}
