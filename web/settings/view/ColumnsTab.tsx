/// The Columns tab of the settings sheet: the fixed columns with their gates and runs, and the columns of your own.
import type { ReactNode } from 'react';
import { ChoicePicker } from '../../ui/ChoicePicker';
import { startDrag } from '../../ui/dragList';
import type { ColumnRecord } from '../../project/project';
import { columnLabel } from '../../project/rules';
import * as s from '../sheet';
import type { OpenSheet } from '../settings';
import { Block } from './Block';
import { Note, Problem, type TabProps } from './SheetParts';

const PLACEHOLDER: Record<string, string> = { backlog: 'Plan', review: 'On test', approved: 'In PR' };

function GatePicker({ w, setW, owner, beforeReady }: TabProps & { owner: s.GateOwner; beforeReady: boolean }) {
  const spot =
    owner === 'ready'
      ? { gate: w.readyGate, runs: w.readyGateRuns }
      : owner === 'approved'
        ? { gate: w.approvedGate, runs: w.approvedGateRuns }
        : { gate: w.columns[owner]!.gate, runs: w.columns[owner]!.gateRuns };
  const value = spot.gate === 'none' ? 'none' : spot.gate === 'action' ? (spot.runs ?? '') : 'user';
  const names = s.actionChoices(w, beforeReady, true, spot.gate === 'action' ? spot.runs : undefined);
  const meta = (n: string) => {
    const a = w.actions.find((e) => e.record.name === n)?.record;
    return a ? (s.choiceNote(a) ?? undefined) : undefined;
  };
  const hint = s.gateHint(w, owner);
  return (
    <div className="column-gate">
      <ChoicePicker
        value={value}
        lead="Entry gate"
        title="Entry gate"
        choices={[
          {
            choices: [
              { value: 'user', label: 'user' },
              { value: 'none', label: 'nothing' },
            ],
          },
          { label: 'Actions', choices: names.map((n) => ({ value: n, label: n, meta: meta(n) })) },
        ]}
        onPick={(v) => setW((x) => s.chooseGate(x, owner, v))}
      />
      <Note text={hint} />
    </div>
  );
}

function RunPicker({ w, setW, owner, beforeReady }: TabProps & { owner: 'review' | number; beforeReady: boolean }) {
  const current = owner === 'review' ? w.reviewRuns : w.columns[owner]!.runs;
  const names = s.actionChoices(w, beforeReady, false, current);
  return (
    <div className="column-run">
      <ChoicePicker
        value={current ?? ''}
        lead="Runs on arrival"
        title="Runs on arrival"
        choices={[{ value: '', label: 'nothing' }, ...names.map((n) => ({ value: n, label: n }))]}
        onPick={(v) => setW((x) => s.chooseRun(x, owner, v))}
      />
      <Note text={s.runHint(w, owner)} />
    </div>
  );
}

