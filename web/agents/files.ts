/// The files every agent start writes under the state root: the four agent-side scripts in `bin`, the shared MCP
/// configuration, the card agents' instructions, and Codex's homes of card sessions and prompt actions.
import { inChain } from '../base/chain';
import { askedOnce, host, writeKept } from '../base/host';
import { agentHomeFolder, agentHomePath, agentInstructionsPath, binPath, joinPath, mcpJsonPath } from '../base/paths';
import { parseCodexTrusted, setCodexTrusted } from './codexTrust';
import { LOG_KEY_VAR } from '../events/logKey';

export { codexTrustedNow, loadCodexTrusted, parseCodexTrusted } from './codexTrust';

const DONE_SCRIPT = 'morvex-done';
const REPLY_SCRIPT = 'morvex-reply';
const ASK_SCRIPT = 'morvex-ask.py';
const CONFIRM_SCRIPT = 'morvex-confirm.py';

/** JSON as every agent file holds it: two-space indent, no final newline. */
export const jsonFile = (value: unknown) => JSON.stringify(value, null, 2);

/** The path of the executable that serves MCP (the same for the whole run). */
export const mcpServer = askedOnce(() => host().invoke<string>('mcp_server'));

/** The MCP server entry every agent configuration names. */
export const mcpEntry = (exe: string) => ({ mcpServers: { morvex: { command: exe, args: ['--mcp'] } } });

// The two shell scripts share their checks. The card id becomes a file name, so it is held to the id rule the hook
// script also applies.
const scriptChecks = (name: string) => `if [ "$MORVEX_ROLE" = "action" ]; then
  echo "${name} runs in a card's own session, not in an action's turn" >&2
  exit 1
fi
if [ -z "$MORVEX_TASK" ]; then
  echo "MORVEX_TASK is not set" >&2
  exit 1
fi
case "$MORVEX_TASK" in -*|.*|*..*|*[!A-Za-z0-9._-]*)
  echo "not a card id: $MORVEX_TASK" >&2
  exit 1 ;;
esac
`;

const MAKE_EVENTS = `dir="\${MORVEX_EVENTS:-$HOME/.morvex/events}"
mkdir -p "$dir" || exit 1
`;

const DONE_TEXT = `#!/bin/sh
# Morvex: tells the board that this card's task is complete. Run as: sh morvex-done
${scriptChecks(DONE_SCRIPT)}${MAKE_EVENTS}printf '{"at":%s,"morvex":{"type":"complete"}}\\n' "$(date +%s)" >> "$dir/$MORVEX_TASK.jsonl"
`;

// Escapes standard input for a JSON string: backslash, double quote and tab escaped, carriage returns dropped, other
// control characters as \\u escapes (a raw one would make the line unreadable), lines joined by \\n.
const ESCAPE = `esc() {
  printf '%s\\n' "$1" | awk -v nl="$2" 'BEGIN {
    for (i = 1; i < 32; i++) code[sprintf("%c", i)] = sprintf("\\\\u%04x", i)
    code["\\t"] = "\\\\t"; code["\\\\"] = "\\\\\\\\"; code["\\""] = "\\\\\\""; code["\\r"] = ""
  }
  {
    if (NR > 1) printf "\\\\n"
    n = length($0)
    for (i = 1; i <= n; i++) { c = substr($0, i, 1); if (c in code) printf "%s", code[c]; else printf "%s", c }
  }
  END { if (nl) printf "\\\\n" }'
}
`;

const REPLY_TEXT = `#!/bin/sh
# Morvex: answers a numbered review comment. Run as: sh morvex-reply <comment-id> <text...>
${scriptChecks(REPLY_SCRIPT)}if [ $# -lt 1 ]; then
  echo "usage: morvex-reply <comment-id> <text>" >&2
  exit 1
fi
${MAKE_EVENTS}${ESCAPE}comment=$(esc "$1" "")
shift
IFS=' '
body=$(esc "$*" 1)
printf '{"at":%s,"morvex":{"type":"reply","comment":"%s","body":"%s"}}\\n' "$(date +%s)" "$comment" "$body" >> "$dir/$MORVEX_TASK.jsonl"
`;

