// A titled block of the settings sheet, with its hint beside the title.
import type { ReactNode } from 'react';

export function Block({ title, hint, children }: { title: string; hint?: string; children: ReactNode }) {
  return (
    <section className="settings-block">
      <h4>
        {title}
        {hint ? <span className="settings-hint"> {hint}</span> : null}
      </h4>
      {children}
    </section>
  );
}
