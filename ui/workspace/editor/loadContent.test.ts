import { afterEach, describe, expect, it } from "vitest";
import type { Editor } from "@tiptap/core";
import { loadContent } from "./loadContent";
import { countWords } from "./extensions";
import { docText, makeEditor, pressKey, typeText } from "./testing/testKit";

let editor: Editor;
afterEach(() => editor?.destroy());

describe("loading a node's text", () => {
  it("emits no update, so a load is never saved as a change", () => {
    editor = makeEditor();
    let updates = 0;
    editor.on("update", () => updates++);
    loadContent(editor, "<p>Chapitre deux</p>");
    expect(updates).toBe(0);
    expect(docText(editor).startsWith("Chapitre deux")).toBe(true);
    typeText(editor, "x");
    expect(updates).toBe(1);
  });

  it("starts a fresh history: undo after a load never brings back the text shown before", () => {
    editor = makeEditor();
    loadContent(editor, "<p>Premier</p>");
    typeText(editor, "Ajout ");
    loadContent(editor, "<p>Second</p>");
    expect(editor.can().undo()).toBe(false);
    pressKey(editor, "z", { ctrl: true });
    expect(editor.commands.undo()).toBe(false);
    expect(docText(editor)).toBe("Second");
  });

  it("keeps undo working for what is typed after the load, down to the loaded text", () => {
    editor = makeEditor();
    loadContent(editor, "<p>Texte</p>");
    typeText(editor, "Nouveau ");
    expect(docText(editor)).toBe("Nouveau Texte");
    editor.commands.undo();
    expect(docText(editor)).toBe("Texte");
    expect(editor.can().undo()).toBe(false);
  });

  it("keeps the typing rules and the counter working after the load", () => {
    editor = makeEditor();
    loadContent(editor, "<p></p>");
    typeText(editor, '- "Oui"...');
    expect(docText(editor)).toBe("\u2014\u00A0«\u202FOui\u202F»\u2026");
    expect(countWords(editor)).toBe(1);
  });

  it("loads an empty node as an empty document with the caret at its start", () => {
    editor = makeEditor();
    loadContent(editor, "<p>Avant</p>");
    loadContent(editor, "");
    expect(editor.isEmpty).toBe(true);
    expect(editor.state.selection.from).toBe(1);
  });
});
