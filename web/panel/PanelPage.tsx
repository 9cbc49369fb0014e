// The file-a-task panel's page: it owns no board state; everything comes in the opening the main window sends.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { host } from '../base/host';
import { resolveHome, scratchFolder } from '../base/paths';
import { panelClose, panelResize, startDragging } from '../shell';
import { AGENT_AND_MODEL, AgentModelPicker, type PickerAgent } from '../ui/AgentModelPicker';
import { AttachmentList } from '../ui/AttachmentList';
import { attachmentStore } from '../ui/attachments';
import { ChoicePicker } from '../ui/ChoicePicker';
import { Icon } from '../ui/icons';
import { errorText } from '../ui/notices';
import {
  PANEL_AGAIN,
  PANEL_BOARD,
  PANEL_FILE,
  PANEL_GONE,
  PANEL_OPEN,
  PANEL_PROJECT,
  PANEL_READY,
  PANEL_SIZED,
  PANEL_WROTE,
  panelBody,
  PanelSizeTracker,
  type PanelAgent,
  type PanelFiling,
  type PanelOpening,
  type PanelWrote,
} from './panelProtocol';
import { shortcutDisplay } from '../ui/shortcut';

const NO_PROJECT_TEXT = 'No project is open, so there is nowhere to file this.';
const SIZED_DELAY_MS = 300;

const emit = (event: string, payload: unknown = null) => host().invoke('plugin:event|emit', { event, payload });

type Open = Extract<PanelOpening, { mode: 'panel' }>;

/** The opening's agents as the picker reads them: the lists were worked out by the main window. */
const pickerAgents = (agents: readonly PanelAgent[]): PickerAgent[] =>
  agents.map((a) => ({
    id: a.id,
    label: a.label,
    modelPlaceholder: a.modelPlaceholder,
    models: async () => a.models,
    fallbackModel: async () => a.defaultModel,
  }));

function PanelForm({ o, again, dismiss }: { o: Open; again: number; dismiss: (sent: boolean) => void }) {
  const [title, setTitle] = useState('');
  const [details, setDetails] = useState('');
  const [agent, setAgent] = useState(o.agent);
  const [model, setModel] = useState('');
  const agents = useMemo(() => pickerAgents(o.agents ?? []), [o]);
  const [error, setError] = useState('');
  const [filing, setFiling] = useState(false);
  const titleRef = useRef<HTMLInputElement>(null);
  const attachments = useMemo(() => attachmentStore(() => scratchFolder(o.projectId, o.taskId), o.taskId), [o.taskId]);
  const repos = o.repos.filter((r) => !r.readOnly);
  const baseByRepo = Object.fromEntries(repos.map((r) => [r.name, r.defaultBranch ?? ''])) as Record<string, string>;
  const bases = [...new Set(Object.values(baseByRepo).filter(Boolean))];
  const ready = title.trim() !== '' && repos.length > 0 && repos.every((r) => baseByRepo[r.name]);

  useEffect(() => titleRef.current?.focus(), [again, o.taskId]);
  dismissRef.discard = () => void attachments.discard();

  const fileIt = async (start: boolean) => {
    if (!ready || filing) return;
    setFiling(true);
    setError('');
    const filingRecord: PanelFiling = {
      taskId: o.taskId,
      projectId: o.projectId,
      fields: {
        title: title.trim(),
        agent,
        model,
        body: attachments.message(panelBody(title, details)),
        repos: repos.map((r) => r.name),
        baseByRepo,
        startsAfter: [],
      },
      start,
    };
    const answer = await new Promise<PanelWrote>((resolve) => {
      void host()
        .listen<PanelWrote>(PANEL_WROTE, (a) => {
          off();
          resolve(a);
        })
        .then((stop) => {
          off = stop;
          emit(PANEL_FILE, filingRecord).catch((e) => {
            stop();
            resolve({ error: errorText(e) });
          });
        });
      let off = () => {};
    });
    if ('error' in answer) {
      setFiling(false);
      setError(answer.error);
      return;
    }
    attachments.sent();
    dismiss(true);
  };

  const onKey = (e: React.KeyboardEvent, inDetails: boolean) => {
    if (e.key !== 'Enter') return;
    if (inDetails && !(e.ctrlKey || e.metaKey)) return;
    e.preventDefault();
    void fileIt(e.shiftKey);
  };

  const choices = o.projects.map((p) => ({ value: p.id, label: p.name }));
  return (
    <div className="capture-form">
      <AttachmentList attachments={attachments} />
      <input
        ref={titleRef}
        className="capture-title"
        placeholder="Task title"
        value={title}
        onChange={(e) => setTitle(e.target.value)}
        onKeyDown={(e) => onKey(e, false)}
        onPaste={(e) => void attachments.paste(e.nativeEvent as never)}
      />
      <textarea
        className="capture-details"
        rows={4}
        placeholder="Instructions"
        value={details}
        onChange={(e) => setDetails(e.target.value)}
        onKeyDown={(e) => onKey(e, true)}
        onPaste={(e) => void attachments.paste(e.nativeEvent as never)}
      />
      {error ? (
        <div className="capture-error" role="alert">
          {error}
        </div>
      ) : null}
      <div className="capture-foot">
        <span className="capture-project">
          {o.projects.length > 1 ? (
            <ChoicePicker
              value={o.projectId}
              choices={choices}
              title="Project"
              label="Project"
              onPick={(id) => {
                if (id === o.projectId) return;
                void attachments.discard();
                void emit(PANEL_PROJECT, id);
              }}
            />
          ) : (
            o.project
          )}
        </span>
        <span className="capture-bases">· {bases.join(', ')}</span>
        <span className="capture-agent">
          <AgentModelPicker
            agents={agents}
            agent={agent}
            model={model}
            title={AGENT_AND_MODEL}
            onPick={(a, m) => {
              setAgent(a);
              setModel(m);
            }}
          />
        </span>
      </div>
      <div className="capture-foot">
        <span className="capture-hint">
          <kbd>{shortcutDisplay('Escape')}</kbd> Close
        </span>
        <span className="capture-slots">{o.slotsFree ? 'Starts now' : 'No slot · to Ready'}</span>
        <span className="capture-fill" />
        <button type="button" className="btn capture-backlog" disabled={!ready || filing} onClick={() => void fileIt(false)}>
          Backlog <span className="kbd">{shortcutDisplay('Enter')}</span>
        </button>
        <button type="button" className="btn primary capture-start" disabled={!ready || filing} onClick={() => void fileIt(true)}>
          Start <span className="kbd">{shortcutDisplay('Shift+Enter')}</span>
        </button>
      </div>
    </div>
  );
}

