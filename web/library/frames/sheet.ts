/// The page frame's sheet: its width presets, and where it draws the comment pins from the boxes the comment bridge
/// last reported.
import type { Box, BridgeAnchor } from './checks';

/** A frame width preset. */
export type FrameWidth = 'desktop' | 'tablet' | 'phone';

/** The presets in their order: desktop takes the pane's own width, the others a fixed one. */
export const FRAME_WIDTHS: readonly { width: FrameWidth; label: string; px: number | null }[] = [
  { width: 'desktop', label: 'Desktop', px: null },
  { width: 'tablet', label: 'Tablet', px: 768 },
  { width: 'phone', label: 'Phone', px: 390 },
];

/** A comment to measure: its id and the element it is pinned to. */
export interface Pin {
  key: string;
  anchor: BridgeAnchor;
}

/** A comment to draw a pin for: its id, the number on the pin, and whether it is highlighted. */
export interface DrawnPin {
  key: string;
  n: number;
  on: boolean;
}

/**
 * A pin as drawn, centred in the pin layer at `top` and at `left` held 10 px inside the layer's right edge, then moved
 * `shift` px to the left. Fanning after the hold keeps pins on a full-width element apart too.
 */
interface PlacedPin extends DrawnPin {
  left: number;
  shift: number;
  top: number;
}

// Pins on one element fan out leftwards by this much each.
const FAN = 20;
// A pin's centre stays this far inside the top and right edges, so the whole pin shows.
export const PIN_INSET = 10;

/**
 * The pins to draw: one per drawn pin whose element was measured and is on or below the frame's top. Pins of comments
 * on the same anchor sit side by side.
 */
export function placePins(drawn: readonly DrawnPin[], pins: readonly Pin[], boxes: ReadonlyMap<string, Box | null>): PlacedPin[] {
  const anchorOf = new Map(pins.map((p) => [p.key, JSON.stringify(p.anchor)]));
  const fanned = new Map<string, number>();
  const out: PlacedPin[] = [];
  for (const d of drawn) {
    const box = boxes.get(d.key);
    if (!box || (box.w === 0 && box.h === 0) || box.y + box.h < 0) continue;
    const same = anchorOf.get(d.key) ?? `key:${d.key}`;
    const k = fanned.get(same) ?? 0;
    fanned.set(same, k + 1);
    out.push({ ...d, left: box.x + box.w, shift: FAN * k, top: Math.max(box.y, PIN_INSET) });
  }
  return out;
}
