import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useViewStore } from "../data/stores/viewStore";
import {
  PAGE_RULE_ID,
  PRINT_LAYOUT_MS,
  applyPageFormat,
  printEntitySheet,
  printManuscript,
  printRunning,
} from "./print";

const rules = () => document.querySelectorAll(`style#${PAGE_RULE_ID}`);

describe("applyPageFormat", () => {
  it("marks the root and sets one page rule, reused from one format to the next", () => {
    applyPageFormat("poche");
    expect(document.documentElement.getAttribute("data-page-format")).toBe("poche");
    expect(rules()).toHaveLength(1);
    expect(rules()[0]!.textContent).toBe("@page { size: 11cm 18cm; margin: 14mm 12mm; }");
    expect(rules()[0]!.parentElement).toBe(document.head);
    applyPageFormat("roman");
    expect(rules()[0]!.textContent).toBe("@page { size: 14cm 21.6cm; margin: 18mm 15mm; }");
    applyPageFormat("a4");
    expect(document.documentElement.getAttribute("data-page-format")).toBe("a4");
    expect(rules()).toHaveLength(1);
    expect(rules()[0]!.textContent).toBe("@page { size: 21cm 29.7cm; margin: 25mm 20mm; }");
  });
});

describe("the print sequence", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    useViewStore.setState({ printing: false, printEntityId: null });
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it("shows the manuscript's sheet, opens the dialog once it is laid out, and takes the sheet away after", async () => {
    const seen: Array<[boolean, string | null]> = [];
    const print = vi.spyOn(window, "print").mockImplementation(() => {
      seen.push([useViewStore.getState().printing, document.documentElement.getAttribute("data-page-format")]);
    });
    const done = printManuscript("roman");
    expect(useViewStore.getState().printing).toBe(true);
    await vi.advanceTimersByTimeAsync(PRINT_LAYOUT_MS - 1);
    expect(print).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(seen).toEqual([[true, "roman"]]);
    expect(useViewStore.getState().printing).toBe(false);
    expect(rules()[0]!.textContent).toBe("@page { size: 14cm 21.6cm; margin: 18mm 15mm; }");
  });

  it("takes the sheet away when printing fails, and passes the failure on", async () => {
    vi.spyOn(window, "print").mockImplementation(() => {
      throw new Error("pas d'imprimante");
    });
    const done = printManuscript("a4");
    const failure = expect(done).rejects.toThrow("pas d'imprimante");
    await vi.advanceTimersByTimeAsync(PRINT_LAYOUT_MS);
    await failure;
    expect(useViewStore.getState().printing).toBe(false);
  });

  it("prints an entry's sheet on A4, then forgets the entry", async () => {
    applyPageFormat("poche");
    const seen: Array<[string | null, boolean, string | null]> = [];
    vi.spyOn(window, "print").mockImplementation(() => {
      const s = useViewStore.getState();
      seen.push([s.printEntityId, s.printing, document.documentElement.getAttribute("data-page-format")]);
    });
    const done = printEntitySheet("e1");
    await vi.advanceTimersByTimeAsync(PRINT_LAYOUT_MS);
    await done;
    expect(seen).toEqual([["e1", false, "a4"]]);
    expect(useViewStore.getState().printEntityId).toBeNull();
  });

  // What shows while the first print runs: the manuscript's sheet, the entry's, and the paper.
  const shown = () => {
    const s = useViewStore.getState();
    return [s.printing, s.printEntityId, document.documentElement.getAttribute("data-page-format")];
  };

  it.each([
    ["the manuscript twice", () => printManuscript("a4"), () => printManuscript("poche"), [true, null, "a4"]],
    ["an entry twice", () => printEntitySheet("e1"), () => printEntitySheet("e2"), [false, "e1", "a4"]],
    ["the manuscript, then an entry", () => printManuscript("roman"), () => printEntitySheet("e1"), [true, null, "roman"]],
    ["an entry, then the manuscript", () => printEntitySheet("e1"), () => printManuscript("poche"), [false, "e1", "a4"]],
  ] as const)("ignores a print asked for while one runs: %s", async (_, first, second, during) => {
    // The desktop application's print() answers once the print has run.
    const ends: Array<() => void> = [];
    const print = vi.spyOn(window, "print").mockImplementation(
      () => new Promise<void>((resolve) => ends.push(resolve)) as unknown as undefined,
    );
    const running = first();
    await vi.advanceTimersByTimeAsync(PRINT_LAYOUT_MS);
    expect(print).toHaveBeenCalledTimes(1);
    expect(printRunning()).toBe(true);

    // Asked for 120 ms after the first: it ends at once, and leaves the first's sheet and paper alone.
    await vi.advanceTimersByTimeAsync(120 - PRINT_LAYOUT_MS);
    let settled = false;
    void second().then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(PRINT_LAYOUT_MS * 2);
    expect(settled).toBe(true);
    expect(print).toHaveBeenCalledTimes(1);
    expect(shown()).toEqual(during);

    ends[0]!();
    await running;
    expect(printRunning()).toBe(false);
    expect(shown().slice(0, 2)).toEqual([false, null]);

    // Once the first has ended, the next one prints.
    const next = second();
    await vi.advanceTimersByTimeAsync(PRINT_LAYOUT_MS);
    expect(print).toHaveBeenCalledTimes(2);
    ends[1]!();
    await next;
    expect(printRunning()).toBe(false);
  });
});