export function ColumnsTab({ w, setW, open }: TabProps & { open: OpenSheet }) {
  const check = s.columnsCheck(w, open.project.columns ?? [], open.cards);
  const own = (slot: string) =>
    w.columns
      .map((c, i) => ({ c, i }))
      .filter(({ c }) => c.after === slot)
      .map(({ c, i }, place) => <OwnColumn key={i} w={w} setW={setW} c={c} i={i} place={place} open={open} />);
  const addRow = (slot: string) => (
    <div className="settings-row column-add" data-drag-at={`${slot}:end`}>
      <button type="button" data-slot={slot} title={s.addColumnHint(w, slot)} onClick={() => setW((x) => s.addColumn(x, slot))}>
        Add column…
      </button>
      <span className="settings-hint">{s.addColumnHint(w, slot)}</span>
    </div>
  );
  const fixed = (label: string, extra?: ReactNode) => (
    <div className="settings-row column-fixed" data-column={label.toLowerCase()} data-drag-at="fixed">
      <span className="column-label">{label}</span>
      {extra}
    </div>
  );
  return (
    <Block title="Columns" hint="Board order · drag custom columns to reorder">
      <div className="settings-list" data-drag-list="columns">
        {fixed('Backlog')}
        {own('backlog')}
        {addRow('backlog')}
        {fixed('Ready', <GatePicker w={w} setW={setW} owner="ready" beforeReady />)}
        {fixed('Development')}
        {fixed('Review', <RunPicker w={w} setW={setW} owner="review" beforeReady={false} />)}
        {own('review')}
        {addRow('review')}
        {fixed('Approved', <GatePicker w={w} setW={setW} owner="approved" beforeReady={false} />)}
        {own('approved')}
        {addRow('approved')}
        {fixed('Done')}
      </div>
      {check ? (
        <Problem text={check.text} />
      ) : (
        <Note text="You move cards into a column of your own and out again. A card after Review keeps its branch and its worktrees. Its agent ended on the way out of Review, so it costs nothing under the cap on the tab bar, and a comment sent to the card brings the same conversation back. A card before Ready has never started. It has no branch and no worktree, so a column there runs only a prompt that needs no worktree. Each column has two rules, and both are usually off. The gate says what opens the way in, before the card enters: the user, nothing, or one of your actions — and the card enters only where that action comes back clean. What it runs happens once the card is in, and that run never moves the card. Ready takes a gate on a card's first start and runs nothing. Approved takes a gate and runs nothing: what runs there is the merge. Review runs one and takes no gate — a card arrives on the agent's completion signal, and a gate would refuse it." />
      )}
    </Block>
  );
}

function OwnColumn({ w, setW, c, i, place, open }: TabProps & { c: ColumnRecord; i: number; place: number; open: OpenSheet }) {
  const block = s.columnRemoveBlock(c, open.cards);
  const nameNow = typeof c.name === 'string' ? c.name : '';
  const drop = (spot: { at: string }) => {
    if (spot.at === 'fixed') return;
    const [slot, at] = spot.at.split(':');
    setW((x) => {
      const target = at === 'end' ? x.columns.filter((k) => k.after === slot).length : Number(at);
      return { ...x, columns: s.dropColumn(x.columns, i, slot!, target) };
    });
  };
  const shown = c.id && c.id !== s.columnsWithIds([{ ...c, id: '' }])[0]!.id;
  return (
    <div className="settings-row column-row" data-drag-row data-drag-at={`${c.after}:${place}`} data-column={c.id}>
      <span
        className="drag-handle"
        tabIndex={0}
        title="Drag, or press ↑ or ↓, to move this column"
        onPointerDown={(e) => startDrag(e, drop)}
        onKeyDown={(e) => {
          if (e.key !== 'ArrowUp' && e.key !== 'ArrowDown') return;
          e.preventDefault();
          setW((x) => ({ ...x, columns: s.moveColumn(x.columns, i, e.key === 'ArrowUp' ? -1 : 1) }));
        }}
      >
        ⠿
      </span>
      <input
        className="column-name"
        placeholder={PLACEHOLDER[c.after]}
        value={nameNow}
        onChange={(e) => setW((x) => ({ ...x, columns: x.columns.map((k, n) => (n === i ? { ...k, name: e.target.value } : k)) }))}
      />
      {shown ? (
        <span className="column-id" title="Column ID">
          {c.id}
        </span>
      ) : null}
      <GatePicker w={w} setW={setW} owner={i} beforeReady={c.after === 'backlog'} />
      <RunPicker w={w} setW={setW} owner={i} beforeReady={c.after === 'backlog'} />
      <button
        type="button"
        className="column-remove"
        disabled={!!block}
        title={block ?? `Remove ${columnLabel(c)}`}
        onClick={() => setW((x) => ({ ...x, columns: x.columns.filter((_, n) => n !== i) }))}
      >
        Remove
      </button>
      {block ? <span className="settings-hint column-block">{block}</span> : null}
    </div>
  );
}
