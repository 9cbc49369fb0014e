// The project assistant's chat in the dock: the active tab's transcript with its proposal cards, the cards it touched,
// the example questions, and the message box. Enter sends, Shift+Enter starts a new line, Ctrl+C with nothing selected
// interrupts the running turn, Up and Down on the first or last line walk the chat's earlier messages.
import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { notify } from '../../ui/notices';
import { useStore } from '../../ui/useStore';
import { AttachmentList } from '../../ui/AttachmentList';
import { PromptRow } from '../../ui/PromptRow';
import { TranscriptView } from '../../pane/view/TranscriptView';
import type { Board, Card } from '../../board/board';
import { shownMode } from '../../board/layout';
import { openEditor } from '../../cardForm/taskTab';
import { assistantReference } from '../../board/reference';
import type { ProjectRecord } from '../../project/project';
import { describeProposal, passagesOf, proposalConsequence, type DescribeContext } from '../../proposals/describe';
import { dockOf, proposalChanges } from '../../proposals/proposals';
import { openItem, openProposals } from '../../proposals/assistantLog';
import { workingCount, slotLimit } from '../../engine/slots';
import { cardWorks } from '../../engine/slots';
import type { Proposal } from '../../proposals/intake';
import {
  activeTab,
  conversationOf,
  interrupt,
  send,
  sentTexts,
  shownEntries,
  showProposals,
  showTab,
  subscribe,
  touchedCards,
} from '../conversations';
import type { Conversation } from '../conversation';
import { chatKey, COMPOSER_PLACEHOLDER } from '../chat';
import { composerFocus } from '../dockControls';
import {
  EXAMPLES,
  GIVE_INSTRUCTIONS,
  HINT_IDLE,
  HINT_WORKING,
  historyWalker,
  instructionsMessage,
  nextStep,
  SUGGEST_FIRST,
  SUGGEST_FIRST_TEXT,
  tabOf,
  touchedGroups,
  waitingRows,
  WHAT_CAN_I_ASK,
  withReference,
  openDock,
} from '../dock';
import { answerInDock, attachmentsOf, pressStep, stepCard } from '../chats';
import { ProposalCard, type ProposalShown } from './ProposalCard';
import { useFollowEnd } from './useFollowEnd';
import { errorMessage } from '../../base/errors';

/** The active conversation of the project, redrawn on each of its changes. */
function useConversation(project: string): Conversation {
  const snapshot = () => {
    const c = conversationOf(project, activeTab(project));
    return `${c.tab}\n${c.version}`;
  };
  useSyncExternalStore((listener) => subscribe(project, listener), snapshot);
  return conversationOf(project, activeTab(project));
}

/** What is typed in each project's message box, kept while the dock opens, collapses or is drawn again. */
const drafts = new Map<string, string>();

interface ChatProps {
  project: ProjectRecord;
  board: Board;
  onOpenCard(card: string): void;
  /** The collapsed dock: only the composer (with `tools` beside it) and, for an empty chat, the example questions. */
  collapsed?: boolean;
  tools?: React.ReactNode;
}