// Shared by both Python scripts: where the project's assistant log is. A project id that is not a plain id names no
// project, so it can never climb out of the projects folder.
const PY_LOG = `def assistant_log(project):
    home = os.environ.get('MORVEX_HOME') or os.path.expanduser('~/.morvex')
    plain = re.fullmatch(r'[A-Za-z0-9._-]+', project) and not project.startswith(('-', '.')) and '..' not in project
    folder = os.path.join(home, 'projects', project, 'events') if plain else None
    return home, folder, os.path.join(folder, 'assistant.jsonl') if folder else None
`;

const ASK_TEXT = `#!/usr/bin/env python3
"""Morvex: asks the project assistant a question and prints its answer.
Run as: python3 morvex-ask.py <project-id> <message...>"""
import json
import os
import re
import sys
import time
import uuid

${PY_LOG}

def main(args):
    if len(args) < 2:
        sys.exit('usage: morvex-ask <project-id> <message>    (MORVEX_HOME overrides ~/.morvex)')
    project = args[0]
    home, folder, log = assistant_log(project)
    if folder is None or not os.path.isdir(folder):
        sys.exit('No project %s under %s/projects.' % (project, home))
    ask = uuid.uuid4().hex[:8]
    # Only what comes after the question can answer it.
    try:
        start = os.path.getsize(log)
    except OSError:
        start = 0
    line = {'at': int(time.time()), 'morvex': {'type': 'ask', 'id': ask, 'text': ' '.join(args[1:])}}
    with open(log, 'a') as f:
        f.write(json.dumps(line) + '\\n')
    try:
        wait = float(os.environ.get('MORVEX_ASK_TIMEOUT') or 300)
    except ValueError:
        wait = 300.0
    deadline = time.time() + wait
    started = False
    while time.time() < deadline:
        try:
            with open(log, 'rb') as f:
                f.seek(start)
                text = f.read().decode('utf-8', 'replace')
        except OSError:
            text = ''
        for raw in text.splitlines():
            try:
                entry = json.loads(raw)
            except ValueError:
                continue
            said = entry.get('morvex') if isinstance(entry, dict) else None
            if not isinstance(said, dict):
                continue
            if said.get('type') == 'said' and said.get('ask') == ask:
                print(said.get('text', ''))
                return 0
            if said.get('type') in ('propose', 'create'):
                started = True
        time.sleep(0.4)
    if started:
        sys.exit('The assistant did not answer in time; the turn may still be running \\u2014 look in the dock.')
    sys.exit('Nothing picked the message up. Is Morvex open on this project?')


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
`;

const CONFIRM_TEXT = `#!/usr/bin/env python3
"""Morvex: allows or refuses an open proposal of the project assistant.
Run as: python3 morvex-confirm.py <project-id> <proposal-id> [no <reason...>]"""
import json
import os
import re
import sys
import time

${PY_LOG}

def main(args):
    if len(args) < 2:
        sys.exit('usage: morvex-confirm <project-id> <proposal-id> [no <reason>]')
    project, proposal = args[0], args[1]
    home, folder, log = assistant_log(project)
    if log is None or not os.path.isfile(log):
        sys.exit('No assistant log for project %s.' % project)
    ok = not (len(args) > 2 and args[2] == 'no')
    note = '' if ok else ' '.join(args[3:])
    open_ids = set()
    with open(log, 'rb') as f:
        text = f.read().decode('utf-8', 'replace')
    for raw in text.splitlines():
        try:
            entry = json.loads(raw)
        except ValueError:
            continue
        line = entry.get('morvex') if isinstance(entry, dict) else None
        if not isinstance(line, dict):
            continue
        if line.get('type') == 'propose' and isinstance(line.get('id'), str):
            open_ids.add(line['id'])
        elif line.get('type') == 'answer' and isinstance(line.get('proposal'), str):
            open_ids.discard(line['proposal'])
    if proposal not in open_ids:
        sys.exit('Proposal %s is not open. Open now: %s' % (proposal, ', '.join(sorted(open_ids)) or 'none'))
    answer = {'type': 'answer', 'proposal': proposal, 'ok': ok, 'by': 'remote'}
    if note:
        answer['note'] = note
    with open(log, 'a') as f:
        f.write(json.dumps({'at': int(time.time()), 'morvex': answer}) + '\\n')
    print('%s %s.' % ('Confirmed' if ok else 'Refused', proposal))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
`;

