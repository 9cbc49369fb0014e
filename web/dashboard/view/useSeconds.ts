// The time now, drawn again each second while a run goes on.
import { useEffect, useState } from 'react';
import { host } from '../../base/host';

export function useSeconds(on: boolean): number {
  const [, tick] = useState(0);
  useEffect(() => {
    if (!on) return;
    const id = setInterval(() => tick((n) => n + 1), 1000);
    return () => clearInterval(id);
  }, [on]);
  return host().now();
}
