#!/usr/bin/python3 -S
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
A Codex card session in a folder that $CODEX_HOME/config.toml does not trust (neither the folder nor the
main checkout of its repository has trust_level "trusted" under [projects]) first shows Codex's trust
screen on its terminal and runs nothing until it is answered: Enter on the selected "Yes, continue"
records the main checkout as trusted, "No, quit" (or the end of input) exits 1. Then it runs the
SessionStart hooks of $CODEX_HOME/hooks.json as above.
Claude Code's options are read as its own parser reads them (see `claude`): an unknown word starting
with "-" is refused with exit 1, so a prompt that starts with "-" must come after "--".
A session call (card, turn or assistant) then runs $FAKE_RUN with sh when it is set (stdin already
read for calls that take their prompt there), else exits with $FAKE_EXIT (default 0). The project assistant
of Claude Code and Codex is fake_assistant.py: it prints their streams, steered by the message.
"""
import json
import os
import sys
import uuid


class Refused(Exception):
    """Arguments the real program refuses; `code` is its exit status."""

    def __init__(self, message, code=2):
        super().__init__(message)
        self.code = code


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
    if resume:
        got['resume'] = [pos[0]]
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
    """Claude Code's options as its parser reads them: a word that starts with "-" is an option wherever it
    stands and an unknown one is refused ("error: unknown option '<word>'", exit 1), so a prompt starting with
    "-" must follow "--" (which ends the options) or come on stdin; -p/--print takes no value (the prompt is
    the positional word, else stdin); --allowedTools takes every following word up to the next option."""
    if args[:1] == ['auth']:
        return listing(args, {'auth status'}), {}
    valued = {'--settings', '--append-system-prompt-file', '--mcp-config', '--model', '--resume', '--permission-mode',
              '--output-format', '--input-format', '--allowedTools'}
    flags = {'-p': '--print', '--print': '--print', '--verbose': '--verbose',
             '--include-partial-messages': '--include-partial-messages'}
    looks_like_option = lambda w: len(w) > 1 and w.startswith('-')
    got, pos, i = {}, [], 0
    while i < len(args):
        a = args[i]
        i += 1
        if a == '--':
            pos += args[i:]
            break
        if not looks_like_option(a):
            pos.append(a)
            continue
        name, eq, val = a.partition('=') if a.startswith('--') else (a, '', '')
        if name in flags and not eq:
            got.setdefault(flags[name], []).append(True)
        elif name in valued:
            if not eq:
                if i >= len(args):
                    raise Refused(f"option '{name} <value>' argument missing", 1)
                val = args[i]
                i += 1
            got.setdefault(name, []).append(val)
            while name == '--allowedTools' and i < len(args) and not looks_like_option(args[i]):
                got[name].append(args[i])
                i += 1
        else:
            raise Refused(f"unknown option '{a}'", 1)
    if '--input-format' in got:
        return ('stdin', 'assistant'), got
    if '--print' in got:
        if len(pos) > 1:
            raise Refused(f"unexpected argument '{pos[-1]}' found")
        return (('turn', pos[0]) if pos else ('stdin', 'turn')), got
    if len(pos) > 1:
        raise Refused(f"unexpected argument '{pos[-1]}' found")
    return ('card', pos[0] if pos else None), got


# What each program prints for --version when the test sets nothing.
VERSIONS = {'claude': '2.1.250 (Claude Code)\n', 'codex': 'codex-cli 0.151.0\n', 'grok': 'grok 1.0.44\n',
            'agy': 'Antigravity 1.2.14\n', 'opencode': '1.18.33\n'}


def session_start_hooks(hooks_file, source, session, **fields):
    """Runs the SessionStart hook commands of a hooks file ({"hooks": {...}}) through sh, the payload on stdin."""
    import re
    import subprocess
    try:
        with open(hooks_file) as f:
            hooks = json.load(f).get('hooks', {})
    except (OSError, ValueError, AttributeError):
        return
    payload = json.dumps({'session_id': session, 'hook_event_name': 'SessionStart', 'source': source,
                          'cwd': os.getcwd(), **fields})
    for entry in hooks.get('SessionStart', []):
        matcher = entry.get('matcher', '')
        if matcher and not re.fullmatch(matcher, source):
            continue
        for hook in entry.get('hooks', []):
            if hook.get('type') == 'command':
                subprocess.run(['sh', '-c', hook['command']], input=payload.encode(), check=False)


# ---- Codex's trust screen ----

def codex_home():
    return os.environ.get('CODEX_HOME') or os.path.join(os.path.expanduser('~'), '.codex')


def codex_projects():
    import tomllib
    try:
        with open(os.path.join(codex_home(), 'config.toml'), 'rb') as f:
            projects = tomllib.load(f).get('projects')
    except (OSError, ValueError):
        return {}
    return projects if isinstance(projects, dict) else {}


def codex_root(folder):
    """Where Codex keeps a folder's trust: the main checkout of its repository, else the folder itself."""
    return main_checkout(folder) or repo_top(folder) or os.path.abspath(folder)


def codex_trusted(folder):
    """Codex asks nothing for a folder listed as trusted, or one whose repository's main checkout is."""
    projects = codex_projects()
    listed = lambda p: isinstance(projects.get(p), dict) and projects[p].get('trust_level') == 'trusted'
    return listed(os.path.abspath(folder)) or listed(codex_root(folder))


