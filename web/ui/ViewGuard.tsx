/// A fence around one part of the window: a fault while drawing it shows its sentence in that part's place, and the
/// rest of the window (other tabs, the board beside a pane) goes on working. Give it a `key` that changes with what
/// it shows, so a card or project drawn next starts afresh.
import { Component, type ReactNode } from 'react';
import { errorMessage } from '../base/errors';

/** The sentence a part of the window shows in its place when it cannot be drawn. */
const notDrawnText = (what: string, reason: string) => `Could not show ${what}: ${reason}`;

export class ViewGuard extends Component<{ what: string; children: ReactNode }, { failed: string | null }> {
  override state = { failed: null as string | null };

  static getDerivedStateFromError(e: unknown) {
    return { failed: errorMessage(e) };
  }

  override componentDidCatch(e: unknown) {
    console.error(notDrawnText(this.props.what, errorMessage(e)), e);
  }

  override render() {
    if (this.state.failed === null) return this.props.children;
    return (
      <p className="view-failed" role="alert">
        {notDrawnText(this.props.what, this.state.failed)}
      </p>
    );
  }
}
