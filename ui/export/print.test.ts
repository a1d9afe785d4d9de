import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useViewStore } from "../data/stores/viewStore";
import { PAGE_RULE_ID, PRINT_LAYOUT_MS, applyPageFormat, printEntitySheet, printManuscript } from "./print";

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
});
