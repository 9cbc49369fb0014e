/// The window's side of a room: the board as viewers see it, worked out with the desktop's own functions each time it
/// is asked (so a press meets the buttons as they are now), and the desktop's presses it hands a viewer's press to.
import { cachedBoard, openProject, type Card } from '../board/board';
import { columnOrder, displayOrder, labelOf, working } from '../board/cardRules';
import { attentionReason, untrustedOf } from '../board/attention';
import { liveOf } from '../board/live';
import { windowState } from '../board/windowState';
import { projectById, type ProjectRecord } from '../project/project';
import { cardWorks, slotLimit, workingCount } from '../engine/slots';
import { draftOf } from '../review/review';
import { cardDiff } from '../review/diffs';
import { recover, recoveryOffers, targetsText } from '../merge/queue';
import { describeProposal, passagesOf, proposalConsequence } from '../proposals/describe';
import { openProposals } from '../proposals/assistantLog';
import { moveFromPanel, pressProposal } from '../proposals/proposals';
import { primaryPress } from '../assistant/dock';
import { activeConversation, send } from '../assistant/conversations';
import { cardButtons, markOf } from '../actions/buttons';
import { paramsOf } from '../actions/params';
import { rowOf, startRow } from '../actions/rows';
import { runOnCard } from '../actions/engine';
import { notify } from '../ui/notices';
import { adapterOf } from '../agents/registry';
import type { TranscriptFollow } from './follow';
import type { RoomFeed } from './room';
import type { ActionButton, BoardState, CardFacts, CardStatus, DiffInput, RecoverKind } from './viewers';
import { errorMessage } from '../base/errors';
import { runner } from '../board/services/runner';

const runningText = (action: string) => `${action} is still running on this card.`;

function statusOf(p: ProjectRecord, card: Card): CardStatus | null {
  const live = liveOf(p.id, card.id);
  const busy = Boolean(live.committing) || (card.column === 'approved' && Boolean(live.merging)) || Boolean(live.rebasing);
  // Without a session its state is known (stopped or died); with one, once the session has said what it does.
  const known = live.session ? live.sub != null : true;
  const session = Boolean(card.started) && known && (card.column === 'development' || card.column === 'review' || live.session);
  if (!busy && !session) return null;
  return {
    live: {
      session: live.session,
      sub: live.sub ?? null,
      since: live.since ?? null,
      blockedBy: live.blockedBy ?? null,
      blockedDetail: live.blockedDetail ?? null,
      rebasing: Boolean(live.rebasing),
      committing: live.committing ?? null,
      merging: Boolean(live.merging),
    },
    untrusted: untrustedOf(p, card, live),
    into: targetsText(card),
    died: Boolean(card.agentDied),
  };
}

function factsOf(p: ProjectRecord, card: Card, order: number, cards: Card[]): CardFacts {
  const live = liveOf(p.id, card.id);
  const running = runner.get().runningActions(card.id);
  const acting = runner.get().isRunning(card.id) || Boolean(live.committing || live.rebasing || live.merging || live.cleaning);
  const reason = attentionReason(card, { project: p, live, acting, running, untrusted: untrustedOf(p, card, live) });
  const row = rowOf(card.id);
  const actions: ActionButton[] = cardButtons(p, card, row).map((a) => ({
    name: a.name,
    label: a.name,
    params: paramsOf(a).map((x) => ({ name: x.name, default: x.default })),
    ...(running.length > 0 ? { off: runningText(running[0]!) } : {}),
    mark: markOf(card.ranByAction?.[a.name], row?.action.name === a.name ? row : null),
  }));
  return {
    id: card.id,
    title: card.title,
    body: typeof card.body === 'string' ? card.body : '',
    column: card.column,
    order,
    repos: card.repos ?? [],
    ticket: typeof card.ticket === 'string' ? card.ticket : null,
    branch: typeof card.branch === 'string' ? card.branch : null,
    lastActedAt: card.lastActedAt ?? card.createdAt ?? null,
    status: statusOf(p, card),
    edge: reason ? 'attention' : working(live, reason) || acting ? 'working' : null,
    mergeBlocked: card.mergeBlocked ?? null,
    buttons: {
      step: primaryPress(card, cardWorks(p.id, card.id), p, cards),
      actions,
      recover: recoveryOffers(p, card, cards, running).map((r) => ({
        kind: r.kind,
        label: r.label,
        ...(r.off ? { off: r.off } : {}),
        ...(r.title ? { note: r.title } : {}),
      })),
    },
    comments: draftOf(card).map((c) => ({
      id: c.id,
      repo: c.repo ?? null,
      file: c.file ?? null,
      line: c.line ?? null,
      context: c.context ?? null,
      body: c.body,
      from: c.from ?? null,
      status: c.status,
      resolved: c.resolved === true,
      replies: (c.replies ?? []).map((r) => ({ at: r.at, from: r.from, body: r.body })),
    })),
  };
}

