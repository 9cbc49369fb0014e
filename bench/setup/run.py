#!/usr/bin/env python3
"""Runs set-up commands that print a lot through morvex-ctl (`run_setup`) and reports the host's
peak memory above idle and the size of the answer. Target: at most 100 MB above idle for 500 MB of
output, whatever its bytes (letters, and NULs, which grow sixfold as JSON).
Usage: bench/setup/run.py [build dir] [megabytes]"""
import json
import os
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, '..', '..', 'build'))
megabytes = int(sys.argv[2]) if len(sys.argv) > 2 else 500


def status(pid, key):
    with open(f'/proc/{pid}/status') as f:
        for line in f:
            if line.startswith(key + ':'):
                return int(line.split()[1])  # kB
    return 0


def run(command):
    with tempfile.TemporaryDirectory() as tmp:
        env = dict(os.environ, HOME=tmp, MORVEX_HOME=os.path.join(tmp, 'state'), XDG_RUNTIME_DIR=tmp)
        ctl = subprocess.Popen([os.path.join(build, 'morvex-ctl')], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               env=env, bufsize=1 << 20)

        def call(n, cmd, args):
            ctl.stdin.write((json.dumps({'id': n, 'cmd': cmd, 'args': args}) + '\n').encode())
            ctl.stdin.flush()
            return ctl.stdout.readline()

        call(1, 'machine_os', {})
        idle = status(ctl.pid, 'VmRSS')
        start = time.monotonic()
        answer = call(2, 'run_setup', {'cwd': tmp, 'command': command, 'env': {}})
        took = time.monotonic() - start
        peak = status(ctl.pid, 'VmHWM')
        ctl.stdin.close()
        ctl.wait()
    ok = json.loads(answer).get('ok', {})
    return took, (peak - idle) / 1024, len(answer), ok.get('stdout', '')[-120:].strip()


n = megabytes * 1_000_000
for name, command in [('letters', f"head -c {n} /dev/zero | tr '\\0' a"), ('NULs', f'head -c {n} /dev/zero')]:
    took, above, size, tail = run(command)
    print(f'{megabytes} MB of {name}: {took:.1f} s, {above:.1f} MB above idle, answer {size / 1e6:.1f} MB')
    print(f'  ends: {tail!r}')