// The form's clean-up on dismiss: its attachments go unless a filing was sent.
const dismissRef: { discard: () => void } = { discard: () => {} };

export function PanelPage() {
  const [o, setO] = useState<PanelOpening | null>(null);
  const [again, setAgain] = useState(0);
  const [sized, setSized] = useState(false);
  const content = useRef<HTMLDivElement>(null);
  const tracker = useRef<PanelSizeTracker | null>(null);

  useEffect(() => {
    let offs: (() => void)[] = [];
    let live = true;
    void (async () => {
      await resolveHome().catch(() => {});
      const h = host();
      offs = await Promise.all([
        h.listen<PanelOpening>(PANEL_OPEN, (next) => {
          if (!tracker.current) {
            tracker.current = new PanelSizeTracker({ width: window.innerWidth, height: window.innerHeight }, next.size !== null);
            setSized(next.size !== null);
          }
          setO(next);
        }),
        h.listen(PANEL_AGAIN, () => setAgain((n) => n + 1)),
      ]);
      if (live) await emit(PANEL_READY);
    })();
    return () => {
      live = false;
      for (const off of offs) off();
    };
  }, []);

  const dismiss = (sent: boolean) => {
    if (!sent) dismissRef.discard();
    void emit(PANEL_GONE).finally(() => void panelClose());
  };

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        dismiss(false);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  // The window follows the content until the person sizes it by hand.
  useLayoutEffect(() => {
    const el = content.current;
    if (!el || !o) return;
    const observer = new ResizeObserver(() => {
      const t = tracker.current;
      if (!t) return;
      const h = t.content(el.getBoundingClientRect().height);
      if (h !== null) void panelResize(h).catch(() => {});
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, [o]);

  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | null = null;
    const onResize = () => {
      const t = tracker.current;
      if (!t) return;
      if (!t.resized({ width: window.innerWidth, height: window.innerHeight })) return;
      setSized(true);
      if (timer) clearTimeout(timer);
      timer = setTimeout(() => void emit(PANEL_SIZED, { width: window.innerWidth, height: window.innerHeight }), SIZED_DELAY_MS);
    };
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);

  if (!o) return null;
  return (
    <div className={`capture${sized ? ' sized' : ''}`} ref={content} data-testid="panel">
      <div
        className="capture-drag"
        onMouseDown={(e) => {
          if (e.button === 0) void startDragging().catch(() => {});
        }}
      >
        <span className="capture-name">File a task</span>
        <button type="button" className="capture-close" title="Close" onMouseDown={(e) => e.stopPropagation()} onClick={() => dismiss(false)}>
          <Icon name="cross" />
        </button>
      </div>
      {o.mode === 'notice' ? (
        <div className="capture-notice">
          <p>{NO_PROJECT_TEXT}</p>
          <button type="button" className="btn primary capture-board" autoFocus onClick={() => void emit(PANEL_BOARD)}>
            Open the board
          </button>
        </div>
      ) : (
        <PanelForm key={o.taskId} o={o} again={again} dismiss={dismiss} />
      )}
    </div>
  );
}
