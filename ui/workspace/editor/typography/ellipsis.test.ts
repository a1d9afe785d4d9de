import { afterEach, describe, expect, it } from "vitest";
import type { Editor } from "@tiptap/core";
import { docText, firstBlockText, insertPlain, makeEditor, pause, typeText } from "../testing/testKit";
import { ELLIPSIS } from "./ellipsis";

let editor: Editor;
afterEach(() => editor?.destroy());

describe("three full stops", () => {
  it.each([
    ["one full stop stays", "Et.", "Et."],
    ["two full stops stay", "Et..", "Et.."],
    ["three become an ellipsis", "Et...", `Et${ELLIPSIS}`],
    ["a fourth stays a full stop", "Et....", `Et${ELLIPSIS}.`],
    ["a sixth makes a second ellipsis of the fifth and fourth", "Et......", `Et${ELLIPSIS}${ELLIPSIS}`],
    ["at the start of the document", "...", ELLIPSIS],
    ["inside a sentence", "Mais... non", `Mais${ELLIPSIS} non`],
  ])("%s", (_name, typed, expected) => {
    editor = makeEditor();
    typeText(editor, typed);
    expect(firstBlockText(editor)).toBe(expected);
  });

  it("does not join full stops across a block boundary", () => {
    editor = makeEditor();
    typeText(editor, "Fin..\n.");
    expect(docText(editor)).toBe("Fin..\n.");
  });

  it("keeps the two full stops when undone", () => {
    editor = makeEditor();
    insertPlain(editor, "Et..");
    pause(editor);
    typeText(editor, ".");
    expect(firstBlockText(editor)).toBe(`Et${ELLIPSIS}`);
    editor.commands.undo();
    expect(firstBlockText(editor)).toBe("Et..");
  });
});