// ---- The card agents' instructions ----

export const FIXED_INSTRUCTIONS = `## Morvex

This session is a Morvex task. Morvex runs a board of tasks, and this task is one card on it. The Morvex tools (the \`morvex\` MCP server) are the only way anything you do reaches the board: nothing you say in this session is read by it.

### Signalling that the task is complete

When the work is done, call the \`complete\` tool with a note for the reviewer. It takes an optional \`summary\` (what changed), \`howToTest\` (how to see that it works) and \`risks\` (what might break), a few plain lines each. Call it on every round, the first pass and every round of review after it: it is the ordinary end of a task.

**Saying you are done is not the signal.** Until \`complete\` is called, the card stays in development and nobody looks at your work.

- The project's own CLAUDE.md (or AGENTS.md) sets the bar for done: tests, checks and style it asks for come first.
- A question can be the whole task. Then the answer is the work: put it in the summary and call \`complete\`.
- Change files with the Edit and Write tools: the board reads those calls to show what the task touched.
- Commit your work to the card's branch before you call \`complete\`. Never push and never merge: Morvex does that once the card is approved.
- Do not call \`complete\` for partial progress, or while you are unsure the task is done. Keep working, or ask.

### The board

- \`list_tasks\`, \`get_task\`: the other cards on the board, to see what is planned, running or done around this one.
- \`selected_task\`: the card the human has selected on the board. When they say "this card" or "the selected one", this tells you which.
- \`create_task\`: files a new card in the Backlog. Use it for work you found that is outside this task (a bug next door, a follow-up the human should decide on), not for steps of this task: do those here.
- The Library, read-only: \`list_documents\`, \`get_document\`, \`list_sketches\`, \`get_sketch\`, \`list_pages\`, \`get_page\`, \`list_files\`, \`get_file\`. \`get_file\` gives a PDF page by page, at most 20 pages a call: pass \`pages\` such as "21-40" for the rest.

Nothing here moves a card: the board moves it when you call \`complete\`, and the human moves it otherwise.

### Replying to review comments

A round of review arrives as numbered comments. Answer each one with the \`reply\` tool and its number: say what you changed, or why you did not. Reply to every comment you acted on or declined.

**A round of review ends the same way the first pass did: by calling \`complete\`, once, after the last comment has its answer.**

A comment that arrives on its own, outside a round, ends with \`complete\` only when you changed a file for it; otherwise the reply is enough.
`;

const NOTES_HEAD = `
## Shared notes

When you hit a trap that cost real time and will hit other cards too (a command that must run first, a test that needs a service, a file that is generated), add it with \`add_note\`: one or two lines. Every card's agent gets the shared notes at every launch and resume, so keep them few: most cards add none.
`;

const NOTES_INTRO = `
## Notes from other cards

Agents on earlier cards and the human wrote these traps down. The human keeps this file; a line an agent added ends with its card and the date.

`;

/** The card agents' instructions: the fixed text, the project's own, then the shared notes. */
export function instructionsText(own?: string | null, notes?: string | null): string {
  let text = FIXED_INSTRUCTIONS;
  const project = (own ?? '').trim();
  if (project !== '') text += `\n## This project\n\n${project}\n`;
  text += NOTES_HEAD;
  const shared = (notes ?? '').trim();
  if (shared !== '') text += `${NOTES_INTRO}${shared}\n`;
  return text;
}

/**
 * Makes the four scripts and `mcp.json` hold their text and writes `agent-instructions.md` (each whole); answers the
 * instructions' path. Called before every agent start with what that start needs.
 */
export async function installAgentFiles(own?: string | null, notes?: string | null): Promise<string> {
  const h = host();
  const path = await agentInstructionsPath();
  // Separate files: written side by side, as every card start writes them.
  const scripts: [string, string][] = [
    [DONE_SCRIPT, DONE_TEXT],
    [REPLY_SCRIPT, REPLY_TEXT],
    [ASK_SCRIPT, ASK_TEXT],
    [CONFIRM_SCRIPT, CONFIRM_TEXT],
  ];
  await Promise.all([
    // The same for the whole run: written only when missing or different, once.
    ...scripts.map(async ([name, text]) => writeKept(await binPath(name), text)),
    (async () => writeKept(await mcpJsonPath(), jsonFile(mcpEntry(await mcpServer()))))(),
    h.writeText(path, instructionsText(own, notes)),
  ]);
  return path;
}

