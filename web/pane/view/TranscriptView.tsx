/// The conversation of an agent session: the human's messages, the agent's replies, its tool calls
/// (long runs folded), the app's notes and the caller's proposal cards.
import { useState, type ReactNode } from 'react';
import { MarkdownView } from '../../ui/MarkdownView';
import type { CardRef, MapLike } from '../../base/markdown';
import { SHELL_TOOLS, isRunning, type Entry, type ToolEntry } from '../../agents/transcript/entries';
import '../../styles/session.css';
import { groupEntries, linesChip, linesLabel, readLinesHeader, runFold } from '../../agents/transcript/text';

export interface TranscriptViewProps {
  entries: readonly Entry[];
  /** Draws an entry of another kind, such as a proposal, by its id. */
  renderProposal?: (id: string) => ReactNode;
  working: boolean;
  cards?: MapLike<CardRef>;
  sketches?: MapLike<string>;
  docs?: MapLike<string>;
  onOpen?: (card: string) => void;
  onOpenSketch?: (name: string) => void;
  onOpenDoc?: (name: string) => void;
}

function ToolLine({ tool }: { tool: ToolEntry }) {
  const running = isRunning(tool);
  return (
    <div className={`tx-tool${SHELL_TOOLS.has(tool.name) ? ' tx-shell' : ''}`} data-running={running || undefined}>
      <div className="tx-call">
        {'● '}
        <span className="tx-name">{tool.name}</span>
        {tool.count > 1 && <span className="tx-count">×{tool.count}</span>}
        {tool.args && <span className="tx-args"> {tool.args}</span>}
        {running && <span className="tx-caret" aria-hidden="true" />}
      </div>
      {tool.results.length > 0 && <div className="tx-result">{'⎿ ' + tool.results.join(' · ')}</div>}
    </div>
  );
}

function UserLine({ text }: { text: string }) {
  const { lines, text: rest } = readLinesHeader(text);
  return (
    <div className="tx-user">
      <span className="tx-prompt">❯</span>
      {lines && (
        <span className="tx-chip" title={linesLabel(lines)}>
          {linesChip(lines)}
        </span>
      )}
      <span className="tx-user-text">{rest}</span>
    </div>
  );
}

export function TranscriptView(props: TranscriptViewProps) {
  const { entries, renderProposal, working } = props;
  // Fold choices live while the view does, keyed by each run's first call.
  const [folds, setFolds] = useState<Record<string, boolean>>({});
  const groups = groupEntries(entries);
  let lastRun = -1;
  groups.forEach((g, i) => {
    if ('tools' in g) lastRun = i;
  });

  return (
    <div className="transcript" data-testid="transcript">
      {groups.map((g, i) => {
        if ('tools' in g) {
          const fold = runFold(g.tools, i === lastRun);
          const tools = g.tools.map((t, k) => <ToolLine key={k} tool={t} />);
          if (!fold.folds)
            return (
              <div key={i} className="tx-run">
                {tools}
              </div>
            );
          const open = folds[fold.key] ?? fold.startsOpen;
          return (
            <div key={i} className="tx-run tx-fold" data-open={open}>
              <button className="tx-fold-button" onClick={() => setFolds((f) => ({ ...f, [fold.key]: !open }))}>
                {open ? '▾' : '▸'} {fold.total} tool calls
              </button>
              {open && tools}
            </div>
          );
        }
        const e = g.entry;
        switch (e.kind) {
          case 'user':
            return <UserLine key={i} text={e.text} />;
          case 'text':
            return e.open ? (
              <p key={i} className="tx-text tx-open">
                {e.text}
              </p>
            ) : (
              <MarkdownView
                key={i}
                className="tx-text"
                cards={props.cards}
                sketches={props.sketches}
                docs={props.docs}
                onOpen={props.onOpen}
                onOpenSketch={props.onOpenSketch}
                onOpenDoc={props.onOpenDoc}
              >
                {e.text}
              </MarkdownView>
            );
          case 'note':
            return (
              <div key={i} className="tx-note">
                {e.text}
              </div>
            );
          default:
            return <div key={i}>{renderProposal?.((e as { id: string }).id)}</div>;
        }
      })}
      {working && (
        <div className="tx-working" aria-label="working">
          <span className="tx-spinner" />
        </div>
      )}
    </div>
  );
}
