// A relay for remote-viewing tests, on 127.0.0.1: hosts hold rooms at /host (a newer host closes the older with
// 4001), viewers connect anywhere else and are routed to the room's host as the protocol says. Every frame it sees
// is recorded, so a test can check what crossed the wire.
import { WebSocketServer, WebSocket } from 'ws';
import type { AddressInfo } from 'node:net';

export interface Recorded {
  dir: 'host→relay' | 'relay→host' | 'relay→viewer' | 'viewer→relay';
  text: string;
}

export class TestRelay {
  readonly frames: Recorded[] = [];
  private server!: WebSocketServer;
  private host: WebSocket | null = null;
  private room: string | null = null;
  private viewers = new Map<string, WebSocket>();
  private nextId = 1;
  /** A relay that never answers "held". */
  silent = false;

  static async start(silent = false): Promise<TestRelay> {
    const r = new TestRelay();
    r.silent = silent;
    r.server = new WebSocketServer({ host: '127.0.0.1', port: 0 });
    await new Promise<void>((ok) => r.server.once('listening', () => ok()));
    r.server.on('connection', (ws, req) => (req.url === '/host' ? r.onHost(ws) : r.onViewer(ws)));
    return r;
  }

  get port(): number {
    return (this.server.address() as AddressInfo).port;
  }
  get url(): string {
    return `ws://127.0.0.1:${this.port}`;
  }

  private toHost(frame: unknown): void {
    const text = JSON.stringify(frame);
    this.frames.push({ dir: 'relay→host', text });
    this.host?.send(text);
  }

  /** Sends the host any text, as a misbehaving relay would. */
  raw(text: string): void {
    this.frames.push({ dir: 'relay→host', text });
    this.host?.send(text);
  }

  private onHost(ws: WebSocket): void {
    ws.on('message', (data) => {
      const text = String(data);
      this.frames.push({ dir: 'host→relay', text });
      const f = JSON.parse(text) as Record<string, unknown>;
      if (f.t === 'host') {
        if (this.silent) return;
        if (this.host && this.host !== ws && this.room === f.room) this.host.close(4001);
        this.host = ws;
        this.room = f.room as string;
        this.toHost({ t: 'held' });
        return;
      }
      if (ws !== this.host) return;
      if (f.t === 'admit') return;
      if (f.t === 'refuse') {
        const v = this.viewers.get(f.to as string);
        this.sendViewer(v, JSON.stringify({ t: 'refused', text: f.text }));
        v?.close();
        return;
      }
      const targets = f.to === '*' ? [...this.viewers.values()] : [this.viewers.get(f.to as string)];
      for (const v of targets) this.sendViewer(v, JSON.stringify(f.msg));
    });
    ws.on('close', () => {
      if (this.host === ws) this.host = null;
    });
  }

  private sendViewer(v: WebSocket | undefined, text: string): void {
    if (!v || v.readyState !== WebSocket.OPEN) return;
    this.frames.push({ dir: 'relay→viewer', text });
    v.send(text);
  }

  private onViewer(ws: WebSocket): void {
    const id = `v${this.nextId++}`;
    this.viewers.set(id, ws);
    ws.on('message', (data) => {
      const text = String(data);
      this.frames.push({ dir: 'viewer→relay', text });
      this.toHost({ from: id, msg: JSON.parse(text) });
    });
    ws.on('close', () => {
      if (this.viewers.get(id) !== ws) return;
      this.viewers.delete(id);
      this.toHost({ t: 'left', from: id });
    });
  }

  /** Every frame's text, joined: what a test searches for things that must never be sent in clear. */
  wire(): string {
    return this.frames.map((f) => f.text).join('\n');
  }

  async close(): Promise<void> {
    for (const c of this.server.clients) c.terminate();
    await new Promise<void>((ok) => this.server.close(() => ok()));
  }
}
