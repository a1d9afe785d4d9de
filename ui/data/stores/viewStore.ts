// What the page shows, apart from any data: the current view, focus mode, the
// manuscript's side panel, printing, the node to rename, and the guided tour and
// one-time tips. Only the marks that the tour and tips were seen outlive a
// reload, in local storage, under keys the guided tour shares.

import { create } from "zustand";

export type ViewId =
  | "manuscript"
  | "universe"
  | "timeline"
  | "notes"
  | "progress"
  | "audit"
  | "assistant";

export type PanelId = "snapshots" | "suggestion" | "discussion";

/** What runs: the whole tour, the tour offered at first use, or one view's tip. */
export type GuideMode = "full" | "onboarding" | ViewId;

/** Views that show a one-time tip on their first visit after the tour, in tour order. */
export const TIP_VIEWS: readonly ViewId[] = ["universe", "timeline", "progress", "audit", "assistant"];

export const TOUR_SEEN_KEY = "ardel:guide-vu";
export const TIP_SEEN_PREFIX = "ardel:astuce-vue:";
/** Set once the start-up step that marks every tip for writers who saw the tour has run. */
export const GUIDE_V2_KEY = "ardel:guide-v2";

// Storage is read and written directly: a failure surfaces to the caller.
export function isTourSeen(): boolean {
  return localStorage.getItem(TOUR_SEEN_KEY) === "1";
}

export function markTourSeen(): void {
  localStorage.setItem(TOUR_SEEN_KEY, "1");
}

export function isTipSeen(view: ViewId): boolean {
  return localStorage.getItem(TIP_SEEN_PREFIX + view) === "1";
}

export function markTipSeen(view: ViewId): void {
  localStorage.setItem(TIP_SEEN_PREFIX + view, "1");
}

export interface ViewState {
  view: ViewId;
  focus: boolean;
  panel: PanelId | null;
  printing: boolean;
  printEntityId: string | null;
  renameId: string | null;
  guideStep: number | null;
  guideMode: GuideMode | null;
}

export interface ViewActions {
  setView(view: ViewId): void;
  toggleFocus(): void;
  setPanel(panel: PanelId | null): void;
  setPrinting(printing: boolean): void;
  setPrintEntityId(id: string | null): void;
  setRenameId(id: string | null): void;
  startGuide(): void;
  setGuideStep(step: number): void;
  endGuide(): void;
  offerGuide(): void;
}

export type ViewStore = ViewState & ViewActions;

/** Every run starts here: manuscript view, out of focus mode, nothing running. */
export const initialViewState: Readonly<ViewState> = {
  view: "manuscript",
  focus: false,
  panel: null,
  printing: false,
  printEntityId: null,
  renameId: null,
  guideStep: null,
  guideMode: null,
};

export const useViewStore = create<ViewStore>()((set, get) => ({
  ...initialViewState,

  setView(view) {
    // The side panel belongs to the manuscript view.
    set((s) => ({ view, panel: view === "manuscript" ? s.panel : null }));
    // Tips come only after the tour, and never over a running tour or tip.
    if (get().guideStep !== null || !isTourSeen()) return;
    if (!TIP_VIEWS.includes(view) || isTipSeen(view)) return;
    markTipSeen(view);
    set({ guideMode: view, guideStep: 0 });
  },

  toggleFocus() {
    set((s) => ({ focus: !s.focus, panel: null, view: "manuscript" }));
  },

  setPanel(panel) {
    set({ panel });
  },

  setPrinting(printing) {
    set({ printing });
  },

  setPrintEntityId(printEntityId) {
    set({ printEntityId });
  },

  setRenameId(renameId) {
    set({ renameId });
  },

  startGuide() {
    set({ guideMode: "full", guideStep: 0, focus: false, panel: null });
  },

  setGuideStep(guideStep) {
    set({ guideStep });
  },

  endGuide() {
    const mode = get().guideMode;
    // Close first: the tour's veil takes every click, so a storage that refuses
    // the marks must not keep it open. The failure still reaches the caller.
    set({ guideStep: null, guideMode: null });
    if (mode === "onboarding" || mode === "full") markTourSeen();
    // After the whole tour, no view shows its tip again.
    if (mode === "full") for (const view of TIP_VIEWS) markTipSeen(view);
  },

  offerGuide() {
    // Never restart over a running tour or tip.
    if (get().guideStep !== null) return;
    if (isTourSeen()) return;
    set({ guideMode: "onboarding", guideStep: 0 });
  },
}));
