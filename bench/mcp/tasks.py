#!/usr/bin/env python3
"""Times get_task on a 10,000-card board (archive included) in one running `morvex --mcp` of the
project assistant, against get_task on a 20-card board in a second server; the two take turns
each round and the median of the per-round ratios is printed with the machine's load. A server
that parses the board only when it changed answers in the answer's cost: target at most 2x.
Then list_tasks (no arguments: the first 50 cards) on the 10,000-card board against one Python
parse of that board.json, in turns: target at most 0.2x.
Usage: bench/mcp/tasks.py [build dir] [calls]   (defaults: build, 40)"""
import json, os, statistics, subprocess, sys, tempfile, time

here = os.path.dirname(os.path.abspath(__file__))
build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, '..', '..', 'build'))
calls = int(sys.argv[2]) if len(sys.argv) > 2 else 40


def card(i, column):
    return {'id': f'{i:08x}', 'title': f'Card {i}: make the "thing" work', 'column': column, 'repos': ['api'],
            'body': 'Some text about the card, with a line\nbreak. ' * 8, 'createdAt': '2025-01-31T09:05:00.000Z'}


def server(tmp, name, count):
    project = os.path.join(tmp, name)
    os.makedirs(os.path.join(project, 'events'))
    columns = ['backlog', 'ready', 'development', 'review', 'done']
    tasks = [card(i, columns[i % len(columns)]) for i in range(count)]
    with open(os.path.join(project, 'board.json'), 'w') as f:
        json.dump({'version': 2, 'tasks': tasks}, f, indent=2)
    with open(os.path.join(project, 'project.json'), 'w') as f:
        json.dump({'repos': [{'name': 'api'}]}, f)
    env = {'PATH': '/usr/bin:/bin', 'HOME': tmp, 'MORVEX_HOME': os.path.join(tmp, 'state'),
           'MORVEX_ROLE': 'assistant', 'MORVEX_PROJECT': project}
    proc = subprocess.Popen([os.path.join(build, 'morvex'), '--mcp'], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, env=env, text=True)
    ids = iter(range(1, 10**9))

    def call(name, arguments):
        request = {'jsonrpc': '2.0', 'id': next(ids), 'method': 'tools/call',
                   'params': {'name': name, 'arguments': arguments}}
        start = time.perf_counter()
        proc.stdin.write(json.dumps(request) + '\n')
        proc.stdin.flush()
        result = json.loads(proc.stdout.readline())['result']
        assert not result.get('isError'), result
        return (time.perf_counter() - start) * 1000

    return proc, lambda task: call('get_task', {'id': task}), lambda: call('list_tasks', {})


with tempfile.TemporaryDirectory() as tmp:
    big, big_call, big_list = server(tmp, 'big', 10000)
    small, small_call, _ = server(tmp, 'small', 20)
    big_call(f'{5000:08x}'), small_call(f'{10:08x}')  # the first call parses
    big_ms, small_ms = [], []
    for i in range(calls):
        big_ms.append(big_call(f'{(i * 37) % 10000:08x}'))
        small_ms.append(small_call(f'{i % 20:08x}'))
    board = os.path.join(tmp, 'big', 'board.json')

    def parse():
        start = time.perf_counter()
        with open(board) as f:
            json.load(f)
        return (time.perf_counter() - start) * 1000

    list_ms, parse_ms = [], []
    for i in range(calls):
        list_ms.append(big_list())
        parse_ms.append(parse())
    for p in (big, small):
        p.stdin.close()
        p.wait()
    ratio = statistics.median(b / s for b, s in zip(big_ms, small_ms))
    print(f'get_task, {calls} rounds, sides alternating; load average {os.getloadavg()[0]:.1f}')
    print(f'10,000 cards: median {statistics.median(big_ms):.2f} ms')
    print(f'20 cards:     median {statistics.median(small_ms):.2f} ms')
    print(f'median of per-round ratios {ratio:.2f}x (target <= 2x)')
    print(f'list_tasks, {calls} rounds against a Python parse of the 10,000-card board.json, in turns')
    print(f'list_tasks:   median {statistics.median(list_ms):.2f} ms')
    print(f'Python parse: median {statistics.median(parse_ms):.2f} ms')
    list_ratio = statistics.median(l / p for l, p in zip(list_ms, parse_ms))
    print(f'median of per-round ratios {list_ratio:.2f}x (target <= 0.2x)')
