import { afterEach, describe, expect, it } from "vitest";
import type { Editor } from "@tiptap/core";
import { getCurrentEditor, setCurrentEditor, subscribeCurrentEditor } from "./currentEditor";

const a = { name: "a" } as unknown as Editor;
const b = { name: "b" } as unknown as Editor;

describe("live-editor holder", () => {
  afterEach(() => setCurrentEditor(null));

  it("tells every listener once per change, in subscription order, and never for the same value", () => {
    const calls: string[] = [];
    const off1 = subscribeCurrentEditor(() => calls.push(`1:${getCurrentEditor() === a ? "a" : getCurrentEditor() === b ? "b" : "null"}`));
    const off2 = subscribeCurrentEditor(() => calls.push("2"));
    setCurrentEditor(a);
    setCurrentEditor(a);
    setCurrentEditor(b);
    setCurrentEditor(null);
    setCurrentEditor(null);
    expect(calls).toEqual(["1:a", "2", "1:b", "2", "1:null", "2"]);
    off1();
    off2();
  });

  it("stops telling a listener once it is removed", () => {
    let count = 0;
    const off = subscribeCurrentEditor(() => count++);
    setCurrentEditor(a);
    off();
    setCurrentEditor(b);
    expect(count).toBe(1);
    expect(getCurrentEditor()).toBe(b);
  });

  it("lets a listener remove itself while being told without skipping the others", () => {
    const calls: number[] = [];
    const off1 = subscribeCurrentEditor(() => {
      calls.push(1);
      off1();
    });
    const off2 = subscribeCurrentEditor(() => calls.push(2));
    setCurrentEditor(a);
    setCurrentEditor(b);
    expect(calls).toEqual([1, 2, 2]);
    off2();
  });
});
