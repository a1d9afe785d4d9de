import { afterEach, describe, expect, it } from "vitest";
import type { Editor } from "@tiptap/core";
import { firstBlockText, insertPlain, makeEditor, pause, typeText } from "../testing/testKit";
import { APOSTROPHE } from "./apostrophe";

let editor: Editor;
afterEach(() => editor?.destroy());

describe("straight apostrophe", () => {
  it.each([
    ["inside a word", "l'amour", `l${APOSTROPHE}amour`],
    ["at the start of the document", "'", APOSTROPHE],
    ["after a space", "dit 'oui", `dit ${APOSTROPHE}oui`],
    ["twice", "aujourd'hui l'on", `aujourd${APOSTROPHE}hui l${APOSTROPHE}on`],
  ])("becomes the typographic apostrophe %s", (_name, typed, expected) => {
    editor = makeEditor();
    typeText(editor, typed);
    expect(firstBlockText(editor)).toBe(expected);
  });

  it("is one transaction that undo takes back", () => {
    editor = makeEditor();
    insertPlain(editor, "l");
    pause(editor);
    typeText(editor, "'");
    editor.commands.undo();
    expect(firstBlockText(editor)).toBe("l");
  });
});
