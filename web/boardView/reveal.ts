/// Bringing a card's tile into view from outside the board view (a take's player looks tiles up on the page, and a
/// long column draws only the tiles in view).

let revealer: ((id: string) => void) | null = null;

/** Binds what brings a tile into view; answers the unbinding. The mounted board view binds it. */
export function setRevealer(f: (id: string) => void): () => void {
  revealer = f;
  return () => {
    if (revealer === f) revealer = null;
  };
}

/** Scrolls the card's column until its tile is drawn; nothing when no board is shown or the card is on none. */
export const revealTile = (id: string): void => revealer?.(id);
