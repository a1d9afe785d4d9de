import type { ViewId } from "../data/stores/viewStore";

/** The label of each view's button in the sidebar. */
export const VIEW_LABELS: Readonly<Record<ViewId, string>> = {
  manuscript: "manuscrit",
  universe: "univers",
  timeline: "chronologie",
  notes: "idées",
  progress: "progression",
  audit: "cohérence",
  assistant: "assistance",
};

/** The order of the sidebar's section buttons. */
export const VIEW_ORDER: readonly ViewId[] = [
  "manuscript",
  "universe",
  "timeline",
  "notes",
  "progress",
  "audit",
  "assistant",
];
