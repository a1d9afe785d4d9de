import { afterEach, describe, expect, it } from "vitest";
import type { Editor } from "@tiptap/core";
import { caretAtEnd, docText, firstBlockText, insertPlain, makeEditor, typeText } from "../testing/testKit";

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

// The browser moves its caret (Ctrl+Home, a click) before the editor hears of it: the
// selection change is reported on a later task, and a busy page may hand over the next key
// first. The typed character then reaches the editor where the browser's caret is, while
// the editor's own selection is still where it was.
describe("a character typed where the browser's caret is, before the editor has read that caret", () => {
  it.each([
    ["an opening quote", "<p>Début.</p><p>Fin.</p>", 1, '"', "«\u202Fx" + "Début."],
    ["an apostrophe", "<p>lami.</p><p>Fin.</p>", 2, "'", "l\u2019xami."],
    ["a third full stop", "<p>Et.. voilà</p><p>Fin.</p>", 5, ".", "Et\u2026x voilà"],
  ])("%s leaves the caret after what it wrote, where the next key goes", (_name, html, at, typed, expected) => {
    editor = makeEditor(html);
    caretAtEnd(editor);
    const { view } = editor;
    const deflt = () => view.state.tr.insertText(typed, at, at);
    expect(view.someProp("handleTextInput", (f) => f(view, at, at, typed, deflt))).toBe(true);
    typeText(editor, "x");
    expect(firstBlockText(editor)).toBe(expected);
    expect(docText(editor).split("\n")[1]).toBe("Fin.");
  });
});
