// A scripted remote viewer: joins a room through a relay and seals and opens with node:crypto, on its own, so a fault
// shared with the host's sealing cannot pass unseen.
import { createCipheriv, createDecipheriv, randomBytes } from 'node:crypto';
import { WebSocket } from 'ws';

const b64 = (b: Buffer) => b.toString('base64url');

export function sealFor(key: string, m: unknown, aad = 'from-browser'): { iv: string; data: string } {
  const iv = randomBytes(12);
  const c = createCipheriv('aes-256-gcm', Buffer.from(key, 'base64url'), iv);
  c.setAAD(Buffer.from(aad));
  const body = Buffer.concat([c.update(JSON.stringify(m), 'utf8'), c.final(), c.getAuthTag()]);
  return { iv: b64(iv), data: b64(body) };
}

export function openFrom(key: string, v: { iv: string; data: string }): unknown {
  const all = Buffer.from(v.data, 'base64url');
  const d = createDecipheriv('aes-256-gcm', Buffer.from(key, 'base64url'), Buffer.from(v.iv, 'base64url'));
  d.setAAD(Buffer.from('to-browser'));
  d.setAuthTag(all.subarray(all.length - 16));
  return JSON.parse(Buffer.concat([d.update(all.subarray(0, all.length - 16)), d.final()]).toString('utf8'));
}

export type Got = Record<string, unknown>;

/** A join as a viewer page sends it: room and token in clear, and the same join sealed with the link's key. */
export const joinMessage = (room: string, token: string, key: string) => ({
  t: 'join',
  room,
  token,
  proof: sealFor(key, { t: 'join', room, token }),
});

/** The room, token and key of a viewer link. */
export function parseLink(url: string): { room: string; token: string; key: string } {
  const p = new URLSearchParams(url.slice(url.indexOf('#') + 1));
  return { room: p.get('r')!, token: p.get('k')!, key: p.get('e')! };
}

export class ScriptedViewer {
  readonly got: Got[] = [];
  /** Frames that were not sealed (the relay's own). */
  readonly plain: Got[] = [];
  keys: string[] = [];
  nonce = '';
  n = 0;
  closed = false;
  private ws!: WebSocket;

  static async connect(relayUrl: string): Promise<ScriptedViewer> {
    const v = new ScriptedViewer();
    v.ws = new WebSocket(`${relayUrl}/viewer`);
    v.ws.on('message', (data) => v.onFrame(String(data)));
    v.ws.on('close', () => (v.closed = true));
    await new Promise<void>((ok, fail) => {
      v.ws.once('open', () => ok());
      v.ws.once('error', fail);
    });
    return v;
  }

  private onFrame(text: string): void {
    const f = JSON.parse(text) as Got;
    if (typeof f.iv !== 'string') {
      this.plain.push(f);
      return;
    }
    for (const k of [...this.keys].reverse()) {
      try {
        const m = openFrom(k, f as { iv: string; data: string }) as Got;
        if (m.t === 'nonce') this.nonce = m.nonce as string;
        if (m.t === 'resume') this.keys.push(m.key as string);
        // The links carry the newest key, which seals what follows them.
        if (m.t === 'urls') this.keys.push(parseLink((m.urls as string[])[0]!).key);
        this.got.push(m);
        return;
      } catch {
        // another key
      }
    }
    this.plain.push({ unreadable: true });
  }

  /** Joins with the token in clear and, as proof of holding its key, the join sealed with that key. */
  join(room: string, token: string, key: string): void {
    this.keys.push(key);
    this.ws.send(JSON.stringify(joinMessage(room, token, key)));
  }

  /** Sends a sealed message with the viewer's nonce and the next counter (or `n` given). */
  send(m: Got, o: { key?: string; n?: number } = {}): void {
    if (o.n === undefined) this.n++;
    const msg = { ...m, nonce: this.nonce, n: o.n ?? this.n };
    this.ws.send(JSON.stringify(sealFor(o.key ?? this.keys[this.keys.length - 1]!, msg)));
  }

  sendRaw(value: unknown): void {
    this.ws.send(JSON.stringify(value));
  }

  of(t: string): Got[] {
    return this.got.filter((m) => m.t === t);
  }

  close(): void {
    this.ws.close();
  }
}
