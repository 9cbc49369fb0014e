"""The project assistant of the fake Claude Code (`--input-format stream-json`, one process for many messages) and
of the fake Codex (`exec --json --sandbox read-only`, one process per message). Both print the stream their real
program prints, keep the session file it keeps (Claude Code's under ~/.claude/projects, Codex's rollout under
$CODEX_HOME/sessions), refuse a --resume / `resume` id whose session file is missing, and call the MCP server their
configuration names (Claude Code: --mcp-config; Codex: $CODEX_HOME/config.toml with the -c overrides).

A message steers its turn with lines of the form "fake: <step>", run in order:
  fake: call <tool> <JSON arguments>   calls the tool on the morvex MCP server (arguments default to {}; "@<path>"
                                       reads them from that JSON file)
  fake: say <text>                     replies the text
  fake: wait <path>                    waits until the file exists
  fake: sleep <seconds>                sleeps
  fake: exit <code> <stderr text>      prints the text on stderr and exits mid-turn
  fake: fail <text>                    ends the turn failed with the text
A message without steps that asks to answer comments on a document ('Answer comment <id> on the document "<name>".')
replies to each with reply_to_document_comment ($FAKE_DOC_REPLY). A message without a "say" step replies "You said:
<its last line>". Each process appends to $FAKE_OUT/assistant.jsonl
one line per event: {"event": "start", "agent", "argv", "pid", "cwd", "session"}, {"event": "message", "agent",
"text", "turn" (the content of $MORVEX_TURN when set), "pid"}, {"event": "call", "tool", "ok", "result"}.
"""
import datetime
import glob
import json
import os
import re
import sys
import time
import uuid

from fake_mcp import McpServer


def journal(event, **fields):
    out = os.environ.get('FAKE_OUT')
    if not out:
        return
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, 'assistant.jsonl'), 'a') as f:
        f.write(json.dumps({'event': event, **fields}) + '\n')


def emit(obj):
    sys.stdout.write(json.dumps(obj) + '\n')
    sys.stdout.flush()


STEP = re.compile(r'^fake: (call|say|wait|sleep|exit|fail)(?: (.*))?$')


ANSWER = re.compile(r'Answer comments? ([0-9A-Za-z, -]+?) on the document "')


def steps(text):
    out = [(m.group(1), (m.group(2) or '').strip()) for m in (STEP.match(line.strip()) for line in text.split('\n')) if m]
    answer = ANSWER.search(text)
    if not out and answer:
        # The app's ask to answer comments on a document: each gets $FAKE_DOC_REPLY.
        body = os.environ.get('FAKE_DOC_REPLY') or 'Done: I changed that line.'
        for comment in [c.strip() for c in answer.group(1).split(',') if c.strip()]:
            out.append(('call', 'reply_to_document_comment ' + json.dumps({'comment': comment, 'body': body})))
        out.append(('say', 'Answered.'))
    if not any(kind in ('say', 'fail', 'exit') for kind, _ in out):
        lines = [line for line in text.split('\n') if line.strip() and not STEP.match(line.strip())]
        out.append(('say', 'You said: ' + (lines[-1].strip() if lines else '')))
    return out


def pace(kind, rest):
    """The steps both streams take alike: wait for a file, sleep, or exit (a line on stderr). The exit code, or None."""
    if kind == 'wait':
        while not os.path.exists(rest):
            time.sleep(0.05)
    elif kind == 'sleep':
        time.sleep(float(rest or 0))
    elif kind == 'exit':
        code, _, err = rest.partition(' ')
        if err:
            print(err, file=sys.stderr, flush=True)
        return int(code)
    return None


def call_args(rest):
    tool, _, args = rest.partition(' ')
    args = args.strip()
    if args.startswith('@'):
        # Arguments too long to type read from a file.
        with open(args[1:]) as f:
            return tool, json.load(f)
    return tool, (json.loads(args) if args else {})


def turn_text():
    path = os.environ.get('MORVEX_TURN')
    if not path:
        return None
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return None


def result_text(res):
    return ' '.join(c.get('text', '') for c in res.get('content', []) if isinstance(c, dict))


def now_iso():
    return datetime.datetime.now(datetime.timezone.utc).strftime('%Y-%m-%dT%H:%M:%S.%f')[:-3] + 'Z'


class Servers:
    """The MCP servers of a configuration, started on the first call."""

    def __init__(self, specs, cwd, client, env=None):
        self.specs, self.cwd, self.client, self.env, self.running = specs, cwd, client, env, {}

    def call(self, tool, args):
        spec = self.specs.get('morvex')
        if spec is None:
            return False, f'No such tool available: mcp__morvex__{tool}'
        if 'morvex' not in self.running:
            self.running['morvex'] = McpServer('morvex', spec, self.cwd, self.client, '1', self.env)
        try:
            res = self.running['morvex'].request('tools/call', {'name': tool, 'arguments': args})
        except RuntimeError as e:
            return False, str(e)
        return not res.get('isError'), res

    def close(self):
        for s in self.running.values():
            s.close()


