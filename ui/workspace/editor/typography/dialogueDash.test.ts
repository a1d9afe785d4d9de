import { afterEach, describe, expect, it } from "vitest";
import type { Editor } from "@tiptap/core";
import { caretAtEnd, docText, firstBlockText, makeEditor, pressKey, typeText } from "../testing/testKit";
import { DIALOGUE_DASH } from "./dialogueDash";

let editor: Editor;
afterEach(() => editor?.destroy());

describe('"- " at the start of a paragraph', () => {
  it("becomes an em dash and a no-break space, not a bullet list", () => {
    editor = makeEditor();
    typeText(editor, "- Oui");
    expect(firstBlockText(editor)).toBe(`${DIALOGUE_DASH}Oui`);
    expect(editor.getHTML()).toBe("<p>\u2014&nbsp;Oui</p>");
    expect(editor.isActive("bulletList")).toBe(false);
  });

  it("works at the start of a later paragraph", () => {
    editor = makeEditor("<p>Il entra.</p>");
    caretAtEnd(editor);
    typeText(editor, "\n- Non.");
    expect(docText(editor)).toBe(`Il entra.\n${DIALOGUE_DASH}Non.`);
  });

  it.each([
    ["in the middle of a line", "a - b", "a - b"],
    ["after a letter at the start", "x- y", "x- y"],
    ["with two hyphens", "-- y", "-- y"],
  ])("stays as typed %s", (_name, typed, expected) => {
    editor = makeEditor();
    typeText(editor, typed);
    expect(firstBlockText(editor)).toBe(expected);
  });

  it("gives back the typed \"- \" on Backspace right after it", () => {
    editor = makeEditor();
    typeText(editor, "- ");
    expect(firstBlockText(editor)).toBe(DIALOGUE_DASH);
    expect(pressKey(editor, "Backspace")).toBe(true);
    expect(firstBlockText(editor)).toBe("- ");
    expect(editor.isActive("bulletList")).toBe(false);
  });

  it("leaves Enter after a lone hyphen to split the paragraph, not to start a list", () => {
    editor = makeEditor();
    typeText(editor, "-\nsuite");
    expect(docText(editor)).toBe("-\nsuite");
    expect(editor.isActive("bulletList")).toBe(false);
  });

  it("splits a list item after a lone hyphen as Enter does in a list", () => {
    editor = makeEditor("<ul><li><p>un</p></li></ul>");
    editor.commands.setTextSelection(5);
    typeText(editor, "\n-\ntrois");
    const items = editor.state.doc.firstChild!;
    expect(items.type.name).toBe("bulletList");
    expect(items.childCount).toBe(3);
    expect(items.textBetween(0, items.content.size, "\n")).toBe("un\n-\ntrois");
  });

  it("leaves the kit's other list patterns alone", () => {
    editor = makeEditor();
    typeText(editor, "* un");
    expect(editor.isActive("bulletList")).toBe(true);
    editor.destroy();
    editor = makeEditor();
    typeText(editor, "1. un");
    expect(editor.isActive("orderedList")).toBe(true);
  });
});

describe("inside a code block", () => {
  it("the quote, the apostrophe, three full stops and \"- \" stay as typed", () => {
    editor = makeEditor("<pre><code></code></pre>");
    editor.commands.setTextSelection(1);
    typeText(editor, `- "l'x"...`);
    expect(editor.state.doc.firstChild?.type.name).toBe("codeBlock");
    expect(firstBlockText(editor)).toBe(`- "l'x"...`);
  });

  it("inline code keeps its hyphen and space (input rules stay out of code)", () => {
    editor = makeEditor("<p><code>x</code></p>");
    editor.commands.setTextSelection(1);
    typeText(editor, "- ");
    expect(firstBlockText(editor)).toBe("- x");
  });
});
