// Geometry of the guided tour: the hole cut in the veil around the element presented,
// and where the card goes beside it. Pure functions of boxes and the window's size.

/** Nothing of the tour is placed closer than this to the window's edges, in pixels. */
export const GUIDE_EDGE = 8;
/** The hole extends the element's box by this much on every side. */
export const GUIDE_HOLE_PAD = 8;
/** Between the hole and the card. */
export const GUIDE_GAP = 16;

export interface Box {
  top: number;
  left: number;
  width: number;
  height: number;
}

export interface Size {
  width: number;
  height: number;
}

export interface Position {
  top: number;
  left: number;
}

/** What a measured element's box gives (a `DOMRect` will do). */
export interface Edges {
  top: number;
  left: number;
  right: number;
  bottom: number;
}

/**
 * The hole around an element's box, padded and kept inside the window's margins; none when
 * nothing of it is left inside (an element off screen or of no size).
 */
export function holeAround(box: Edges | null, win: Size): Box | null {
  if (!box) return null;
  const left = Math.max(GUIDE_EDGE, box.left - GUIDE_HOLE_PAD);
  const top = Math.max(GUIDE_EDGE, box.top - GUIDE_HOLE_PAD);
  const right = Math.min(win.width - GUIDE_EDGE, box.right + GUIDE_HOLE_PAD);
  const bottom = Math.min(win.height - GUIDE_EDGE, box.bottom + GUIDE_HOLE_PAD);
  if (right <= left || bottom <= top) return null;
  return { top, left, width: right - left, height: bottom - top };
}

/**
 * Where the card goes: below the hole, else above it, else beside it (right, then left),
 * always inside the window's margins; centred in the window without a hole or while the
 * card's height is not known yet.
 */
export function placeGuideCard(hole: Box | null, card: Size | null, win: Size): Position {
  if (!hole || !card || card.height <= 0) {
    const width = card?.width ?? 0;
    const height = card?.height ?? 0;
    return { left: win.width / 2 - width / 2, top: win.height / 2 - height / 2 };
  }
  const maxLeft = win.width - GUIDE_EDGE - card.width;
  const maxTop = win.height - GUIDE_EDGE - card.height;
  const clamp = (v: number, max: number) => Math.min(Math.max(GUIDE_EDGE, v), max);
  const centredLeft = hole.left + hole.width / 2 - card.width / 2;

  const below = hole.top + hole.height + GUIDE_GAP;
  if (below <= maxTop) return { top: below, left: clamp(centredLeft, maxLeft) };

  const above = hole.top - GUIDE_GAP - card.height;
  if (above >= GUIDE_EDGE) return { top: above, left: clamp(centredLeft, maxLeft) };

  const right = hole.left + hole.width + GUIDE_GAP;
  const left = right <= maxLeft ? right : clamp(hole.left - GUIDE_GAP - card.width, maxLeft);
  return { top: clamp(hole.top + hole.height / 2 - card.height / 2, maxTop), left };
}
