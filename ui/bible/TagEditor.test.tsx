import { afterEach, describe, expect, it, vi } from "vitest";
import { act, blur, key, render, typeInto, type Rendered } from "../widgets/testing/testRender";
import { TagEditor } from "./TagEditor";

let shown: Rendered | null = null;
afterEach(() => {
  shown?.unmount();
  shown = null;
});

function editor(tags: string[], known: string[] = [], onChange: (tags: string[]) => unknown = () => undefined) {
  shown = render(<TagEditor tags={tags} known={known} onChange={onChange} />);
  const input = shown.container.querySelector("input")!;
  return { input, container: shown.container };
}

describe("the tag editor", () => {
  it.each([
    ["Enter", " Héros ", ["marin", "héros"]],
    [",", "EXIL", ["marin", "exil"]],
    ["Enter", "   ", null],
    ["Enter", "Marin", null],
  ])("on %j adds %j lower-cased and trimmed, unless empty or present", (k, typed, expected) => {
    const onChange = vi.fn();
    const { input } = editor(["marin"], [], onChange);
    typeInto(input, typed);
    key(input, k);
    expect(onChange.mock.calls).toEqual(expected === null ? [] : [[expected]]);
    expect(input.value).toBe("");
  });

  it("adds on leaving the input, empties on Escape, and drops the last tag on Backspace in an empty input", () => {
    const onChange = vi.fn();
    const { input } = editor(["marin", "mousse"], [], onChange);
    act(() => input.focus());
    typeInto(input, "exil");
    blur(input);
    typeInto(input, "brouillon");
    key(input, "Escape");
    expect(input.value).toBe("");
    key(input, "Backspace");
    // The list shown has not caught up with "exil" yet: Backspace drops the tag just added.
    expect(onChange.mock.calls).toEqual([[["marin", "mousse", "exil"]], [["marin", "mousse"]]]);
  });

  it("builds a second tag on the first while the first is not stored yet", async () => {
    const stored: string[][] = [];
    let land: () => void = () => {};
    const onChange = (tags: string[]) => {
      stored.push(tags);
      return new Promise<void>((resolve) => (land = resolve));
    };
    const { input } = editor([], [], onChange);
    typeInto(input, "exil");
    key(input, "Enter");
    typeInto(input, "marin");
    key(input, "Enter");
    await act(async () => land());
    expect(stored).toEqual([["exil"], ["exil", "marin"]]);
  });

  it("suggests the known tags the entry lacks, and removes a chip with its ✕", () => {
    const onChange = vi.fn();
    const { container } = editor(["marin"], ["exil", "marin", "été"], onChange);
    const options = [...container.querySelectorAll("datalist#ardel-tags option")].map((o) => o.getAttribute("value"));
    expect(options).toEqual(["exil", "été"]);
    expect(container.querySelector("input")!.getAttribute("list")).toBe("ardel-tags");
    act(() => container.querySelector<HTMLButtonElement>('button[title="Retirer"]')!.click());
    expect(onChange.mock.calls).toEqual([[[]]]);
  });
});
