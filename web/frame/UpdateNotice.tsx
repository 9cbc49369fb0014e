/** The notice over the board while an update is known. */
import { useCallback, useSyncExternalStore } from 'react';
import { useArriving } from '../ui/NoticeList';
import { DOWNLOAD_BUTTON, noticeText, UPDATE_BUTTON, type UpdateFlow } from './update';

export function UpdateNotice({ flow, downloadPage, open }: { flow: UpdateFlow; downloadPage: string; open(url: string): void }) {
  // Read through the external-store hook: a check answered between the first draw and the subscription still shows.
  const subscribe = useCallback((changed: () => void) => flow.subscribe(changed), [flow]);
  const state = useSyncExternalStore(subscribe, () => flow.state);
  return state.known ? <Known flow={flow} state={state} downloadPage={downloadPage} open={open} /> : null;
}

/** The notice itself, drawn anew each time an update becomes known. */
function Known({ flow, state, downloadPage, open }: { flow: UpdateFlow; state: UpdateFlow['state']; downloadPage: string; open(url: string): void }) {
  const arriving = useArriving();
  return (
    <div className={`update-notice${arriving}`} role="status" data-testid="update-notice">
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
