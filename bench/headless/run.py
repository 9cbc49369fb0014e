#!/usr/bin/env python3
"""Streams 100 MB of 100-byte lines from a fake agent's headless turn through morvex-ctl and
reports the host's peak memory above idle and the time, against a Python loop that JSON-encodes
the same lines as events. Targets: at most 10 MB above idle, at most 2x the loop. The turn and the loop
alternate `repeats` times (default 3), so both see the same load; medians are reported.
Usage: bench/headless/run.py [build dir] [megabytes] [repeats]"""
import json
import os
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, '..', '..', 'build'))
megabytes = int(sys.argv[2]) if len(sys.argv) > 2 else 100
repeats = int(sys.argv[3]) if len(sys.argv) > 3 else 3
lines = megabytes * 10_000
fakes = os.path.join(here, '..', '..', 'tests', 'support', 'fake-agents')


def status(pid, key):
    with open(f'/proc/{pid}/status') as f:
        for line in f:
            if line.startswith(key + ':'):
                return int(line.split()[1])  # kB
    return 0


def baseline():
    line = 'x' * 99
    start = time.monotonic()
    for _ in range(lines):
        json.dumps({'event': 'claude:bench', 'payload': line})
    return time.monotonic() - start


def turn():
    with tempfile.TemporaryDirectory() as tmp:
        env = dict(os.environ, HOME=tmp, MORVEX_HOME=os.path.join(tmp, 'state'), XDG_RUNTIME_DIR=tmp,
                   PATH=f'{fakes}:{os.environ["PATH"]}')
        ctl = subprocess.Popen([os.path.join(build, 'morvex-ctl')], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               env=env, bufsize=1 << 20)

        def call(n, cmd, args):
            ctl.stdin.write((json.dumps({'id': n, 'cmd': cmd, 'args': args}) + '\n').encode())
            ctl.stdin.flush()

        call(1, 'machine_os', {})
        ctl.stdout.readline()
        idle = status(ctl.pid, 'VmRSS')
        writer = f"python3 -c \"import sys; w = sys.stdout.buffer.write; line = b'x' * 99 + b'\\n'\n" \
                 f"for _ in range({lines}): w(line)\""
        start = time.monotonic()
        call(2, 'action_turn', {'id': 'bench', 'agent': 'codex', 'cwd': tmp, 'prompt': 'go', 'home': tmp,
                                'turn': {'card': '', 'action': 'bench'}, 'env': {'FAKE_RUN': writer}})
        got = 0
        for raw in ctl.stdout:
            if raw.startswith(b'{"event":"claude:bench:exit"'):
                break
            if raw.startswith(b'{"event":"claude:bench"'):
                got += 1
        took = time.monotonic() - start
        peak = status(ctl.pid, 'VmHWM')
        ctl.stdin.close()
        ctl.wait()

    return got, took, idle, peak


def median(xs):
    s = sorted(xs)
    return s[len(s) // 2] if len(s) % 2 else (s[len(s) // 2 - 1] + s[len(s) // 2]) / 2


runs = []
for r in range(repeats):
    got, took, idle, peak = turn()
    loop = baseline()
    runs.append((took, loop, (peak - idle) / 1024))
    print(f'run {r + 1}: lines {got}/{lines}  morvex-ctl {took:.2f} s  python loop {loop:.2f} s  ratio {took / loop:.2f}x  '
          f'memory idle {idle / 1024:.1f} MB  peak {peak / 1024:.1f} MB  above idle {(peak - idle) / 1024:.1f} MB')
print(f'medians of {repeats}: morvex-ctl {median([t for t, _, _ in runs]):.2f} s  python loop {median([l for _, l, _ in runs]):.2f} s  '
      f'ratio {median([t / l for t, l, _ in runs]):.2f}x  most above idle {max(m for _, _, m in runs):.1f} MB')
