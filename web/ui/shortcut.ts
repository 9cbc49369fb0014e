/// Key combinations: the command key of this platform, and how a combination of the settings is shown (modifier
/// symbols first, then the keys).

export const isMac = () => typeof navigator !== 'undefined' && /Mac/.test(navigator.platform);

/** Whether the platform's command key is down: ⌘ on a Mac, Ctrl elsewhere. */
export const cmdKey = (e: { ctrlKey: boolean; metaKey: boolean }) => (isMac() ? e.metaKey : e.ctrlKey);

const SYMBOLS: Record<string, string> = {
  commandorcontrol: '⌘',
  cmdorctrl: '⌘',
  command: '⌘',
  cmd: '⌘',
  super: '⌘',
  meta: '⌘',
  control: '⌃',
  ctrl: '⌃',
  option: '⌥',
  alt: '⌥',
  altgr: '⌥',
  shift: '⇧',
};
const ORDER = ['⌃', '⌥', '⇧', '⌘'];

/** "CommandOrControl+Alt+Shift+N" shows as "⌥⇧⌘N". */
export function shortcutDisplay(text: string): string {
  const parts = text
    .split('+')
    .map((p) => p.trim())
    .filter((p) => p !== '');
  const mods = new Set<string>();
  const keys: string[] = [];
  for (const p of parts) {
    const symbol = SYMBOLS[p.toLowerCase()];
    if (symbol) mods.add(symbol);
    else keys.push([...p].length === 1 ? p.toUpperCase() : p);
  }
  return ORDER.filter((m) => mods.has(m)).join('') + keys.join('');
}
