import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Node } from "../../data/records";
import { useManuscriptStore } from "../../data/stores/manuscriptStore";
import { useViewStore } from "../../data/stores/viewStore";
import { FocusOverlay } from "./FocusOverlay";
import { WORK_MS } from "./timer";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const node = (id: string, wordCount: number) => ({ id, wordCount }) as Node;

let host: HTMLDivElement;
let root: Root;

const text = () => host.textContent ?? "";
const timeButton = () => host.querySelector<HTMLButtonElement>("button")!;
const words = () => host.querySelector("[data-testid=focus-words]")!.textContent;

beforeEach(() => {
  vi.useFakeTimers();
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  useViewStore.setState({ ...useViewStore.getInitialState(), focus: true }, true);
  useManuscriptStore.setState({ ...useManuscriptStore.getInitialState(), nodes: [node("a", 100), node("b", 50)] }, true);
  act(() => root.render(<FocusOverlay />));
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
  vi.useRealTimers();
});

describe("focus overlay", () => {
  it("starts at 25:00 in the writing phase with +0 words, and stands still until started", () => {
    expect(timeButton().textContent).toBe("25:00");
    expect(timeButton().title).toBe("Démarrer");
    expect(text()).toContain("écriture");
    expect(words()).toBe("+0 mots");
    act(() => vi.advanceTimersByTime(60_000));
    expect(timeButton().textContent).toBe("25:00");
  });

  it("counts down once started, pauses, and resets", () => {
    act(() => timeButton().click());
    expect(timeButton().title).toBe("Suspendre");
    act(() => vi.advanceTimersByTime(61_000));
    expect(timeButton().textContent).toBe("23:59");
    act(() => timeButton().click());
    act(() => vi.advanceTimersByTime(120_000));
    expect(timeButton().textContent).toBe("23:59");
    const reset = [...host.querySelectorAll("button")].find((b) => b.textContent === "réinitialiser")!;
    act(() => reset.click());
    expect(timeButton().textContent).toBe("25:00");
    expect(timeButton().title).toBe("Démarrer");
  });

  it("ends the writing phase on a 5:00 break that waits to be started", () => {
    act(() => timeButton().click());
    act(() => vi.advanceTimersByTime(WORK_MS + 500));
    expect(timeButton().textContent).toBe("5:00");
    expect(text()).toContain("pause");
    act(() => vi.advanceTimersByTime(60_000));
    expect(timeButton().textContent).toBe("5:00");
  });

  it("follows the saved word counts from entry, below zero with a minus sign", () => {
    act(() => useManuscriptStore.setState({ nodes: [node("a", 1312), node("b", 50)] }));
    expect(words()).toBe("+1\u202F212 mots");
    act(() => useManuscriptStore.setState({ nodes: [node("a", 90), node("b", 50)] }));
    expect(words()).toBe("-10 mots");
  });

  it("leaves focus mode on Escape from anywhere and from its button", () => {
    const field = document.createElement("div");
    field.contentEditable = "true";
    document.body.appendChild(field);
    act(() => field.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
    expect(useViewStore.getState().focus).toBe(false);
    field.remove();
    act(() => useViewStore.setState({ focus: true }));
    const quit = [...host.querySelectorAll("button")].find((b) => b.textContent === "quitter le focus")!;
    expect(quit.title).toBe("Échap");
    act(() => quit.click());
    expect(useViewStore.getState().focus).toBe(false);
  });
});
