/**
 * The notice at the foot of the project's view (above the start screen) while something cards need is missing: each
 * issue with its fixes, and "Check again".
 */
import { useState } from 'react';
import type { Fix, Issue } from '../base/prereq';
import { CHECK_AGAIN, CHECKING, COPIED, COPY, prereqState, runCheck } from './prereq';
import { useStore } from '../ui/useStore';
import { copyText } from '../ui/clipboard';

function CommandFix({ command }: { command: string }) {
  const [copied, setCopied] = useState(false);
  return (
    <div className="prereq-fix prereq-command">
      <code>{command}</code>
      <button type="button" data-testid="prereq-copy" onClick={() => void copyText(command).then(() => setCopied(true))}>
        {copied ? COPIED : COPY}
      </button>
    </div>
  );
}

function FixView({ fix, open }: { fix: Fix; open(url: string): void }) {
  if ('command' in fix) return <CommandFix command={fix.command} />;
  if ('instruction' in fix) return <p className="prereq-fix">{fix.instruction}</p>;
  return (
    <div className="prereq-fix prereq-link">
      <button type="button" onClick={() => open(fix.link)}>
        {fix.label}
      </button>
      <span className="prereq-address">{fix.link}</span>
    </div>
  );
}

function IssueView({ issue, open }: { issue: Issue; open(url: string): void }) {
  return (
    <div className="prereq-issue" data-testid="prereq-issue">
      <p className="prereq-text">
        {issue.lead ? (
          <>
            <strong>{issue.lead}</strong>{' '}
          </>
        ) : null}
        {issue.sentence}
      </p>
      {(issue.fixes ?? []).map((f, i) => (
        <FixView key={i} fix={f} open={open} />
      ))}
    </div>
  );
}

export function PrereqNotice({ open }: { open(url: string): void }) {
  const { issues, checking } = useStore(prereqState);
  if (issues.length === 0) return null;
  return (
    <div className="prereq-notice" role="status" data-testid="prereq-notice">
      {issues.map((issue, i) => (
        <IssueView key={`${issue.tool}-${i}`} issue={issue} open={open} />
      ))}
      <button type="button" className="prereq-again" data-testid="prereq-again" disabled={checking} onClick={() => void runCheck(true)}>
        {checking ? CHECKING : CHECK_AGAIN}
      </button>
    </div>
  );
}
