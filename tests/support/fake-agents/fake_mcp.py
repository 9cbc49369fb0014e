"""The MCP client of the fake agent CLIs: one server over stdio, JSON-RPC requests one at a time."""
import json
import os
import select
import subprocess
import time


class McpServer:
    """One MCP server over stdio: JSON-RPC requests one at a time."""

    def __init__(self, name, spec, cwd, client, version, env=None):
        self.name, self.next, self.tools = name, 1, []
        env = dict(os.environ if env is None else env)
        env.update({k: str(v) for k, v in (spec.get('env') or {}).items()})
        self.proc = subprocess.Popen([spec['command'], *spec.get('args', [])], cwd=cwd, env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.request('initialize', {'protocolVersion': '2025-06-18', 'capabilities': {},
                                    'clientInfo': {'name': client, 'version': version}})
        self.notify('notifications/initialized')
        self.tools = [t['name'] for t in self.request('tools/list', {}).get('tools', [])]

    def notify(self, method):
        self.proc.stdin.write((json.dumps({'jsonrpc': '2.0', 'method': method}) + '\n').encode())
        self.proc.stdin.flush()

    def request(self, method, params, limit=120):
        rid = self.next
        self.next += 1
        self.proc.stdin.write((json.dumps({'jsonrpc': '2.0', 'id': rid, 'method': method, 'params': params}) + '\n').encode())
        self.proc.stdin.flush()
        end = time.monotonic() + limit
        while True:
            ready, _, _ = select.select([self.proc.stdout], [], [], max(0.0, end - time.monotonic()))
            if not ready:
                raise RuntimeError(f'{self.name}: no answer to {method}')
            line = self.proc.stdout.readline()
            if not line:
                raise RuntimeError(f'{self.name}: the server ended')
            msg = json.loads(line)
            if msg.get('id') == rid and 'method' not in msg:
                if 'error' in msg:
                    raise RuntimeError(f"{self.name}: {msg['error'].get('message')}")
                return msg.get('result') or {}

    def close(self):
        try:
            self.proc.stdin.close()
            self.proc.wait(timeout=5)
        except (OSError, subprocess.TimeoutExpired):
            self.proc.kill()
