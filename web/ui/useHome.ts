/// The user's home folder for views that shorten paths.
import { useEffect, useState } from 'react';
import { host } from '../base/host';

/** The user's home folder once known, for short paths. */
export function useHome(): string | undefined {
  const [home, setHome] = useState<string>();
  useEffect(() => {
    let live = true;
    host()
      .userHome()
      .then((h) => live && setHome(h))
      .catch(() => {});
    return () => {
      live = false;
    };
  }, []);
  return home;
}
