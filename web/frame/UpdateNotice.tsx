/** The notice at the top of the board while an update is known. */
import { useCallback, useSyncExternalStore } from 'react';
import { DOWNLOAD_BUTTON, noticeText, UPDATE_BUTTON, type UpdateFlow } from './update';

export function UpdateNotice({ flow, downloadPage, open }: { flow: UpdateFlow; downloadPage: string; open(url: string): void }) {
  // Read through the external-store hook: a check answered between the first draw and the subscription still shows.
  const subscribe = useCallback((changed: () => void) => flow.subscribe(changed), [flow]);
  const state = useSyncExternalStore(subscribe, () => flow.state);
  if (!state.known) return null;
  return (
    <div className="update-notice" role="status" data-testid="update-notice">
      <span className="update-text">{noticeText(state)}</span>
      {state.kind === 'deb' ? (
        <>
          <button type="button" data-testid="update-download" onClick={() => open(downloadPage)}>
            {DOWNLOAD_BUTTON}
          </button>
          <span className="update-page">{downloadPage}</span>
        </>
      ) : (
        <button type="button" data-testid="update-install" disabled={state.status !== ''} onClick={() => void flow.install()}>
          {state.status || UPDATE_BUTTON}
        </button>
      )}
    </div>
  );
}
