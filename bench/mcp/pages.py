#!/usr/bin/env python3
"""Times get_page and a refused set_page over one 2 MiB page with 100,000 data-ids, in one
`morvex --mcp` of the project assistant. set_page checks the whole page (size, title, every
data-id) before it finds the page exists and refuses for want of a rev; the target is at most 2x
get_page. Usage: bench/mcp/pages.py [build dir] [calls]   (defaults: build, 30)"""
import json, os, statistics, subprocess, sys, tempfile, time

here = os.path.dirname(os.path.abspath(__file__))
build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, '..', '..', 'build'))
calls = int(sys.argv[2]) if len(sys.argv) > 2 else 30

with tempfile.TemporaryDirectory() as tmp:
    project = os.path.join(tmp, 'project')
    os.makedirs(os.path.join(project, 'pages'))
    os.makedirs(os.path.join(project, 'events'))
    rows = ''.join(f'<b data-id=r{i}>\n' for i in range(100000))
    html = '<!doctype html><title>Big</title>\n' + rows
    html += ' ' * (2 * 1024 * 1024 - len(html.encode()))
    with open(os.path.join(project, 'pages', 'big.html'), 'w') as f:
        f.write(html)
    env = {'PATH': '/usr/bin:/bin', 'HOME': tmp, 'MORVEX_HOME': os.path.join(tmp, 'state'),
           'MORVEX_ROLE': 'assistant', 'MORVEX_PROJECT': project}
    server = subprocess.Popen([os.path.join(build, 'morvex'), '--mcp'], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, env=env, text=True)
    ids = iter(range(1, 10**9))

    def call(name, args):
        request = {'jsonrpc': '2.0', 'id': next(ids), 'method': 'tools/call', 'params': {'name': name, 'arguments': args}}
        start = time.perf_counter()
        server.stdin.write(json.dumps(request) + '\n')
        server.stdin.flush()
        result = json.loads(server.stdout.readline())['result']
        return time.perf_counter() - start, result

    got, first = call('get_page', {'name': 'big'})
    assert len(json.loads(first['content'][0]['text'])['ids']) == 100000
    _, refused = call('set_page', {'name': 'big', 'html': html})
    assert refused.get('isError') and 'already has a page called big' in refused['content'][0]['text'], refused
    get_times, set_times = [], []
    for _ in range(calls):
        get_times.append(call('get_page', {'name': 'big'})[0])
        set_times.append(call('set_page', {'name': 'big', 'html': html})[0])
    server.stdin.close()
    server.wait()
    g, s = statistics.median(get_times), statistics.median(set_times)
    print(f'get_page  median {g * 1000:.1f} ms')
    print(f'set_page  median {s * 1000:.1f} ms (refused after the page check)')
    print(f'ratio {s / g:.2f}x (target: at most 2x)')
