import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useState } from "react";
import { act, blur, key, render, typeInto } from "./testing/testRender";
import { CommitField } from "./CommitField";
import { DEBOUNCE_MS, DebouncedField } from "./DebouncedField";
import { fieldWritesInFlight, flushFieldWrites } from "./fieldWrites";
import { detectPlatform, shortcutLabelFor } from "./platform";
import { usePopoverDismiss } from "./usePopoverDismiss";

describe("DebouncedField", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("hands the text on 500 ms after the last key, once", () => {
    const onChange = vi.fn();
    const r = render(<DebouncedField value="" onChange={onChange} />);
    const field = r.container.querySelector("input")!;
    typeInto(field, "Ma");
    act(() => vi.advanceTimersByTime(DEBOUNCE_MS - 1));
    typeInto(field, "Mar");
    act(() => vi.advanceTimersByTime(DEBOUNCE_MS - 1));
    expect(onChange).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    expect(onChange.mock.calls).toEqual([["Mar"]]);
    blur(field);
    expect(onChange).toHaveBeenCalledTimes(1);
    r.unmount();
  });

  it("hands the text on at once when the field loses the focus, and only once", () => {
    const onChange = vi.fn();
    const r = render(<DebouncedField value="" onChange={onChange} />);
    const field = r.container.querySelector("input")!;
    act(() => field.focus());
    typeInto(field, "Marc");
    blur(field);
    expect(onChange.mock.calls).toEqual([["Marc"]]);
    act(() => vi.advanceTimersByTime(DEBOUNCE_MS * 2));
    expect(onChange).toHaveBeenCalledTimes(1);
    r.unmount();
  });

  it("keeps the typed text over a value changed from outside while typing, and follows it otherwise", () => {
    const r = render(<DebouncedField value="Jean" onChange={() => {}} />);
    const field = r.container.querySelector("input")!;
    typeInto(field, "Jeanne");
    r.rerender(<DebouncedField value="Autre" onChange={() => {}} />);
    expect(field.value).toBe("Jeanne");
    act(() => vi.advanceTimersByTime(DEBOUNCE_MS));
    r.rerender(<DebouncedField value="Enfin" onChange={() => {}} />);
    expect(field.value).toBe("Enfin");
    r.unmount();
  });

  it("going away with a change pending hands it on to the record it was typed for", () => {
    const saved: Array<[string, string]> = [];
    const sheet = (id: string) => (
      <DebouncedField key={id} value="" onChange={(v) => saved.push([id, v])} />
    );
    const r = render(sheet("anne"));
    typeInto(r.container.querySelector("input")!, "rousse");
    // The sheet switches to another entry before the pause ends.
    r.rerender(sheet("bruno"));
    expect(saved).toEqual([["anne", "rousse"]]);
    act(() => vi.advanceTimersByTime(DEBOUNCE_MS * 2));
    typeInto(r.container.querySelector("input")!, "brun");
    r.unmount();
    expect(saved).toEqual([
      ["anne", "rousse"],
      ["bruno", "brun"],
    ]);
  });

  /** A store's answer that the test gives when it chooses. */
  function deferred() {
    let answer!: () => void;
    const promise = new Promise<void>((resolve) => (answer = resolve));
    return { promise, answer };
  }

  /** Whether `promise` has settled once the pending promise callbacks have run. */
  async function settled(promise: Promise<unknown>): Promise<boolean> {
    let done = false;
    void promise.then(() => (done = true));
    for (let i = 0; i < 10; i++) await Promise.resolve();
    return done;
  }

  it.each([
    ["a one-line field", false],
    ["a multiline field", true],
  ])("%s: the close flush hands the waiting text on at once, once, and waits for its store", async (_, multiline) => {
    const store = deferred();
    const onChange = vi.fn(() => store.promise);
    const r = render(<DebouncedField value="" onChange={onChange} multiline={multiline} />);
    typeInto(r.container.querySelector(multiline ? "textarea" : "input")!, "Trente-deux ans");
    act(() => vi.advanceTimersByTime(DEBOUNCE_MS - 100));
    const closing = flushFieldWrites();
    expect(onChange.mock.calls).toEqual([["Trente-deux ans"]]);
    expect(await settled(closing)).toBe(false);
    store.answer();
    expect(await settled(closing)).toBe(true);
    // The pause's end hands nothing on a second time.
    act(() => vi.advanceTimersByTime(DEBOUNCE_MS * 2));
    expect(onChange).toHaveBeenCalledTimes(1);
    expect(fieldWritesInFlight()).toBe(0);
    r.unmount();
    expect(onChange).toHaveBeenCalledTimes(1);
  });

  it("a text handed on as the field goes away is still waited for by the close flush", async () => {
    const store = deferred();
    const onChange = vi.fn(() => store.promise);
    const r = render(<DebouncedField value="" onChange={onChange} />);
    typeInto(r.container.querySelector("input")!, "Lyon");
    r.unmount();
    expect(onChange.mock.calls).toEqual([["Lyon"]]);
    const closing = flushFieldWrites();
    expect(await settled(closing)).toBe(false);
    store.answer();
    expect(await settled(closing)).toBe(true);
    expect(onChange).toHaveBeenCalledTimes(1);
  });

  it("a field with nothing typed gives the close flush nothing to hand on", async () => {
    const onChange = vi.fn();
    const r = render(<DebouncedField value="Marc" onChange={onChange} />);
    await flushFieldWrites();
    const field = r.container.querySelector("input")!;
    typeInto(field, "Marcel");
    blur(field);
    await flushFieldWrites();
    expect(onChange.mock.calls).toEqual([["Marcel"]]);
    r.unmount();
  });

  it("with autoSelect takes the focus and selects its text on the next frame", () => {
    const onAutoSelected = vi.fn();
    const r = render(<DebouncedField value="Personnage 3" onChange={() => {}} autoSelect onAutoSelected={onAutoSelected} />);
    const field = r.container.querySelector("input")!;
    act(() => vi.advanceTimersByTime(50));
    expect(document.activeElement).toBe(field);
    expect([field.selectionStart, field.selectionEnd]).toEqual([0, 12]);
    expect(onAutoSelected).toHaveBeenCalledTimes(1);
    r.unmount();
  });

  it.each([
    ["another field", "other"],
    ["the field itself", "self"],
  ] as const)("with autoSelect leaves the focus and the text alone when the writer is already in %s by the frame", (_, where) => {
    const onAutoSelected = vi.fn();
    const r = render(
      <>
        <DebouncedField value="Personnage 3" onChange={() => {}} autoSelect onAutoSelected={onAutoSelected} aria-label="Nom" />
        <textarea aria-label="Résumé" defaultValue="Une pêcheuse" />
      </>,
    );
    const name = r.container.querySelector("input")!;
    const typedIn = where === "self" ? name : r.container.querySelector("textarea")!;
    typedIn.focus();
    typedIn.setSelectionRange(3, 3);
    act(() => vi.advanceTimersByTime(50));
    expect(document.activeElement).toBe(typedIn);
    expect([typedIn.selectionStart, typedIn.selectionEnd]).toEqual([3, 3]);
    expect(onAutoSelected).toHaveBeenCalledTimes(1);
    r.unmount();
  });

  it("is a growing one-row text area when multiline, and draws its rule unless told not to", () => {
    const r = render(<DebouncedField value="a" onChange={() => {}} multiline rule={false} className="extra" />);
    const area = r.container.querySelector("textarea")!;
    expect(area.rows).toBe(1);
    expect(area.className).toContain("auto-grow");
    expect(area.className).toContain("extra");
    expect(area.className).not.toContain("border-b");
    r.unmount();
  });

  it("keeps its underline straight to the ends, even where the focus ring rounds corners", () => {
    const r = render(<DebouncedField value="a" onChange={() => {}} />);
    const classes = r.container.querySelector("input")!.className.split(" ");
    expect(classes).toEqual(expect.arrayContaining(["border-b", "rounded-none"]));
    r.unmount();
  });
});

