// Addresses of the maker's services, fixed when the app is built (see config/settings.cmake).

export interface Links {
  updateHost: string;
  downloadPage: string;
  supportAddress: string;
  relay: string;
}

declare const __MORVEX_LINKS__: Links | undefined;

/** Empty when the bundle was built without them (unit tests). */
export const links: Links =
  typeof __MORVEX_LINKS__ === 'undefined' ? { updateHost: '', downloadPage: '', supportAddress: '', relay: '' } : __MORVEX_LINKS__;