export function AssistantChat({ project, board, onOpenCard, collapsed = false, tools }: ChatProps) {
  const id = project.id;
  const c = useConversation(id);
  useStore(proposalChanges);
  const [value, setTyped] = useState(() => drafts.get(id) ?? '');
  const setValue = (next: string | ((v: string) => string)) =>
    setTyped((v) => {
      const t = typeof next === 'function' ? next(v) : next;
      drafts.set(id, t);
      return t;
    });
  const [refusing, setRefusing] = useState<string | null>(null);
  const box = useRef<HTMLTextAreaElement>(null);
  const attachments = attachmentsOf(id, c.tab);
  const reference = useStore(assistantReference);
  const walker = useMemo(() => historyWalker(sentTexts(c)), [c, c.tab, c.entries.length]);
  const auto = (board.assistant as { auto?: unknown } | undefined)?.auto === true;
  const dock = dockOf(id);
  const open = openProposals(id);
  const mineOpen = open.filter((p) => tabOf(p) === c.tab);
  const mineApplied = dock.applied.filter((a) => tabOf(a.proposal) === c.tab);

  useEffect(() => {
    void showTab(id, c.tab);
  }, [id, c.tab]);
  useEffect(() => {
    showProposals(c, [...mineOpen.map((p) => p.id), ...mineApplied.map((a) => a.proposal.id)]);
  });
  // The key that opened the dock hands the focus to the composer.
  const focusAsked = useStore(composerFocus);
  const focusSeen = useRef(focusAsked);
  useEffect(() => {
    if (focusAsked === focusSeen.current || collapsed) return;
    focusSeen.current = focusAsked;
    box.current?.focus();
  }, [focusAsked, collapsed]);

  const { transcript, onScroll } = useFollowEnd(c.tab, collapsed, mineOpen.length);

  useEffect(() => {
    if (!reference || reference.project !== id) return;
    assistantReference.set(null);
    setValue((v) => withReference(v, reference.text));
    box.current?.focus();
  }, [reference, id]);

  const working = c.state === 'working';
  const cards = board.tasks;
  const titleOf = (card: string) => cards.find((x) => x.id === card)?.title || undefined;
  const ctx: DescribeContext = { board, project, working: workingCount(), limit: slotLimit() };
  const stepped = (p: Proposal) => dock.stepped.get(p.id) ?? new Set<string>();
  const say = (f: () => Promise<unknown>): Promise<void> =>
    f().then(
      () => {},
      (e: unknown) => void notify(errorMessage(e)),
    );

  function shown(pid: string): ProposalShown | null {
    const applied = mineApplied.find((a) => a.proposal.id === pid);
    const p = applied?.proposal ?? open.find((x) => x.id === pid);
    if (!p)
      return { proposal: { id: pid, tool: '', args: {} } as Proposal, state: 'answered', what: '', consequence: '', echo: dock.echoes.get(pid) };
    let what = '';
    let consequence = '';
    try {
      what = describeProposal(p, ctx);
      consequence = applied ? '' : proposalConsequence(p, ctx);
    } catch {
      // A proposal the sentences cannot read is still put to the person by its tool.
    }
    return {
      proposal: p,
      state: applied ? 'applied' : 'open',
      auto: applied?.auto,
      what,
      consequence,
      passages: passagesOf(p, project),
      problem: dock.problems.get(p.id),
    };
  }

  const renderProposal = (pid: string) => {
    const s = shown(pid);
    if (!s) return null;
    return (
      <ProposalCard
        shown={s}
        auto={auto}
        project={project}
        limit={ctx.limit}
        cards={cards}
        onYes={() => say(() => answerInDock(id, s.proposal, true, titleOf).then((t) => void (t && notify(t))))}
        onNo={() => say(() => answerInDock(id, s.proposal, false, titleOf).then((t) => void (t && notify(t))))}
        onInstructions={() =>
          say(async () => {
            const t = await answerInDock(id, s.proposal, false, titleOf);
            if (t) return void notify(t);
            setRefusing(s.proposal.tool);
            box.current?.focus();
          })
        }
      />
    );
  };

  function submit(typed: string) {
    const body = typed.trim();
    const files = attachments.items();
    if (body === '' && files.length === 0) return;
    const message = attachments.message(refusing && body !== '' ? instructionsMessage(refusing, body) : body);
    setValue('');
    setRefusing(null);
    attachments.sent();
    void send(c, message).catch((err: unknown) => notify(errorMessage(err)));
  }

  function onKeyDown(e: React.KeyboardEvent<HTMLTextAreaElement>) {
    const el = e.currentTarget;
    if (e.key === 'Escape') {
      e.preventDefault();
      void openDock(id, false).catch((err: unknown) => notify(errorMessage(err)));
      return;
    }
    if ((e.key === 'ArrowUp' || e.key === 'ArrowDown') && !e.shiftKey && !e.altKey && !e.ctrlKey && !e.metaKey) {
      const before = el.value.slice(0, el.selectionStart);
      const after = el.value.slice(el.selectionEnd);
      const next = e.key === 'ArrowUp' ? (!before.includes('\n') ? walker.up(el.value) : null) : !after.includes('\n') ? walker.down() : null;
      if (next === null) return;
      e.preventDefault();
      setValue(next);
      return;
    }
    const did = chatKey({ key: e.key, shift: e.shiftKey, ctrl: e.ctrlKey, selection: el.selectionStart !== el.selectionEnd }, value, working);
    if (did === 'interrupt') {
      e.preventDefault();
      void interrupt(c).catch((err: unknown) => notify(errorMessage(err)));
      return;
    }
    if (e.key === 'Enter' && !e.shiftKey) {
      e.preventDefault();
      submit(value);
    }
  }

  const entries = shownEntries(c);
  const introOnly = c.intro !== null && c.entries.length === 0 && c.sending.length === 0;
  const empty = entries.length === 0 && c.sending.length === 0;
  const ask = (t: string) => void send(c, t).catch((err: unknown) => notify(errorMessage(err)));

  const waiting = waitingRows(mineOpen, stepped, cards, project);
  const groups = touchedGroups(touchedCards(c), cards, new Set(waiting.map((w) => w.card)), project);

  const examples = introOnly ? (
    <div className="assistant-examples">
      <button type="button" onClick={() => ask(SUGGEST_FIRST_TEXT)}>
        {SUGGEST_FIRST}
      </button>
      <button type="button" onClick={() => ask(WHAT_CAN_I_ASK)}>
        {WHAT_CAN_I_ASK}
      </button>
    </div>
  ) : empty ? (
    <div className="assistant-examples">
      {EXAMPLES.map((x) => (
        <button key={x} type="button" onClick={() => ask(x)}>
          {x}
        </button>
      ))}
    </div>
  ) : null;
  const composer = (
    <PromptRow
      row="assistant-composer"
      mark="tx-prompt"
      boxRef={box}
      className="assistant-input"
      aria-label="Message to the project assistant"
      placeholder={refusing ? GIVE_INSTRUCTIONS : COMPOSER_PLACEHOLDER}
      value={value}
      onChange={(e) => setValue(e.target.value)}
      onKeyDown={onKeyDown}
      onPaste={(e) => void attachments.paste(e.nativeEvent as unknown as Parameters<typeof attachments.paste>[0])}
      after={
        <>
          {tools}
          <span className="assistant-hint">{working ? HINT_WORKING : HINT_IDLE}</span>
        </>
      }
    />
  );

  if (collapsed)
    return (
      <div className="assistant-chat collapsed" data-tab={c.tab} data-state={c.state}>
        {examples}
        <AttachmentList attachments={attachments} />
        {composer}
      </div>
    );

  return (
    <div className="assistant-chat" data-tab={c.tab} data-state={c.state}>
      <div className="assistant-transcript" ref={transcript} onScroll={onScroll}>
        <TranscriptView
          entries={entries}
          working={working}
          renderProposal={renderProposal}
          cards={new Map(cards.map((x) => [x.id, { title: x.title, column: x.column }]))}
          onOpen={onOpenCard}
          onOpenSketch={(name) => say(() => openItem('drawing', name))}
          onOpenDoc={(name) => say(() => openItem('page', name))}
        />
        {examples}
      </div>
      {waiting.length > 0 || groups.length > 0 ? (
        <TouchedCards
          project={project}
          cards={cards}
          boardShown={shownMode(board.mode) === 'board'}
          onOpenCard={onOpenCard}
          waiting={waiting}
          groups={groups}
          onStep={(p, card) => say(() => stepCard(id, p, card, titleOf))}
        />
      ) : null}
      <AttachmentList attachments={attachments} />
      {composer}
    </div>
  );
}

