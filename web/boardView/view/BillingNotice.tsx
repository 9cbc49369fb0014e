// The board's API-billing notice: which key variables new sessions get, and the press that flips passing them on.
import { useEffect, useState } from 'react';
import { useStore } from '../../ui/useStore';
import { billing, billingNotice, BILLING_HINT, flipBilling, loadBilling } from '../../agents/billing';
import { errorMessage } from '../../base/errors';

export function BillingNotice() {
  const facts = useStore(billing);
  const [problem, setProblem] = useState<string | null>(null);
  useEffect(() => {
    if (!billing.get()) void loadBilling();
  }, []);
  const notice = facts ? billingNotice(facts.vars, facts.passLevers) : null;
  if (!notice) return null;
  return (
    <div className="billing-notice" role="status">
      <span className="billing-text">{notice.text}</span>
      <button
        type="button"
        className="billing-flip"
        title={BILLING_HINT}
        onClick={() =>
          void flipBilling().then(
            () => setProblem(null),
            (e: unknown) => setProblem(errorMessage(e)),
          )
        }
      >
        {notice.button}
      </button>
      {problem ? <span className="billing-problem">{problem}</span> : null}
    </div>
  );
}
