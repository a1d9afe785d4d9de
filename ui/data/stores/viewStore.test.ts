import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  initialViewState,
  isTipSeen,
  isTourSeen,
  TIP_VIEWS,
  useViewStore,
  type ViewId,
} from "./viewStore";

const store = () => useViewStore.getState();

beforeEach(() => {
  localStorage.clear();
  useViewStore.setState(useViewStore.getInitialState(), true);
});

afterEach(() => {
  vi.restoreAllMocks();
});

/** Runs the onboarding tour to its end, as the tour screen does. */
function finishOnboarding() {
  store().offerGuide();
  store().endGuide();
}

describe("ViewStore", () => {
  it("starts in the manuscript view, out of focus, with nothing running", () => {
    expect(initialViewState).toEqual({
      view: "manuscript",
      focus: false,
      panel: null,
      printing: false,
      printEntityId: null,
      renameId: null,
      guideStep: null,
      guideMode: null,
    });
  });

  it("offers the tour at first use, and no tip shows during it", () => {
    store().offerGuide();
    expect(store()).toMatchObject({ guideMode: "onboarding", guideStep: 0 });
    store().setGuideStep(2);
    store().setView("universe");
    expect(store()).toMatchObject({ view: "universe", guideMode: "onboarding", guideStep: 2 });
    expect(isTipSeen("universe")).toBe(false);
    store().endGuide();
    expect(store()).toMatchObject({ guideMode: null, guideStep: null });
    expect(localStorage.getItem("ardel:guide-vu")).toBe("1");
    expect(isTourSeen()).toBe(true);
  });

  it("offers no tour once it was seen, and never restarts a running one", () => {
    store().startGuide();
    store().setGuideStep(3);
    store().offerGuide();
    expect(store()).toMatchObject({ guideMode: "full", guideStep: 3 });
    store().endGuide();
    store().offerGuide();
    expect(store()).toMatchObject({ guideMode: null, guideStep: null });
  });

  it("shows no tip before the tour was seen", () => {
    store().setView("timeline");
    expect(store()).toMatchObject({ view: "timeline", guideMode: null, guideStep: null });
    expect(isTipSeen("timeline")).toBe(false);
  });

  it.each(TIP_VIEWS)("shows the tip of %s once after the tour", (view) => {
    finishOnboarding();
    store().setView(view);
    expect(store()).toMatchObject({ view, guideMode: view, guideStep: 0 });
    expect(localStorage.getItem(`ardel:astuce-vue:${view}`)).toBe("1");
    store().endGuide();
    store().setView("manuscript");
    store().setView(view);
    expect(store()).toMatchObject({ view, guideMode: null, guideStep: null });
  });

  it.each(["manuscript", "notes"] as ViewId[])("has no tip for %s", (view) => {
    finishOnboarding();
    store().setView("universe");
    store().endGuide();
    store().setView(view);
    expect(store()).toMatchObject({ view, guideMode: null, guideStep: null });
    expect(localStorage.getItem(`ardel:astuce-vue:${view}`)).toBeNull();
  });

  it("marks the tour and all five tips after the full tour, so no view shows a tip", () => {
    store().startGuide();
    store().endGuide();
    expect(isTourSeen()).toBe(true);
    for (const view of ["universe", "timeline", "progress", "audit", "assistant"] as ViewId[]) {
      expect(localStorage.getItem(`ardel:astuce-vue:${view}`)).toBe("1");
      store().setView(view);
      expect(store().guideMode).toBeNull();
    }
  });

  it("ending a tip marks nothing more", () => {
    finishOnboarding();
    store().setView("audit");
    store().endGuide();
    expect(TIP_VIEWS.filter((v) => isTipSeen(v))).toEqual(["audit"]);
  });

  it("keeps the panel only in the manuscript view", () => {
    store().setPanel("snapshots");
    store().setView("manuscript");
    expect(store().panel).toBe("snapshots");
    store().setView("timeline");
    expect(store().panel).toBeNull();
    store().setView("manuscript");
    expect(store().panel).toBeNull();
  });

  it("toggleFocus enters focus mode in the manuscript view and closes the panel", () => {
    store().setPanel("discussion");
    store().setView("timeline");
    store().setPanel("suggestion");
    store().toggleFocus();
    expect(store()).toMatchObject({ focus: true, view: "manuscript", panel: null });
    store().toggleFocus();
    expect(store()).toMatchObject({ focus: false, view: "manuscript", panel: null });
  });

  it("startGuide runs the full tour out of focus mode with the panel closed", () => {
    store().toggleFocus();
    store().setPanel("snapshots");
    store().startGuide();
    expect(store()).toMatchObject({ guideMode: "full", guideStep: 0, focus: false, panel: null });
  });

  it("setters set their one member", () => {
    store().setPrinting(true);
    store().setPrintEntityId("e1");
    store().setRenameId("n1");
    store().setGuideStep(4);
    expect(store()).toMatchObject({
      printing: true,
      printEntityId: "e1",
      renameId: "n1",
      guideStep: 4,
      view: "manuscript",
    });
  });

  it("keeps the view change when storage fails, and reports the failure", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("stockage indisponible");
    });
    expect(() => store().setView("universe")).toThrow("stockage indisponible");
    expect(store().view).toBe("universe");
  });

  // The tour's veil takes every click: a guide that cannot end would lock the window.
  it.each([
    ["full", () => store().startGuide()],
    ["onboarding", () => store().offerGuide()],
  ] as const)("ends the %s tour even when storage refuses the marks, and reports the failure", (_mode, start) => {
    start();
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
    });
    expect(() => store().endGuide()).toThrow(/quota/i);
    expect(store()).toMatchObject({ guideMode: null, guideStep: null });
  });
});
