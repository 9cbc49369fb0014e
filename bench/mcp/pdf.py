#!/usr/bin/env python3
"""get_file on PDFs beside poppler's own tools, one run each in a fresh process.
  - a 200-page text PDF: get_file (pages 1-20) against `pdftotext -f 1 -l 20`; targets: time and
    peak memory at most 2x;
  - 5 scanned A4 pages at 300 dpi (Flate RGB): get_file against `pdfimages -png -f 1 -l 5`;
    target: time at most 1.5x.
The server's time is its whole process: start, loading the PDF library, the call, the exit.
Usage: bench/mcp/pdf.py [build dir]   (default: build)"""
import json, os, subprocess, sys, tempfile, time

here = os.path.dirname(os.path.abspath(__file__))
build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, '..', '..', 'build'))


def run_measured(argv, stdin=None, env=None):
    start = time.perf_counter()
    child = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    if stdin:
        child.stdin.write(stdin)
    child.stdin.close()
    out = child.stdout.read()
    _, status, usage = os.wait4(child.pid, 0)
    elapsed = time.perf_counter() - start
    assert os.waitstatus_to_exitcode(status) == 0, argv
    return elapsed, usage.ru_maxrss, out


with tempfile.TemporaryDirectory() as tmp:
    project = os.path.join(tmp, 'project')
    files = os.path.join(project, 'files')
    os.makedirs(files)
    os.makedirs(os.path.join(project, 'events'))
    make = os.path.join(build, 'tests', 'morvex-make-pdf')
    subprocess.run([make, os.path.join(files, 'text.pdf'), 'text', '200', '2000'], check=True)
    subprocess.run([make, os.path.join(files, 'scans.pdf'), 'scans', 'rgb,rgb,rgb,rgb,rgb', '2480', '3508'], check=True)
    env = {'PATH': '/usr/bin:/bin', 'HOME': tmp, 'MORVEX_HOME': os.path.join(tmp, 'state'),
           'MORVEX_ROLE': 'assistant', 'MORVEX_PROJECT': project}

    def get_file(name):
        request = {'jsonrpc': '2.0', 'id': 1, 'method': 'tools/call', 'params': {'name': 'get_file', 'arguments': {'name': name}}}
        t, mem, out = run_measured([os.path.join(build, 'morvex'), '--mcp'], (json.dumps(request) + '\n').encode(), env)
        result = json.loads(out)['result']
        assert not result.get('isError'), result
        return t, mem, result

    t_ours, m_ours, text = get_file('text.pdf')
    assert '--- page 20 / 200 ---' in text['content'][0]['text']
    t_poppler, m_poppler, _ = run_measured(['pdftotext', '-f', '1', '-l', '20', os.path.join(files, 'text.pdf'), '-'])
    print(f'text, 20 of 200 pages: get_file {t_ours * 1000:.0f} ms, {m_ours / 1024:.1f} MB; '
          f'pdftotext {t_poppler * 1000:.0f} ms, {m_poppler / 1024:.1f} MB; '
          f'time {t_ours / t_poppler:.2f}x, memory {m_ours / m_poppler:.2f}x (targets: at most 2x)')

    t_ours, m_ours, scans = get_file('scans.pdf')
    assert sum(1 for item in scans['content'] if item['type'] == 'image') == 5
    out_dir = os.path.join(tmp, 'images')
    os.makedirs(out_dir)
    t_poppler, m_poppler, _ = run_measured(['pdfimages', '-png', '-f', '1', '-l', '5', os.path.join(files, 'scans.pdf'),
                                            os.path.join(out_dir, 'p')])
    print(f'5 scanned A4 pages at 300 dpi: get_file {t_ours * 1000:.0f} ms, {m_ours / 1024:.1f} MB; '
          f'pdfimages -png {t_poppler * 1000:.0f} ms, {m_poppler / 1024:.1f} MB; '
          f'time {t_ours / t_poppler:.2f}x (target: at most 1.5x)')
