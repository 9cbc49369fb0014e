// Shared helpers of the benchmark scripts.
import { spawn } from 'node:child_process';

export function median(values) {
  const s = [...values].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}

/** A private X server: { display, stop() }. */
export async function startXvfb() {
  const proc = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  let got = '';
  proc.stdio[3].on('data', (d) => (got += d.toString()));
  for (const end = Date.now() + 10000; !got.includes('\n'); await new Promise((r) => setTimeout(r, 20)))
    if (Date.now() > end) throw new Error('Xvfb did not start');
  return { display: ':' + got.trim(), stop: () => proc.kill('SIGTERM') };
}

/** A private D-Bus session bus, as every desktop session has one: { address, stop() }. */
export async function startBus() {
  const proc = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
  let got = '';
  proc.stdout.on('data', (d) => (got += d.toString()));
  for (const end = Date.now() + 10000; !got.includes('\n'); await new Promise((r) => setTimeout(r, 20)))
    if (Date.now() > end) throw new Error('dbus-daemon did not start');
  return { address: got.trim(), stop: () => proc.kill('SIGTERM') };
}

/** The median of the per-iteration ratios a[i] / b[i] of two series taken side by side. */
export function medianRatio(a, b) {
  return median(a.map((x, i) => x / b[i]));
}

/** The machine's load, printed beside every series: figures taken under different loads do not compare. */
export async function loadLine() {
  const { loadavg, cpus } = await import('node:os');
  const [one, five] = loadavg();
  return `load average ${one.toFixed(1)} (5 min ${five.toFixed(1)}) on ${cpus().length} cores`;
}