/** The room's project as viewers see it now. */
/** The project's board: as drawn while it is open, else as this window last wrote it. */
function boardOf(project: string) {
  const s = windowState.get();
  return s.openId === project && s.board ? s.board : cachedBoard(project);
}

function boardState(project: string): BoardState {
  const p = projectById(project);
  const board = boardOf(project);
  if (!p || !board) return { project, name: p?.name ?? '', columns: [], cards: [], proposals: [], pressable: false };
  const cards = board.tasks;
  const order = columnOrder(p, cards);
  const facts = order.flatMap((col) => displayOrder(cards, col, (id) => liveOf(project, id)).map((c, i) => factsOf(p, c, i, cards)));
  const ctx = { board, project: p, working: workingCount(), limit: slotLimit() };
  const proposals = openProposals(project).map((x) => {
    let what = '';
    let consequence = '';
    try {
      what = describeProposal(x, ctx);
      consequence = proposalConsequence(x, ctx);
    } catch {
      // A proposal the sentences cannot read is still shown by its tool, as in the dock.
    }
    return { id: x.id, tool: x.tool, what, consequence, passages: passagesOf(x) ?? [] };
  });
  return {
    project,
    name: p.name,
    columns: order.map((id) => ({ id, name: labelOf(p, id) })),
    cards: facts,
    proposals,
    pressable: openProject() === project,
  };
}

/** The feed of one project's room. */
export function feedOf(project: string): RoomFeed {
  const record = () => {
    const p = projectById(project);
    if (!p) throw new Error('The project is gone.');
    return p;
  };
  const cardOf = (id: string) => boardOf(project)?.tasks.find((c) => c.id === id) ?? null;
  return {
    board: () => boardState(project),
    move: (card, column) => moveFromPanel(project, card, column),
    archive: (card) => moveFromPanel(project, card, 'archived'),
    async run(id, name, values) {
      const p = record();
      const card = cardOf(id);
      const action = (p.actions ?? []).find((a) => a.name === name);
      if (!card || !action) return 'That button is gone. The card changed on the desktop.';
      const h = startRow(card.id, action, { again: { values, reading: false } });
      void runOnCard(p, card, action, { values, reading: false, row: h }).catch((e) =>
        notify(errorMessage(e), { task: card.id, card: card.title, action: action.name }),
      );
      return null;
    },
    async recover(id, kind: RecoverKind) {
      const card = cardOf(id);
      if (!card) return 'That button is gone. The card changed on the desktop.';
      await recover(record(), card, kind);
      return null;
    },
    answer: (proposal, ok, note) => pressProposal(project, proposal, ok, note),
    chat: () => {
      const c = activeConversation(project);
      return { entries: c.entries, state: c.state };
    },
    say: (text) => send(activeConversation(project), text),
    transcript(id): TranscriptFollow | null {
      const card = cardOf(id);
      if (!card) return null;
      let agent;
      try {
        agent = adapterOf(card.agent);
      } catch {
        return null;
      }
      const reader = agent.transcript;
      const live = liveOf(project, id);
      if (live.transcript) {
        const path = live.transcript;
        return { key: `${agent.id}\n${path}`, start: (on, problem) => reader.watch(path, (s) => on(s.entries), problem) };
      }
      const repo = (card.repos ?? [])[0];
      if (!reader.find || !repo) return null;
      const find = reader.find.bind(reader);
      return { key: `${agent.id}\n\n${repo}\n${live.run ?? ''}`, start: (on, problem) => find(id, repo, (s) => on(s.entries), problem) };
    },
    async diff(id) {
      const card = cardOf(id);
      const p = record();
      if (!card) return [];
      const out: DiffInput[] = [];
      for (const name of card.repos ?? []) {
        const repo = p.repos.find((r) => r.name === name);
        if (!repo) continue;
        const parsed = await cardDiff(card, repo, 'fork', project);
        for (const f of parsed.files) {
          out.push({
            repo: name,
            path: f.type === 'delete' ? f.oldPath : f.newPath,
            hunks: f.hunks.map((h) => ({ content: h.content, changes: h.changes.map((c) => ({ type: c.type, content: c.content })) })),
          });
        }
      }
      return out;
    },
  };
}