# ---- Claude Code ----

def claude(got):
    cwd = os.getcwd()
    resume = (got.get('--resume') or [None])[-1]
    session = resume or str(uuid.uuid4())
    model = (got.get('--model') or ['claude-sonnet-4-5'])[-1]
    folder = re.sub(r'[^A-Za-z0-9]', '-', cwd)
    path = os.path.join(os.path.expanduser('~'), '.claude', 'projects', folder, f'{session}.jsonl')
    if resume and not os.path.exists(path):
        print(f'No conversation found with session ID: {resume}', file=sys.stderr, flush=True)
        return 1
    config = {}
    mcp = (got.get('--mcp-config') or [None])[-1]
    if mcp:
        try:
            with open(mcp) as f:
                config = json.load(f).get('mcpServers') or {}
        except (OSError, ValueError, AttributeError):
            print(f'Error: Invalid MCP configuration: {mcp}', file=sys.stderr, flush=True)
            return 1
    instructions = (got.get('--append-system-prompt-file') or [None])[-1]
    if instructions and not os.path.exists(instructions):
        print(f'Error: Append system prompt file not found: {instructions}', file=sys.stderr, flush=True)
        return 1
    servers = Servers(config, cwd, 'claude-code')
    journal('start', agent='claude', argv=sys.argv[1:], pid=os.getpid(), cwd=cwd, session=session)
    parent = [None]

    def record(kind, message):
        line = {'parentUuid': parent[0], 'isSidechain': False, 'userType': 'external', 'cwd': cwd, 'sessionId': session,
                'version': '2.1.250', 'type': kind, 'message': message, 'uuid': str(uuid.uuid4()), 'timestamp': now_iso()}
        parent[0] = line['uuid']
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'a') as f:
            f.write(json.dumps(line) + '\n')

    def assistant(content):
        message = {'id': f'msg_{uuid.uuid4().hex[:24]}', 'type': 'message', 'role': 'assistant', 'model': model,
                   'content': content, 'usage': {'input_tokens': 10, 'output_tokens': 5}}
        emit({'type': 'assistant', 'message': message, 'parent_tool_use_id': None, 'session_id': session})
        record('assistant', message)

    try:
        for raw in sys.stdin:
            try:
                msg = json.loads(raw)
                text = ''.join(c.get('text', '') for c in msg['message']['content'] if c.get('type') == 'text')
            except (ValueError, KeyError, TypeError, AttributeError):
                print(f'Error: could not read the input line: {raw!r}', file=sys.stderr, flush=True)
                return 1
            journal('message', agent='claude', text=text, turn=turn_text(), pid=os.getpid())
            emit({'type': 'system', 'subtype': 'init', 'cwd': cwd, 'session_id': session, 'model': model,
                  'tools': ['Read', 'Glob', 'Grep', 'Bash', 'TodoWrite'], 'mcp_servers': [{'name': n, 'status': 'connected'} for n in config],
                  'permissionMode': 'default'})
            record('user', {'role': 'user', 'content': text})
            last, failed = '', None
            for kind, rest in steps(text):
                if kind == 'call':
                    tool, args = call_args(rest)
                    call = f'toolu_{uuid.uuid4().hex[:24]}'
                    assistant([{'type': 'tool_use', 'id': call, 'name': f'mcp__morvex__{tool}', 'input': args}])
                    ok, res = servers.call(tool, args)
                    content = res.get('content', []) if isinstance(res, dict) else [{'type': 'text', 'text': res}]
                    journal('call', tool=tool, ok=ok, result=result_text({'content': content}))
                    user = {'role': 'user', 'content': [{'type': 'tool_result', 'tool_use_id': call, 'content': content, 'is_error': not ok}]}
                    emit({'type': 'user', 'message': user, 'parent_tool_use_id': None, 'session_id': session})
                    record('user', user)
                elif kind == 'say':
                    emit({'type': 'stream_event', 'event': {'type': 'content_block_start', 'index': 0,
                                                            'content_block': {'type': 'text', 'text': ''}}, 'session_id': session})
                    for piece in re.findall(r'\S+\s*', rest) or ['']:
                        emit({'type': 'stream_event', 'event': {'type': 'content_block_delta', 'index': 0,
                                                                'delta': {'type': 'text_delta', 'text': piece}}, 'session_id': session})
                    emit({'type': 'stream_event', 'event': {'type': 'content_block_stop', 'index': 0}, 'session_id': session})
                    assistant([{'type': 'text', 'text': rest}])
                    last = rest
                elif kind in ('wait', 'sleep', 'exit'):
                    code = pace(kind, rest)
                    if code is not None:
                        return code
                elif kind == 'fail':
                    failed = rest
                    break
            if failed is not None:
                emit({'type': 'result', 'subtype': 'error_during_execution', 'is_error': True, 'result': failed,
                      'session_id': session, 'num_turns': 1})
            else:
                emit({'type': 'result', 'subtype': 'success', 'is_error': False, 'result': last, 'session_id': session,
                      'num_turns': 1, 'duration_ms': 1})
        return 0
    finally:
        servers.close()


