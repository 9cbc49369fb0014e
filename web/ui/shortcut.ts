/// Key combinations: the command key of this platform, and the one form every key hint is shown in: the desktop's own
/// words joined by "+" ("Ctrl+Alt+Shift+N") on Linux, the modifier symbols on a Mac.

export const isMac = () => typeof navigator !== 'undefined' && /Mac/.test(navigator.platform);

/** Whether the platform's command key is down: ⌘ on a Mac, Ctrl elsewhere. */
export const cmdKey = (e: { ctrlKey: boolean; metaKey: boolean }) => (isMac() ? e.metaKey : e.ctrlKey);

type Mod = 'ctrl' | 'alt' | 'shift' | 'super';
const MODS: Record<string, Mod | 'command'> = {
  commandorcontrol: 'command',
  cmdorctrl: 'command',
  command: 'super',
  cmd: 'super',
  super: 'super',
  meta: 'super',
  control: 'ctrl',
  ctrl: 'ctrl',
  option: 'alt',
  alt: 'alt',
  altgr: 'alt',
  shift: 'shift',
};
const ORDER: Mod[] = ['ctrl', 'alt', 'shift', 'super'];
const MAC_SYMBOL: Record<Mod, string> = { ctrl: '⌃', alt: '⌥', shift: '⇧', super: '⌘' };
const WORD: Record<Mod, string> = { ctrl: 'Ctrl', alt: 'Alt', shift: 'Shift', super: 'Super' };
// Key names as a Linux desktop writes them.
const KEY_WORD: Record<string, string> = { enter: 'Enter', return: 'Enter', escape: 'Esc', esc: 'Esc', space: 'Space', tab: 'Tab' };
const MAC_KEY: Record<string, string> = { enter: '⏎', return: '⏎' };

/**
 * A combination of the settings' form ("CommandOrControl+Alt+Shift+N") as this platform shows it: on a Mac the
 * modifier symbols then the keys ("⌥⇧⌘N"); elsewhere the desktop's words, modifiers first, joined by "+"
 * ("Ctrl+Alt+Shift+N"), where `CommandOrControl` is the Ctrl key the person presses.
 */
export function shortcutDisplayFor(text: string, mac: boolean): string {
  const parts = text
    .split('+')
    .map((p) => p.trim())
    .filter((p) => p !== '');
  const mods = new Set<Mod>();
  const keys: string[] = [];
  for (const p of parts) {
    const m = MODS[p.toLowerCase()];
    if (m) mods.add(m === 'command' ? (mac ? 'super' : 'ctrl') : m);
    else if ([...p].length === 1) keys.push(p.toUpperCase());
    else keys.push((mac ? MAC_KEY[p.toLowerCase()] : undefined) ?? KEY_WORD[p.toLowerCase()] ?? p);
  }
  const ordered = ORDER.filter((m) => mods.has(m));
  if (mac) return ordered.map((m) => MAC_SYMBOL[m]).join('') + keys.join('');
  return [...ordered.map((m) => WORD[m]), ...keys].join('+');
}

/** A combination as this platform shows it; every key hint of the interface goes through here. */
export const shortcutDisplay = (text: string) => shortcutDisplayFor(text, isMac());