def codex_trust(folder):
    root = codex_root(folder)
    path = os.path.join(codex_home(), 'config.toml')
    os.makedirs(codex_home(), exist_ok=True)
    with open(path, 'a') as f:
        f.write(f'\n[projects.{json.dumps(root)}]\ntrust_level = "trusted"\n')


def terminal_keys():
    """Keys typed on the terminal: 'Enter', 'Up', 'Down', 'Escape' or a character; None at end of input."""
    import select
    fd = sys.stdin.fileno()
    pending = b''
    while True:
        for seq, name in ((b'\x1b[A', 'Up'), (b'\x1bOA', 'Up'), (b'\x1b[B', 'Down'), (b'\x1bOB', 'Down'),
                          (b'\r', 'Enter'), (b'\n', 'Enter')):
            if pending.startswith(seq):
                pending = pending[len(seq):]
                yield name
                break
        else:
            if pending and (pending[:1] != b'\x1b' or len(pending) > 2):
                yield 'Escape' if pending[:1] == b'\x1b' else pending[:1].decode(errors='replace')
                pending = pending[1:]
                continue
            ready, _, _ = select.select([fd], [], [], 0.05 if pending else None)
            if not ready:
                pending = pending[1:]
                yield 'Escape'
                continue
            data = os.read(fd, 1024)
            if not data:
                yield None
                return
            pending += data


POINTER = '\u203a'


def codex_ask_trust(folder):
    """The screen Codex shows before anything else in a folder it does not trust. False: the person quit."""
    import termios
    import tty
    options, at = ['Yes, continue', 'No, quit'], 0
    saved = termios.tcgetattr(sys.stdin.fileno()) if sys.stdin.isatty() else None
    if saved is not None:
        tty.setraw(sys.stdin.fileno(), termios.TCSANOW)
    try:
        keys = terminal_keys()
        while True:
            lines = [f'> You are in {os.path.abspath(folder)}', '', '  Trust this folder?', '']
            lines += [f'{POINTER if i == at else " "} {i + 1}. {o}' for i, o in enumerate(options)]
            lines += ['', '  Press enter to continue']
            sys.stdout.write('\x1b[H\x1b[2J' + '\r\n'.join(lines))
            sys.stdout.flush()
            k = next(keys)
            if k is None or k == 'Escape':
                return False
            if k == 'Down':
                at = min(at + 1, len(options) - 1)
            elif k == 'Up':
                at = max(at - 1, 0)
            elif k in ('1', '2'):
                at = int(k) - 1
            elif k == 'Enter':
                if at == 1:
                    return False
                codex_trust(folder)
                return True
    finally:
        if saved is not None:
            termios.tcsetattr(sys.stdin.fileno(), termios.TCSADRAIN, saved)
        sys.stdout.write('\x1b[H\x1b[2J')
        sys.stdout.flush()


def main_checkout(folder):
    """The main checkout of the git worktree that holds `folder`, when that is a linked worktree; else None."""
    here = os.path.abspath(folder)
    while True:
        dot = os.path.join(here, '.git')
        if os.path.isdir(dot):
            return None
        if os.path.isfile(dot):
            try:
                with open(dot) as f:
                    line = f.read().strip()
            except OSError:
                return None
            if not line.startswith('gitdir: '):
                return None
            gitdir = os.path.join(here, line[len('gitdir: '):])
            # <main>/.git/worktrees/<name>
            return os.path.dirname(os.path.dirname(os.path.dirname(os.path.normpath(gitdir))))
        up = os.path.dirname(here)
        if up == here:
            return None
        here = up


def repo_top(folder):
    """The top of the checkout that holds `folder`; None outside git."""
    here = os.path.abspath(folder)
    while True:
        if os.path.exists(os.path.join(here, '.git')):
            return here
        up = os.path.dirname(here)
        if up == here:
            return None
        here = up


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
        sys.exit(e.code)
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
        if name == 'claude' and not prompt.strip():
            print('Error: Input must be provided either through stdin or as a prompt argument when using --print',
                  file=sys.stderr)
            sys.exit(1)
    record(out, 'mode', mode)
    if prompt is not None:
        record(out, 'prompt', prompt)
    if name == 'codex' and mode == 'assistant':
        import fake_assistant
        sys.exit(fake_assistant.codex(got, config, prompt, (got.get('resume') or [None])[-1]))
    if name == 'claude' and mode == 'card' and got.get('--settings'):
        source = 'resume' if '--resume' in got else 'startup'
        session_start_hooks(got['--settings'][-1], source, got['--resume'][-1] if '--resume' in got else str(uuid.uuid4()))
    if name == 'codex' and mode == 'card':
        folder = got.get('--cd', [os.getcwd()])[-1]
        if not codex_trusted(folder) and not codex_ask_trust(folder):
            sys.exit(1)
        source = 'resume' if 'resume' in got else 'startup'
        session_start_hooks(os.path.join(codex_home(), 'hooks.json'), source,
                            got['resume'][-1] if 'resume' in got else str(uuid.uuid4()),
                            model=got.get('--model', ['gpt-5'])[-1])
    run = os.environ.get('FAKE_RUN')
    if run:
        os.execvp('sh', ['sh', '-c', run])
    sys.exit(int(os.environ.get('FAKE_EXIT', '0')))


if __name__ == '__main__':
    main()
