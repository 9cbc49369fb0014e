// Views follow a store through React's external-store hook.
import { useSyncExternalStore } from 'react';
import type { Store } from '../base/store';

export function useStore<T>(s: Store<T>): T {
  return useSyncExternalStore(s.subscribe, s.get, s.get);
}
