/// The page view's rules: which comments the frame pins and draws, what a comment's header says, and when it can be
/// shown.
import type { ContentComment } from '../library/content';
import type { Box } from '../library/frames/checks';
import type { DrawnPin, Pin } from '../library/frames/sheet';
import { bridgeAnchor, pageAnchorLabel } from '../library/pages';

const NOT_DRAWN = 'No longer drawn';

const isWholePage = (c: ContentComment) => !c.anchor || c.anchor.kind === 'page';

/** Every comment the frame can find an element for, resolved ones included: the frame reports a box for each. */
export function pinsOf(list: readonly ContentComment[]): Pin[] {
  return list.flatMap((c) => {
    const anchor = bridgeAnchor(c.anchor);
    return anchor ? [{ key: c.id, anchor }] : [];
  });
}

/** The pins drawn: open comments on an element, numbered by their place in the whole list. */
export function drawnPins(list: readonly ContentComment[], focused: string | null): DrawnPin[] {
  return list.flatMap((c, i) => (c.resolved === true || isWholePage(c) ? [] : [{ key: c.id, n: i + 1, on: focused === c.id }]));
}

/** Gone when the frame last reported no box for its element. */
const notDrawn = (c: ContentComment, boxes: ReadonlyMap<string, Box | null>) => !isWholePage(c) && boxes.has(c.id) && boxes.get(c.id) === null;

export const pageHeading = (c: ContentComment, boxes: ReadonlyMap<string, Box | null>) => ({
  head: notDrawn(c, boxes) ? NOT_DRAWN : 'On',
  line: pageAnchorLabel(c.anchor),
});

/** Shown in the frame when it has an element that is still drawn, and the frame is on screen. */
export const canShow = (c: ContentComment, boxes: ReadonlyMap<string, Box | null>, source: boolean) =>
  !source && bridgeAnchor(c.anchor) !== null && !notDrawn(c, boxes);
