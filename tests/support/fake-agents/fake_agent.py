#!/usr/bin/env -S python3 -S
"""Stand-ins for the agent CLIs (claude, codex, grok, opencode, agy) in tests.

Each is this script under the program's name. It accepts only the arguments the real program takes
for the calls this application makes (anything else: a message on stderr and exit 2), reads the
prompt where the application sends it, and records what it got in $FAKE_OUT when that is set:
  argv    the arguments, each followed by NUL        env     the environment, NUL-separated
  cwd     the working folder                         stdin   what it read from standard input
  fd0     what standard input is (/dev/null, pipe:[…], a terminal)
  prompt  the prompt as the program would see it    config  Codex's -c values parsed as TOML (JSON)
  mode    which call it was (card, turn, assistant, or the sub-command words)

Outputs of the listing and probe calls come from the environment, named after the sub-command
words: FAKE_<WORDS>_OUT is printed and FAKE_<WORDS>_EXIT is the exit code (default 0), for example
FAKE_LOGIN_STATUS_EXIT for `codex login status` and FAKE_MODELS_OUT for `grok models`. `--version` prints
$FAKE_<PROGRAM>_VERSION_OUT (default: the version Morvex needs, in the program's own banner) and exits with
$FAKE_<PROGRAM>_VERSION_EXIT (default 0), so one PATH can hold agents of different versions.
A Claude Code card session first runs the SessionStart hooks of its --settings file whose matcher takes
"startup" (or "resume" with --resume), the payload on standard input, as Claude Code does.
A session call (card, turn or assistant) then runs $FAKE_RUN with sh when it is set (stdin already
read for calls that take their prompt there), else exits with $FAKE_EXIT (default 0). The project assistant
of Claude Code and Codex is fake_assistant.py: it prints their streams, steered by the message.
"""
import json
import os
import sys


class Refused(Exception):
    pass


def parse(args, options, flags, short=None):
    """Splits args into {option: [values]} and positionals; only the given options are accepted.
    Long options take "--opt value" or "--opt=value"; after "--" everything is positional."""
    short = short or {}
    got, positional = {}, []
    i = 0
    while i < len(args):
        a = args[i]
        if a == '--':
            positional += args[i + 1:]
            break
        if a.startswith('-') and a != '-':
            name, eq, val = a.partition('=')
            name = short.get(name, name)
            if name in flags and not eq:
                got.setdefault(name, []).append(True)
            elif name in options:
                if not eq:
                    i += 1
                    if i >= len(args):
                        raise Refused(f"a value is required for '{name}'")
                    val = args[i]
                got.setdefault(name, []).append(val)
            else:
                raise Refused(f"unexpected argument '{a}' found")
        else:
            positional.append(a)
        i += 1
    return got, positional


def one_of(got, name, allowed):
    for v in got.get(name, []):
        if v not in allowed:
            raise Refused(f"invalid value '{v}' for '{name}'")


def read_stdin():
    if sys.stdin is None or sys.stdin.isatty():
        return b''
    return sys.stdin.buffer.read()


def toml_overrides(values):
    config = {}
    if not values:
        return config
    import tomllib
    for item in values:
        key, eq, raw = item.partition('=')
        if not eq:
            raise Refused(f"invalid override '{item}': missing '='")
        try:
            value = tomllib.loads('v = ' + raw)['v']
        except ValueError as e:
            raise Refused(f"invalid override value '{raw}': {e}")
        node = config
        parts = key.split('.')
        for p in parts[:-1]:
            node = node.setdefault(p, {})
        node[parts[-1]] = value
    return config


def listing(words, table):
    """A listing or probe call: its words must be in the table."""
    key = ' '.join(words)
    if key not in table:
        raise Refused(f"unrecognized subcommand '{key}'")
    return ('words', key)


