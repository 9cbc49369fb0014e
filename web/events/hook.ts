/// The agents' hook script `morvex-hook` and each agent's stop list beside it. Every agent's hooks run the script with
/// the card id; it appends the payload to the card's log and, when the agent stopped and no app instance runs, ends
/// the card's tmux session.
import { AGENT_IDS, HOOKS } from './hookPayloads';
import { askedOnce, writeKept } from '../base/host';
import { binFolder, joinPath } from '../base/paths';
import { tmuxBinary } from '../sessions/sessions';

const HOOK_SCRIPT = 'morvex-hook';
const stopsFile = (agent: string) => `morvex-stops-${agent}`;

/** One single-quoted shell word. */
export const shellWord = (text: string) => `'${text.replaceAll("'", "'\\''")}'`;

/** The script's text, with the tmux program written in as one single-quoted word. */
export function hookScript(tmux: string): string {
  return `#!/bin/sh
# Morvex hook: appends the agent's hook payload to the card's event log; when the agent stopped and no Morvex runs,
# ends the card's agent session. Run as: sh morvex-hook <card id>, the payload on standard input.
case "$1" in ''|-*|.*|*..*|*[!A-Za-z0-9._-]*) exit 0 ;; esac
dir="\${MORVEX_EVENTS:-$HOME/.morvex/events}"
mkdir -p "$dir"
payload=$(tr -d '\\n')
tag=""
if [ -n "$MORVEX_AGENT" ]; then tag=",\\"agent\\":\\"$MORVEX_AGENT\\""; fi
log="$dir/$1.jsonl"
# A link in place of the events folder or the log would carry the line elsewhere: nothing is written through one.
if [ ! -L "$dir" ] && [ ! -L "$log" ]; then
  {
    # Take turns with the app and the MCP servers, which append to the same log, where flock exists.
    if command -v flock >/dev/null 2>&1; then flock -w 1 9 || true; fi
    # A writer killed mid-line left the log without its last newline: end that line first, or this one is lost with it.
    lead=""
    if [ -s "$log" ] && [ "$(tail -c 1 "$log" | od -An -tx1 | tr -d ' \\n')" != "0a" ]; then lead="\\n"; fi
    printf "$lead"'{"at":%s%s,"hook":%s}\\n' "$(date +%s)" "$tag" "$payload" >&9
  } 9>>"$log"
fi
if [ "$OS" = "Windows_NT" ]; then exit 0; fi
stops="$(dirname "$0")/morvex-stops-\${MORVEX_AGENT:-claude}"
if [ ! -f "$stops" ]; then exit 0; fi
stopped=""
while IFS= read -r name; do
  [ -n "$name" ] || continue
  case "$payload" in *"\\"hook_event_name\\":\\"$name\\""*) stopped=1 ;; esac
done < "$stops"
if [ -z "$stopped" ]; then exit 0; fi
root="$HOME/.morvex"
if [ -n "$MORVEX_EVENTS" ]; then root="$dir/../../.."; fi
for entry in "$root"/running/*; do
  pid=$(basename "$entry")
  case "$pid" in ''|*[!0-9]*) continue ;; esac
  if kill -0 "$pid" 2>/dev/null; then exit 0; fi
done
${shellWord(tmux)} -L morvex kill-session -t "morvex-$1"
`;
}

/** Where the hook script is written (its folder is made); a settings file can name it before the script is written. */
export const hookScriptFile = async () => joinPath(await binFolder(), HOOK_SCRIPT);

// tmux's path: the staged program beside the executable for the whole run.
const tmuxPath = askedOnce(tmuxBinary);

/**
 * Makes the state root's `bin` folder hold the hook script and, in registry order, each agent's stop list beside it
 * (one name a line). Every card start asks for them: each file is written only when missing or different, once a
 * run. Plain writes: the agents run the script through sh. Answers the script's path.
 */
export async function installHook(): Promise<string> {
  const [tmux, bin] = await Promise.all([tmuxPath(), binFolder()]);
  const script = joinPath(bin, HOOK_SCRIPT);
  // Separate files: side by side.
  await Promise.all([
    writeKept(script, hookScript(tmux || 'tmux')),
    ...AGENT_IDS.map((id) => writeKept(joinPath(bin, stopsFile(id)), HOOKS[id].stops.map((s) => `${s}\n`).join(''))),
  ]);
  return script;
}