describe("CommitField", () => {
  function setup() {
    const onCommit = vi.fn();
    const onCancel = vi.fn();
    const r = render(<CommitField initial="Chapitre 2" onCommit={onCommit} onCancel={onCancel} />);
    return { r, field: r.container.querySelector("input")!, onCommit, onCancel };
  }

  it("starts focused with its text selected", () => {
    const { r, field } = setup();
    expect(document.activeElement).toBe(field);
    expect([field.selectionStart, field.selectionEnd]).toEqual([0, 10]);
    r.unmount();
  });

  it("commits once on Enter, although Enter also takes the focus away", () => {
    const { r, field, onCommit, onCancel } = setup();
    typeInto(field, "L'orage");
    key(field, "Enter");
    blur(field);
    expect(onCommit.mock.calls).toEqual([["L'orage"]]);
    expect(onCancel).not.toHaveBeenCalled();
    r.unmount();
  });

  it("commits once on losing the focus", () => {
    const { r, field, onCommit } = setup();
    typeInto(field, "Ailleurs");
    blur(field);
    key(field, "Enter");
    expect(onCommit.mock.calls).toEqual([["Ailleurs"]]);
    r.unmount();
  });

  it("Escape cancels, and the blur that follows commits nothing", () => {
    const { r, field, onCommit, onCancel } = setup();
    typeInto(field, "Jamais");
    key(field, "Escape");
    blur(field);
    r.unmount();
    expect(onCancel).toHaveBeenCalledTimes(1);
    expect(onCommit).not.toHaveBeenCalled();
  });
});