# ---- Codex ----

def find_rollout(home, thread):
    found = glob.glob(os.path.join(home, 'sessions', '*', '*', '*', f'rollout-*-{thread}.jsonl'))
    return found[0] if found else None


def codex(got, config, prompt, resume):
    home = os.environ.get('CODEX_HOME') or os.path.expanduser('~/.codex')
    cwd = os.getcwd()
    try:
        import tomllib
        with open(os.path.join(home, 'config.toml'), 'rb') as f:
            toml = tomllib.load(f)
    except (OSError, ValueError):
        toml = {}
    specs = dict((toml.get('mcp_servers') or {}))
    for name, over in (config.get('mcp_servers') or {}).items():
        spec = dict(specs.get(name) or {})
        spec['env'] = {**(spec.get('env') or {}), **(over.get('env') or {})}
        specs[name] = spec
    thread = resume or str(uuid.uuid4())
    if resume:
        path = find_rollout(home, thread)
        if not path:
            print(f'Error: thread/resume failed: no rollout found for thread id {thread}', file=sys.stderr, flush=True)
            return 1
    else:
        day = datetime.datetime.now()
        folder = os.path.join(home, 'sessions', day.strftime('%Y'), day.strftime('%m'), day.strftime('%d'))
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, f"rollout-{day.strftime('%Y-%m-%dT%H-%M-%S')}-{thread}.jsonl")

    def rollout(kind, payload):
        with open(path, 'a') as f:
            f.write(json.dumps({'timestamp': now_iso(), 'type': kind, 'payload': payload}) + '\n')

    if not resume:
        rollout('session_meta', {'id': thread, 'timestamp': now_iso(), 'cwd': cwd, 'originator': 'codex_exec'})
    rollout('turn_context', {'cwd': cwd, 'model': (got.get('--model') or ['gpt-5-codex'])[-1]})
    servers = Servers(specs, cwd, 'codex-mcp-client', {k: v for k, v in os.environ.items()})
    journal('start', agent='codex', argv=sys.argv[1:], pid=os.getpid(), cwd=cwd, session=thread)
    journal('message', agent='codex', text=prompt, turn=turn_text(), pid=os.getpid())
    emit({'type': 'thread.started', 'thread_id': thread})
    emit({'type': 'turn.started'})
    rollout('event_msg', {'type': 'task_started'})
    rollout('event_msg', {'type': 'item_completed', 'item': {'type': 'UserMessage', 'id': str(uuid.uuid4()),
                                                             'content': [{'type': 'text', 'text': prompt}]}})
    n = [0]

    def item_id():
        n[0] += 1
        return f'item_{n[0]}'

    try:
        for kind, rest in steps(prompt):
            if kind == 'call':
                tool, args = call_args(rest)
                iid = item_id()
                emit({'type': 'item.started', 'item': {'id': iid, 'type': 'mcp_tool_call', 'server': 'morvex', 'tool': tool,
                                                       'arguments': args, 'result': None, 'error': None, 'status': 'in_progress'}})
                ok, res = servers.call(tool, args)
                item = {'id': iid, 'type': 'mcp_tool_call', 'server': 'morvex', 'tool': tool, 'arguments': args,
                        'result': {'content': res.get('content', []), 'structured_content': None} if isinstance(res, dict) else None,
                        'error': None if isinstance(res, dict) else {'message': res}, 'status': 'completed' if ok else 'failed'}
                journal('call', tool=tool, ok=ok, result=result_text(res) if isinstance(res, dict) else res)
                emit({'type': 'item.completed', 'item': item})
                rollout('event_msg', {'type': 'item_completed', 'item': {'type': 'McpToolCall', 'id': iid, 'tool': tool,
                                                                         'arguments': args, 'result': item['result'] or {}}})
            elif kind == 'say':
                emit({'type': 'item.completed', 'item': {'id': item_id(), 'type': 'agent_message', 'text': rest}})
                rollout('event_msg', {'type': 'item_completed', 'item': {'type': 'AgentMessage', 'id': str(uuid.uuid4()),
                                                                         'content': [{'type': 'text', 'text': rest}]}})
            elif kind in ('wait', 'sleep', 'exit'):
                code = pace(kind, rest)
                if code is not None:
                    return code
            elif kind == 'fail':
                emit({'type': 'turn.failed', 'error': {'message': rest}})
                return 1
        emit({'type': 'turn.completed', 'usage': {'input_tokens': 10, 'cached_input_tokens': 0, 'output_tokens': 5}})
        rollout('event_msg', {'type': 'task_complete'})
        return 0
    finally:
        servers.close()
