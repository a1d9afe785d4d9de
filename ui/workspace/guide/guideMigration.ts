// The tour's marks, carried over once: a writer who had seen the tour before the view
// tips existed is not shown them all at once now.

import { GUIDE_V2_KEY, isTourSeen, markTipSeen, TIP_VIEWS } from "../../data/stores/viewStore";

/** Marks every view's tip seen when the tour was seen before; then never again. */
export function migrateGuideMarks(): void {
  try {
    if (isTourSeen() && localStorage.getItem(GUIDE_V2_KEY) !== "1") {
      for (const view of TIP_VIEWS) markTipSeen(view);
    }
    localStorage.setItem(GUIDE_V2_KEY, "1");
  } catch {
    // A storage that refuses (full, or switched off) only means the tips may show once.
  }
}
