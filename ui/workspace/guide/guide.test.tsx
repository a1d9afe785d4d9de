import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { GUIDE_V2_KEY, initialViewState, isTipSeen, isTourSeen, TIP_VIEWS, useViewStore } from "../../data/stores/viewStore";
import { act, key, render, type Rendered } from "../../widgets/testing/testRender";
import { GuideOverlay } from "./GuideOverlay";
import { migrateGuideMarks } from "./guideMigration";
import { GUIDE_STEPS, ONBOARDING_CLOSING, stepsForMode } from "./guideSteps";
import { holeAround, placeGuideCard } from "./placeGuideCard";

beforeEach(() => {
  localStorage.clear();
  useViewStore.setState({ ...initialViewState });
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe("stepsForMode", () => {
  const numbers = (steps: ReturnType<typeof stepsForMode>) => steps.map((s) => GUIDE_STEPS.findIndex((g) => g.title === s.title) + 1);

  it.each([
    ["full", [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13]],
    ["onboarding", [1, 2, 3, 4, 13]],
    ["universe", [5, 6]],
    ["timeline", [7]],
    ["assistant", [8]],
    ["audit", [10]],
    ["progress", [11]],
    ["notes", []],
    ["manuscript", [1, 2, 3, 4, 9, 12, 13]],
  ] as const)("%s shows steps %j", (mode, expected) => {
    expect(numbers(stepsForMode(mode))).toEqual(expected);
  });

  it("null shows nothing", () => {
    expect(stepsForMode(null)).toEqual([]);
  });

  it("the first-use tour ends its last card with the closing sentence, leaving the tour's own text alone", () => {
    const steps = stepsForMode("onboarding");
    expect(steps.at(-1)!.text).toBe(GUIDE_STEPS[12]!.text + ONBOARDING_CLOSING);
    expect(steps.at(-1)!.text).toMatch(/sombre », pour les séances tardives\. Les autres sections — univers/);
    expect(GUIDE_STEPS[12]!.text.endsWith("séances tardives.")).toBe(true);
  });
});

describe("the hole", () => {
  const win = { width: 1000, height: 800 };
  it.each([
    ["padded by 8", { top: 100, left: 200, right: 300, bottom: 150 }, { top: 92, left: 192, width: 116, height: 66 }],
    ["kept 8 px from the edges", { top: 0, left: 0, right: 1000, bottom: 800 }, { top: 8, left: 8, width: 984, height: 784 }],
    ["none off screen", { top: 100, left: -500, right: -100, bottom: 200 }, null],
    ["none below the window", { top: 900, left: 10, right: 100, bottom: 950 }, null],
    ["none for an element of no size at the corner", { top: 0, left: 0, right: 0, bottom: 0 }, null],
  ])("%s", (_, box, hole) => {
    expect(holeAround(box, win)).toEqual(hole);
  });

  it("none without an element", () => {
    expect(holeAround(null, win)).toBeNull();
  });
});

describe("placeGuideCard", () => {
  const win = { width: 1000, height: 800 };
  const card = { width: 300, height: 200 };
  it.each([
    ["centred without a hole", null, card, { left: 350, top: 300 }],
    ["centred while the card's height is unknown", { top: 10, left: 10, width: 50, height: 50 }, null, { left: 500, top: 400 }],
    ["below, centred on the hole", { top: 100, left: 400, width: 200, height: 50 }, card, { left: 350, top: 166 }],
    ["below, kept off the left edge", { top: 100, left: 0, width: 40, height: 50 }, card, { left: 8, top: 166 }],
    ["below, kept off the right edge", { top: 100, left: 950, width: 40, height: 50 }, card, { left: 692, top: 166 }],
    ["below when it just fits", { top: 100, left: 400, width: 200, height: 476 }, card, { left: 350, top: 592 }],
    ["above a hole near the bottom", { top: 700, left: 400, width: 200, height: 92 }, card, { left: 350, top: 484 }],
    ["right of a hole as tall as the window", { top: 8, left: 8, width: 300, height: 784 }, card, { left: 324, top: 300 }],
    ["left of a tall hole without room on its right", { top: 8, left: 600, width: 300, height: 784 }, card, { left: 284, top: 300 }],
    ["left, kept inside, when there is no room on either side", { top: 8, left: 200, width: 700, height: 784 }, card, { left: 8, top: 300 }],
    ["beside, level with the hole's middle", { top: 8, left: 8, width: 300, height: 700 }, card, { left: 324, top: 258 }],
  ])("%s", (_, hole, size, position) => {
    expect(placeGuideCard(hole, size, win)).toEqual(position);
  });

  it("beside a hole in a low window, its top kept 8 px inside", () => {
    expect(placeGuideCard({ top: 8, left: 8, width: 100, height: 100 }, card, { width: 1000, height: 300 })).toEqual({ left: 124, top: 8 });
  });
});

describe("the one-time migration", () => {
  it("marks every tip seen for a writer who saw the tour before, then sets its own key", () => {
    localStorage.setItem("ardel:guide-vu", "1");
    migrateGuideMarks();
    expect(TIP_VIEWS.map(isTipSeen)).toEqual([true, true, true, true, true]);
    expect(localStorage.getItem(GUIDE_V2_KEY)).toBe("1");
  });

  it("marks no tip on a fresh profile, nor once it has run", () => {
    migrateGuideMarks();
    expect(localStorage.getItem(GUIDE_V2_KEY)).toBe("1");
    localStorage.setItem("ardel:guide-vu", "1");
    migrateGuideMarks();
    expect(TIP_VIEWS.some(isTipSeen)).toBe(false);
  });

  it("ignores a storage that refuses", () => {
    localStorage.setItem("ardel:guide-vu", "1");
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
    });
    expect(() => migrateGuideMarks()).not.toThrow();
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new DOMException("The operation is insecure.", "SecurityError");
    });
    expect(() => migrateGuideMarks()).not.toThrow();
  });
});

