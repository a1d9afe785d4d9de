import { afterEach, describe, expect, it } from "vitest";
import type { Editor } from "@tiptap/core";
import { firstBlockText, insertPlain, makeEditor } from "../testing/testKit";

let editor: Editor;
afterEach(() => editor?.destroy());

// A dead key writes its character through a composition: the text is already in the
// document when the composition ends.
async function compose(text: string) {
  insertPlain(editor, text);
  editor.view.dom.dispatchEvent(new CompositionEvent("compositionend", { data: text, bubbles: true }));
  await new Promise((resolve) => setTimeout(resolve, 0));
}

describe("a character written by a composition (a dead key)", () => {
  it.each([
    ["an apostrophe", "l", "'", "l\u2019"],
    ["an opening quote", "dit ", '"', "dit «\u202F"],
    ["a closing quote", "oui", '"', "oui\u202F»"],
    ["a third full stop", "Et..", ".", "Et\u2026"],
    ["a composition of two characters, left alone", "dit ", '""', 'dit ""'],
  ])("%s", async (_name, before, composed, expected) => {
    editor = makeEditor();
    insertPlain(editor, before);
    await compose(composed);
    expect(firstBlockText(editor)).toBe(expected);
  });

  it("is in place before the next key, which the browser may run ahead of any timer", async () => {
    editor = makeEditor();
    insertPlain(editor, "dit ");
    insertPlain(editor, '"');
    editor.view.dom.dispatchEvent(new CompositionEvent("compositionend", { data: '"', bubbles: true }));
    // Only the microtasks of the compositionend run before the next key.
    for (let i = 0; i < 3; i++) await Promise.resolve();
    insertPlain(editor, "o");
    expect(firstBlockText(editor)).toBe("dit «\u202Fo");
  });

  it("stays as written inside a code block", async () => {
    editor = makeEditor("<pre><code></code></pre>");
    editor.commands.setTextSelection(1);
    await compose("'");
    expect(firstBlockText(editor)).toBe("'");
  });
});