// ---- Codex homes ----

/** The user's own Codex defaults. */
export interface CodexDefaults {
  model?: string;
  effort?: string;
}

/** The defaults of `~/.codex/config.toml`, read from its lines before the first table. */
export function parseCodexDefaults(text: string): CodexDefaults {
  const out: CodexDefaults = {};
  for (const raw of text.split('\n')) {
    const line = raw.trim();
    if (line.startsWith('[')) break;
    const m = /^(model|model_reasoning_effort)\s*=\s*"([^"]*)"$/.exec(line);
    if (!m) continue;
    if (m[1] === 'model') out.model ??= m[2]!;
    else out.effort ??= m[2]!;
  }
  return out;
}

/** Reads a file of the user's home; null when it is missing or unreadable. */
export async function userFile(...parts: string[]): Promise<string | null> {
  const h = host();
  const path = joinPath(await h.userHome(), ...parts);
  try {
    return (await h.fileExists(path)) ? await h.readText(path) : null;
  } catch {
    return null;
  }
}

/** The user's own Codex model and reasoning effort. */
export async function codexDefaults(): Promise<CodexDefaults> {
  const text = await userFile('.codex', 'config.toml');
  return text === null ? {} : parseCodexDefaults(text);
}

const q = (s: string) => JSON.stringify(s);

/** The Codex configuration of Morvex's homes: the MCP server, the user's defaults, the trusted folders. */
export function codexConfig(exe: string, trusted: readonly string[], defaults: CodexDefaults): string {
  let text = 'check_for_update_on_startup = false\n';
  if (defaults.model !== undefined) text += `model = ${q(defaults.model)}\n`;
  if (defaults.effort !== undefined) text += `model_reasoning_effort = ${q(defaults.effort)}\n`;
  text += `\n[mcp_servers.morvex]\ncommand = ${q(exe)}\nargs = [${q('--mcp')}]\ndefault_tools_approval_mode = "approve"\n`;
  // A project action's turn signs its lines with the key from its environment; it is never written here.
  text += `env_vars = [${q(LOG_KEY_VAR)}]\n`;
  for (const folder of trusted) text += `\n[projects.${q(folder)}]\ntrust_level = "trusted"\n`;
  return text;
}

/** Links the user's Codex login into one of Morvex's Codex homes. */
export const codexLinkAuth = (home: 'card' | 'action' | 'assistant', project: string | null = null) =>
  host().invoke<null>('codex_link_auth', { home, project });

/**
 * Writes the Codex home of card sessions, trusting these folders besides those it trusted already; answers its folder.
 * Every card shares the one configuration, so the folders only grow, and one start at a time rewrites it: a card
 * whose folder a later start dropped would stop at Codex's trust screen.
 */
export async function prepareCodexCard(folders: readonly string[], own?: string | null, notes?: string | null): Promise<string> {
  const h = host();
  const home = agentHomePath('codex');
  const path = joinPath(home, 'config.toml');
  // Queued before the folder is made: starts asked back to back add their folders in that order.
  await inChain(path, async () => {
    await agentHomeFolder('codex');
    await h.writeText(joinPath(home, 'AGENTS.md'), instructionsText(own, notes));
    const had = (await h.fileExists(path)) ? parseCodexTrusted(await h.readText(path)) : [];
    const trusted = [...had, ...folders.filter((f) => !had.includes(f))];
    await h.writeText(path, codexConfig(await mcpServer(), trusted, await codexDefaults()));
    setCodexTrusted(trusted);
  });
  await codexLinkAuth('card');
  return home;
}

/** Writes the shared files and the Codex home of prompt-action turns; answers its folder. */
export async function prepareCodexAction(): Promise<string> {
  await installAgentFiles();
  const home = await agentHomeFolder('codex-action');
  await host().writeText(joinPath(home, 'config.toml'), codexConfig(await mcpServer(), [], await codexDefaults()));
  await codexLinkAuth('action');
  return home;
}