def codex(args):
    common = ['-c', '--config', '-m', '--model', '--add-dir', '-s', '--sandbox']
    short = {'-c': '--config', '-m': '--model', '-s': '--sandbox', '-C': '--cd', '-a': '--ask-for-approval'}
    sandboxes = ['read-only', 'workspace-write', 'danger-full-access']
    if args[:1] in (['login'], ['debug']):
        return listing(args, {'login status', 'debug models'}), {}
    if args[:1] == ['exec']:
        got, pos = parse(args[1:], set(common), {'--json'}, short)
        one_of(got, '--sandbox', sandboxes)
        if pos[:1] == ['resume']:
            if len(pos) != 3 or pos[2] != '-':
                raise Refused('usage: codex exec resume <SESSION_ID> -')
            mode = 'assistant'
            got['resume'] = [pos[1]]
        elif pos in ([], ['-']):
            mode = 'turn' if got.get('--sandbox') == ['workspace-write'] else 'assistant'
        else:
            raise Refused('the prompt comes on standard input here')
        return ('stdin', mode), got
    resume = args[:1] == ['resume']
    got, pos = parse(args[1:] if resume else args,
                     set(common) | {'--cd', '-a', '--ask-for-approval'}, {'--dangerously-bypass-hook-trust'}, short)
    one_of(got, '--sandbox', sandboxes)
    one_of(got, '--ask-for-approval', ['untrusted', 'on-failure', 'on-request', 'never'])
    if len(pos) > (2 if resume else 1):
        raise Refused(f"unexpected argument '{pos[-1]}' found")
    if resume and not pos:
        raise Refused('resume needs a session id here')
    prompt = pos[1] if resume and len(pos) > 1 else (pos[0] if not resume and pos else None)
    return ('card', prompt), got


def grok(args):
    if args == ['models']:
        return listing(args, {'models'}), {}
    if any(a.startswith('--single') for a in args):
        got, pos = parse(args, {'--output-format', '-m', '--single'}, {'--always-approve'})
        one_of(got, '--output-format', ['text', 'json', 'streaming-messages-json'])
        if pos or len(got.get('--single', [])) != 1:
            raise Refused('--single takes the whole prompt as one argument')
        return ('turn', got['--single'][0]), got
    got, pos = parse(args, {'--resume', '-m', '--rules', '--allow'}, set())
    if len(pos) > 1:
        raise Refused(f"unexpected argument '{pos[-1]}' found")
    return ('card', pos[0] if pos else None), got


def opencode(args):
    if args[:1] in (['models'], ['debug'], ['providers']):
        return listing(args, {'models', 'debug config', 'providers list'}), {}
    if args[:1] == ['run']:
        got, pos = parse(args[1:], {'--format', '--model', '-m'}, {'--auto'}, {'-m': '--model'})
        one_of(got, '--format', ['default', 'json'])
        if pos:
            raise Refused('the prompt comes on standard input here')
        return ('stdin', 'turn'), got
    got, pos = parse(args, {'--session', '--model', '--prompt'}, set(), {'-s': '--session', '-m': '--model'})
    if pos:
        raise Refused(f"unexpected argument '{pos[0]}' found")
    prompt = got.get('--prompt', [None])[-1]
    return ('card', prompt), got


def agy(args):
    if args == ['models']:
        return listing(args, {'models'}), {}
    options = {'--add-dir', '--model', '--conversation', '--prompt-interactive', '--output-format', '--input-format',
               '--print-timeout'}
    got, pos = parse(args, options, {'--dangerously-skip-permissions'})
    if pos:
        raise Refused(f"unexpected argument '{pos[0]}' found")
    if '--input-format' in got:
        one_of(got, '--input-format', ['stream-json'])
        one_of(got, '--output-format', ['stream-json'])
        return ('stdin', 'turn'), got
    return ('card', got.get('--prompt-interactive', [None])[-1]), got


def claude(args):
    if args[:1] == ['auth']:
        return listing(args, {'auth status'}), {}
    options = {'--settings', '--append-system-prompt-file', '--mcp-config', '--model', '--resume', '--permission-mode',
               '--output-format', '--input-format', '-p', '--allowedTools'}
    flags = {'--print', '--verbose', '--include-partial-messages'}
    # --allowedTools takes every following word up to the next option.
    fixed, tools, i = [], [], 0
    while i < len(args):
        if args[i] == '--allowedTools':
            i += 1
            while i < len(args) and not args[i].startswith('--'):
                tools.append(args[i])
                i += 1
            continue
        fixed.append(args[i])
        i += 1
    got, pos = parse(fixed, options - {'--allowedTools'}, flags)
    if tools:
        got['--allowedTools'] = tools
    if '--input-format' in got:
        return ('stdin', 'assistant'), got
    if '-p' in got:
        if pos:
            raise Refused(f"unexpected argument '{pos[0]}' found")
        return ('turn', got['-p'][0]), got
    if len(pos) > 1:
        raise Refused(f"unexpected argument '{pos[-1]}' found")
    return ('card', pos[0] if pos else None), got


