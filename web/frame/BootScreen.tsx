/** The first thing a window shows while the interface boots, and why it could not when it cannot. */
export function BootScreen({ what, error }: { what: string; error?: string }) {
  return (
    <main className="boot" data-testid="boot">
      <img className="boot-logo" src="/morvex-logo.svg" alt="" width={64} height={64} />
      <h1 className="boot-title">Morvex</h1>
      <p className="boot-note">{what}</p>
      {error ? <p className="boot-error">{error}</p> : null}
    </main>
  );
}