function TouchedCards(props: {
  project: ProjectRecord;
  cards: Card[];
  boardShown: boolean;
  onOpenCard(card: string): void;
  waiting: ReturnType<typeof waitingRows>;
  groups: ReturnType<typeof touchedGroups>;
  onStep(p: Proposal, card: string): void;
}) {
  const { project, cards, waiting, groups } = props;
  const [readOpen, setReadOpen] = useState(false);
  const open = props.onOpenCard;
  const editor = useStore(openEditor);
  const boardShown = props.boardShown;
  const step = (card: string) => {
    const c = cards.find((x) => x.id === card);
    if (!c) return null;
    const s = nextStep(c, cardWorks(project.id, card), project, cards, editor, boardShown);
    if (!s) return null;
    return (
      <button
        type="button"
        className={`touched-step${s.warn ? ' warn' : ''}`}
        disabled={Boolean(s.off)}
        title={s.off ?? s.note}
        onClick={(e) => {
          e.stopPropagation();
          void pressStep(project.id, card, s.to).then(
            (t) => t && notify(t),
            (err: unknown) => notify(errorMessage(err)),
          );
        }}
      >
        {s.warn ? '⚠ ' : ''}
        {s.label}
      </button>
    );
  };
  return (
    <div className="touched-cards">
      {waiting.length > 0 ? (
        <div className="touched-group" data-group="waiting">
          <div className="touched-head">Waiting on you {waiting.length}</div>
          {waiting.map((w) => (
            <div key={w.card} className="touched-row" data-card={w.card} onClick={() => open(w.card)}>
              <span className="touched-title">{w.title}</span> <span className="touched-column">{w.column}</span>{' '}
              <span className="touched-note">· proposed {w.verb}</span>
              {w.move && w.moveTo ? (
                <button
                  type="button"
                  className="touched-step"
                  onClick={(e) => {
                    e.stopPropagation();
                    props.onStep(w.move!, w.card);
                  }}
                >
                  Move to {w.moveTo}
                </button>
              ) : null}
            </div>
          ))}
        </div>
      ) : null}
      {groups.map((g) => {
        const folded = g.name === 'Read' && !readOpen;
        return (
          <div key={g.name} className="touched-group" data-group={g.name}>
            <button type="button" className="touched-head" onClick={() => g.name === 'Read' && setReadOpen(!readOpen)}>
              {g.name} {g.rows.length}
            </button>
            {folded
              ? null
              : g.rows.map((r) => (
                  <div key={r.card} className="touched-row" data-card={r.card} onClick={() => !r.gone && open(r.card)}>
                    <span className="touched-title">{r.title}</span> <span className="touched-column">{r.column}</span>
                    {r.notes.map((n) => (
                      <span key={n} className="touched-note">
                        {' '}
                        {n}
                      </span>
                    ))}
                    {r.gone ? null : step(r.card)}
                  </div>
                ))}
          </div>
        );
      })}
    </div>
  );
}