describe("GuideOverlay", () => {
  let shown: Rendered | null = null;
  afterEach(() => {
    shown?.unmount();
    shown = null;
  });

  const texts = () => [...document.querySelectorAll("[role=dialog] button")].map((b) => b.textContent);
  const counter = () => document.querySelector("[role=dialog] span")?.textContent;
  const click = (label: string) =>
    act(() => [...document.querySelectorAll<HTMLButtonElement>("[role=dialog] button")].find((b) => b.textContent === label)!.click());

  it("walks the first tour with the keys and marks it seen at the end", () => {
    useViewStore.getState().offerGuide();
    shown = render(<GuideOverlay />);
    expect(document.querySelector("h2")?.textContent).toBe("Votre texte reste chez vous");
    expect(counter()).toBe("1 / 5");
    expect(texts()).toEqual(["fermer", "suivant"]);
    key(document.body, "ArrowLeft");
    expect(useViewStore.getState().guideStep).toBe(0);
    for (let i = 0; i < 4; i++) key(document.body, "ArrowRight");
    expect(counter()).toBe("5 / 5");
    expect(texts()).toEqual(["fermer", "précédent", "commencer à écrire"]);
    key(document.body, "ArrowLeft");
    expect(counter()).toBe("4 / 5");
    key(document.body, "ArrowRight");
    key(document.body, "ArrowRight");
    expect(useViewStore.getState()).toMatchObject({ guideMode: null, guideStep: null });
    expect(isTourSeen()).toBe(true);
    expect(document.querySelector(".guide-veil")).toBeNull();
  });

  it("shows a view's tip on its view, without a counter when it has one step, ending with « compris »", () => {
    useViewStore.setState({ guideMode: "timeline", guideStep: 0 });
    shown = render(<GuideOverlay />);
    expect(useViewStore.getState().view).toBe("timeline");
    expect(counter()).toBe("");
    expect(texts()).toEqual(["fermer", "compris"]);
    click("compris");
    expect(useViewStore.getState().guideStep).toBeNull();
  });

  it("without its target on screen, veils the whole window; closing with Escape", () => {
    useViewStore.getState().startGuide();
    shown = render(<GuideOverlay />);
    expect(document.querySelectorAll(".guide-veil")).toHaveLength(1);
    click("suivant");
    expect(counter()).toBe("2 / 13");
    key(document.body, "Escape");
    expect(useViewStore.getState().guideStep).toBeNull();
  });

  it("cuts a hole around a target on screen", () => {
    const target = document.createElement("div");
    target.dataset.tour = "wordmark";
    target.getBoundingClientRect = () => DOMRect.fromRect({ x: 20, y: 30, width: 100, height: 40 });
    document.body.append(target);
    useViewStore.getState().offerGuide();
    shown = render(<GuideOverlay />);
    expect(document.querySelectorAll(".guide-veil")).toHaveLength(4);
    const frame = document.querySelector<HTMLElement>("[data-testid=guide-hole]")!;
    expect([frame.style.top, frame.style.left, frame.style.width, frame.style.height]).toEqual(["22px", "12px", "116px", "56px"]);
    target.remove();
  });

  it("draws nothing in focus mode, and its keys do nothing there", () => {
    useViewStore.getState().offerGuide();
    useViewStore.setState({ focus: true });
    shown = render(<GuideOverlay />);
    expect(document.querySelector("[role=dialog], .guide-veil")).toBeNull();
    key(document.body, "ArrowRight");
    expect(useViewStore.getState().guideStep).toBe(0);
  });
});