# What each program prints for --version when the test sets nothing.
VERSIONS = {'claude': '2.1.250 (Claude Code)\n', 'codex': 'codex-cli 0.151.0\n', 'grok': 'grok 1.0.44\n',
            'agy': 'Antigravity 1.2.14\n', 'opencode': '1.18.33\n'}


def session_start_hooks(got):
    """Runs the SessionStart hook commands of the settings file through sh, as Claude Code does at start."""
    import re
    import subprocess
    import uuid
    settings = got.get('--settings', [None])[-1]
    if not settings:
        return
    try:
        with open(settings) as f:
            hooks = json.load(f).get('hooks', {})
    except (OSError, ValueError, AttributeError):
        return
    source = 'resume' if '--resume' in got else 'startup'
    session = got['--resume'][-1] if '--resume' in got else str(uuid.uuid4())
    payload = json.dumps({'session_id': session, 'hook_event_name': 'SessionStart', 'source': source,
                          'cwd': os.getcwd()})
    for entry in hooks.get('SessionStart', []):
        matcher = entry.get('matcher', '')
        if matcher and not re.fullmatch(matcher, source):
            continue
        for hook in entry.get('hooks', []):
            if hook.get('type') == 'command':
                subprocess.run(['sh', '-c', hook['command']], input=payload.encode(), check=False)


def record(out, name, data):
    if out:
        with open(os.path.join(out, name), 'wb') as f:
            f.write(data if isinstance(data, bytes) else data.encode())


def main():
    name = os.path.basename(sys.argv[0])
    args = sys.argv[1:]
    out = os.environ.get('FAKE_OUT')
    if out:
        os.makedirs(out, exist_ok=True)
        record(out, 'argv', b''.join(os.fsencode(a) + b'\0' for a in args))
        record(out, 'env', b''.join(k + b'=' + v + b'\0' for k, v in os.environb.items()))
        record(out, 'cwd', os.getcwd())
        try:
            record(out, 'fd0', os.readlink('/proc/self/fd/0'))
        except OSError:
            pass
    if args == ['--version']:
        record(out, 'mode', 'version')
        key = f'FAKE_{name.upper()}_VERSION'
        sys.stdout.write(os.environ.get(f'{key}_OUT', VERSIONS[name]))
        sys.stdout.flush()
        sys.exit(int(os.environ.get(f'{key}_EXIT', '0')))
    try:
        (kind, what), got = {'codex': codex, 'grok': grok, 'opencode': opencode, 'agy': agy, 'claude': claude}[name](args)
        config = toml_overrides(got.get('--config', []))
    except Refused as e:
        print(f'error: {e}', file=sys.stderr)
        sys.exit(2)
    record(out, 'config', json.dumps(config))

    if kind == 'words':
        record(out, 'mode', what)
        key = what.upper().replace(' ', '_')
        sys.stdout.write(os.environ.get(f'FAKE_{key}_OUT', ''))
        sys.stdout.flush()
        sys.exit(int(os.environ.get(f'FAKE_{key}_EXIT', '0')))

    mode, prompt = (kind, what) if kind in ('card', 'turn') else (what, None)
    if name == 'claude' and mode == 'assistant':
        record(out, 'mode', mode)
        import fake_assistant
        sys.exit(fake_assistant.claude(got))
    if kind == 'stdin':
        data = read_stdin()
        record(out, 'stdin', data)
        prompt = data.decode(errors='replace')
        if name == 'agy':
            prompt = json.loads(prompt)['message']['content']
    record(out, 'mode', mode)
    if prompt is not None:
        record(out, 'prompt', prompt)
    if name == 'codex' and mode == 'assistant':
        import fake_assistant
        sys.exit(fake_assistant.codex(got, config, prompt, (got.get('resume') or [None])[-1]))
    if name == 'claude' and mode == 'card':
        session_start_hooks(got)
    run = os.environ.get('FAKE_RUN')
    if run:
        os.execvp('sh', ['sh', '-c', run])
    sys.exit(int(os.environ.get('FAKE_EXIT', '0')))


if __name__ == '__main__':
    main()
