/// The OpenCode plugin the card sessions' shared OpenCode configuration loads: it reports the session's events to the hook script and
/// writes the transcript lines Morvex reads. Generated JavaScript that needs nothing but Node's own modules.

/**
 * The plugin's text with the hook script and the cut length written in as JSON values. One copy serves every card: the
 * card and the folder of its transcripts come from the session's environment.
 */
export function opencodePlugin(script: string, cut = 2000): string {
  return `// Morvex: reports this OpenCode session to the card's event log and writes its transcript. Generated; rewritten at
// every start.
import { spawnSync } from 'node:child_process';
import { appendFileSync, mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

const HOOK_SCRIPT = ${JSON.stringify(script)};
const CUT = ${JSON.stringify(cut)};

export const Morvex = async ({ client }) => {
  const card = process.env.MORVEX_TASK ?? '';
  const SESSIONS = process.env.MORVEX_OPENCODE_SESSIONS ?? '';
  if (card === '' || SESSIONS === '') return {};
  const children = new Set();
  const folders = new Map();
  const messages = new Map();
  const written = new Map();
  const drafts = new Map();
  const args = new Map();
  let busy = false;
  let failed = false;
  let disposed = false;

  const own = (id) => (id && !children.has(id) ? { session_id: id, transcript_path: join(SESSIONS, id + '.jsonl') } : {});
  // The hook script runs from an argument list, never through a shell line; the payload goes on standard input.
  const hook = (name, fields = {}) =>
    void spawnSync('sh', [HOOK_SCRIPT, card], { input: JSON.stringify({ hook_event_name: name, ...fields }), stdio: ['pipe', 'ignore', 'ignore'] });
  const write = (id, line) => {
    if (!id) return;
    mkdirSync(SESSIONS, { recursive: true });
    appendFileSync(join(SESSIONS, id + '.jsonl'), JSON.stringify(line) + '\\n');
  };
  const cut = (v) => (typeof v === 'string' && v.length > CUT ? v.slice(0, CUT) : v);
  const partLine = (part, extra) => {
    const m = messages.get(part.messageID) ?? {};
    return { type: 'part', role: m.role ?? null, model: m.model ?? null, part: extra };
  };
  const flush = (session) => {
    for (const [id, d] of drafts) {
      if (d.part.sessionID !== session) continue;
      drafts.delete(id);
      if (d.text.trim() === '') continue;
      written.set(id, 'done');
      write(session, partLine(d.part, { id, type: 'text', text: d.text }));
    }
  };

  const resumed = process.env.MORVEX_OPENCODE_SESSION ?? '';
  hook('morvex.started', resumed ? { source: 'resume', ...own(resumed) } : { source: 'startup' });
  const promptFile = process.env.MORVEX_OPENCODE_PROMPT ?? '';
  if (resumed && promptFile) {
    const text = readFileSync(promptFile, 'utf8');
    setTimeout(() => void client?.session?.prompt?.({ path: { id: resumed }, body: { parts: [{ type: 'text', text }] } })?.catch?.(() => {}), 0);
  }
  const dispose = () => {
    if (disposed) return;
    disposed = true;
    hook('dispose');
  };
  process.once('exit', dispose);

  return {
    event: async ({ event }) => {
      const p = event?.properties ?? {};
      switch (event?.type) {
        case 'session.created':
        case 'session.updated': {
          const info = p.info ?? {};
          if (info.parentID) children.add(info.id);
          if (info.id && typeof info.directory === 'string') folders.set(info.id, info.directory);
          return;
        }
        case 'message.updated': {
          const info = p.info ?? {};
          if (info.id) messages.set(info.id, { role: info.role ?? null, model: info.modelID ? (info.providerID ? info.providerID + '/' : '') + info.modelID : null, session: info.sessionID });
          return;
        }
        case 'message.part.updated': {
          const part = p.part ?? {};
          if (children.has(part.sessionID) || !messages.has(part.messageID)) return;
          if (part.type === 'text') {
            if (part.synthetic || part.ignored || written.has(part.id)) return;
            const m = messages.get(part.messageID);
            if (m.role === 'assistant' && !part.time?.end) {
              drafts.set(part.id, { part, text: part.text ?? '' });
              return;
            }
            drafts.delete(part.id);
            if (typeof part.text !== 'string' || part.text.trim() === '') return;
            written.set(part.id, 'done');
            write(part.sessionID, partLine(part, { id: part.id, type: 'text', text: part.text }));
            return;
          }
          if (part.type === 'tool') {
            const state = part.state ?? {};
            if (state.status === 'pending' || written.get(part.id) === state.status) return;
            flush(part.sessionID);
            written.set(part.id, state.status);
            write(part.sessionID, partLine(part, {
              id: part.id, type: 'tool', tool: part.tool, callID: part.callID,
              state: { status: state.status, input: state.input, output: cut(state.output), error: cut(state.error) },
            }));
          }
          return;
        }
        case 'message.part.delta': {
          const d = drafts.get(p.partID);
          if (d && typeof p.delta === 'string') d.text += p.delta;
          return;
        }
        case 'session.status': {
          if (p.status?.type !== 'busy' || busy || children.has(p.sessionID)) return;
          busy = true;
          failed = false;
          write(p.sessionID, { type: 'status', status: 'busy', cwd: folders.get(p.sessionID) ?? process.cwd() });
          hook('session.status', { status: 'busy', ...own(p.sessionID) });
          return;
        }
        case 'session.idle': {
          if (!busy || children.has(p.sessionID)) return;
          busy = false;
          flush(p.sessionID);
          write(p.sessionID, { type: 'status', status: 'idle' });
          if (!failed) hook('session.idle', own(p.sessionID));
          failed = false;
          return;
        }
        case 'session.error': {
          const e = p.error ?? {};
          if (children.has(p.sessionID) || e.name === 'MessageAbortedError') return;
          failed = true;
          hook('session.error', { error: e.name, status: e.data?.statusCode, message: e.data?.message, ...own(p.sessionID) });
          return;
        }
        case 'permission.asked':
        case 'permission.replied':
          hook(event.type, own(p.sessionID));
          return;
        case 'server.instance.disposed':
          dispose();
          return;
      }
    },
    'tool.execute.before': async (input, output) => {
      if (input?.callID) args.set(input.callID, output?.args ?? {});
    },
    'tool.execute.after': async (input) => {
      const a = input?.args ?? args.get(input?.callID) ?? {};
      args.delete(input?.callID);
      hook('tool.execute.after', { tool: input?.tool, file_path: a.filePath, ...own(input?.sessionID) });
    },
  };
};
`;
}