describe("usePopoverDismiss", () => {
  function Popover({ onClose }: { onClose: () => void }) {
    const [open, setOpen] = useState(true);
    const ref = usePopoverDismiss(open, () => {
      setOpen(false);
      onClose();
    });
    return (
      <div>
        <button data-popover-toggle="" onClick={() => setOpen((o) => !o)}>
          <span>bascule</span>
        </button>
        <button id="outside">ailleurs</button>
        {open && (
          <div ref={ref} id="pop">
            <input />
          </div>
        )}
      </div>
    );
  }

  const down = (el: Element) => act(() => void el.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })));

  it("ignores presses inside and on the toggle, closes on a press outside", () => {
    const onClose = vi.fn();
    const r = render(<Popover onClose={onClose} />);
    down(r.container.querySelector("#pop input")!);
    down(r.container.querySelector("[data-popover-toggle] span")!);
    expect(onClose).not.toHaveBeenCalled();
    down(r.container.querySelector("#outside")!);
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(r.container.querySelector("#pop")).toBeNull();
    // Closed: no listener is left to call it again.
    down(r.container.querySelector("#outside")!);
    expect(onClose).toHaveBeenCalledTimes(1);
    r.unmount();
  });

  it("closes on Escape, which other window listeners still hear", () => {
    const onClose = vi.fn();
    const other = vi.fn();
    window.addEventListener("keydown", other);
    const r = render(<Popover onClose={onClose} />);
    key(r.container.querySelector("#pop input")!, "Escape");
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(other).toHaveBeenCalledTimes(1);
    window.removeEventListener("keydown", other);
    r.unmount();
  });
});

describe("platform", () => {
  it.each([
    [{ userAgentData: { platform: "macOS" }, platform: "Linux x86_64" }, "macos", "Cmd"],
    [{ platform: "MacIntel" }, "macos", "Cmd"],
    [{ platform: "Win32" }, "windows", "Ctrl"],
    [{ userAgentData: { platform: "" }, platform: "Linux x86_64" }, "other", "Ctrl"],
    [{}, "other", "Ctrl"],
  ])("%j is %s, shortcut %s", (nav, platform, label) => {
    expect(detectPlatform(nav)).toBe(platform);
    expect(shortcutLabelFor(detectPlatform(nav))).toBe(label);
  });
});
