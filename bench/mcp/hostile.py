#!/usr/bin/env python3
"""What an agent can make the MCP server carry: one running `morvex --mcp` of the project assistant
gets a 1 GiB set_document line, reads its open proposals past a 1.1 GB assistant log, a sketch of
10^6 boxes, a document with 10^6 comments and a library.json of 60 MB of "["; each call's time and
the server's peak resident memory are printed, and after them the server must still answer.
Targets: each refused or answered within its bound in under a second, peak under 200 MB.
Big files are written sparse or streamed; they need about 1.3 GB of disk for the run.
Usage: bench/mcp/hostile.py [build dir]   (default: build)"""
import json, os, subprocess, sys, tempfile, time

here = os.path.dirname(os.path.abspath(__file__))
build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, '..', '..', 'build'))
MB = 1 << 20


def streamed(path, head, unit, count, tail):
    with open(path, 'wb') as f:
        f.write(head)
        block = unit * max(1, (8 * MB) // len(unit))
        per = len(block) // len(unit)
        left = count
        while left > 0:
            n = min(per, left)
            f.write(block if n == per else unit * n)
            left -= n
        f.write(tail)


def peak_kb(pid):
    with open(f'/proc/{pid}/status') as f:
        for line in f:
            if line.startswith('VmHWM:'):
                return int(line.split()[1])
    return 0


with tempfile.TemporaryDirectory() as tmp:
    project = os.path.join(tmp, 'project')
    for d in ('events', 'docs/comments', 'sketches'):
        os.makedirs(os.path.join(project, d))
    json.dump({'version': 2, 'tasks': [], 'assistant': {'consumedEvents': 3}}, open(os.path.join(project, 'board.json'), 'w'))
    json.dump({'repos': [{'name': 'api'}]}, open(os.path.join(project, 'project.json'), 'w'))
    # The log: a few lines, then 1.1 GB of one line the server never wrote, then an open proposal.
    log = os.path.join(project, 'events', 'assistant.jsonl')
    propose = json.dumps({'at': 1, 'morvex': {'type': 'propose', 'id': 'p1', 'tool': 'set_column',
                                              'args': {'column': {'name': 'QA', 'after': 'review'}}}})
    streamed(log, b'{"at":1,"morvex":{"type":"sent"}}\n' * 3 + b'{"at":1,"morvex":{"type":"document","text":"',
             b'x', 1100 * MB, b'"}}\n' + propose.encode() + b'\n')
    streamed(os.path.join(project, 'sketches', 'wide.json'), b'{"version":1,"name":"wide","title":"Wide","rev":0,"nodes":[',
             b'{"id":"b","label":"B"},', 10**6, b'{"id":"z","label":"Z"}],"edges":[],"groups":[],"positions":{}}')
    open(os.path.join(project, 'docs', 'talk.md'), 'w').write('# Talk\n')
    streamed(os.path.join(project, 'docs', 'comments', 'talk.json'), b'{"comments":[',
             b'{"id":"c","body":"x","replies":[]},', 10**6, b'{"id":"z","body":"x","replies":[]}]}')
    streamed(os.path.join(project, 'library.json'), b'', b'[', 60 * MB, b'')

    env = {'PATH': '/usr/bin:/bin', 'HOME': tmp, 'MORVEX_HOME': os.path.join(tmp, 'state'),
           'MORVEX_ROLE': 'assistant', 'MORVEX_PROJECT': project}
    proc = subprocess.Popen([os.path.join(build, 'morvex'), '--mcp'], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
    ids = iter(range(1, 10**9))

    def call(name, args=None, raw=None):
        start = time.perf_counter()
        if raw is None:
            request = {'jsonrpc': '2.0', 'id': next(ids), 'method': 'tools/call', 'params': {'name': name.split()[0], 'arguments': args or {}}}
            proc.stdin.write(json.dumps(request).encode() + b'\n')
        else:
            raw(proc.stdin)
        proc.stdin.flush()
        answer = json.loads(proc.stdout.readline())
        ms = (time.perf_counter() - start) * 1000
        text = json.dumps(answer.get('error') or answer['result'])[:110]
        print(f'{name:34} {ms:9.1f} ms  peak {peak_kb(proc.pid) / 1024:7.1f} MB  {text}')

    def gib_document(out):
        out.write(b'{"jsonrpc":"2.0","id":0,"method":"tools/call","params":{"name":"set_document","arguments":{"name":"big","text":"')
        chunk = b'y' * (8 * MB)
        for _ in range(128):
            out.write(chunk)
        out.write(b'"}}}\n')

    call('set_document (1 GiB line)', raw=gib_document)
    call('set_column (1.1 GB log, first read)', {'name': 'Ship', 'after': 'approved'})
    call('set_column (1.1 GB log, again)', {'name': 'Ship', 'after': 'approved'})
    call('get_task (unknown id)', {'id': 'ffffffff'})
    call('get_sketch (10^6 boxes)', {'name': 'wide'})
    call('edit_sketch (10^6 boxes)', {'name': 'wide', 'rev': 0, 'ops': [{'op': 'set_title', 'title': 'W'}]})
    call('get_document (10^6 comments)', {'name': 'talk'})
    call('reply_to_document_comment', {'comment': 'c', 'body': 'ok'})
    os.remove(os.path.join(project, 'sketches', 'wide.json'))  # an unreadable item fails the list by itself
    call('get_library (60 MB of "[")', {})
    call('list_tasks (still answers)', {})
    proc.stdin.close()
    proc.wait()
    print(f'load average {os.getloadavg()[0]:.1f}')
