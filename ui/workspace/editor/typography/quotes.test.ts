import { afterEach, describe, expect, it } from "vitest";
import type { Editor } from "@tiptap/core";
import { caretAtEnd, docText, firstBlockText, insertPlain, makeEditor, pause, typeText } from "../testing/testKit";
import { CLOSE_QUOTE, OPEN_QUOTE } from "./quotes";

let editor: Editor;
afterEach(() => editor?.destroy());

// Text typed plainly before the quote, and whether the quote must open there.
const afterText: [string, string, boolean][] = [
  ["a space", "dit ", true],
  ["a tab", "dit\t", true],
  ["a no-break space", "dit\u00A0", true],
  ["a narrow no-break space", "dit\u202F", true],
  ["a thin space", "dit\u2009", true],
  ["an ideographic space", "dit\u3000", true],
  ["an em space", "dit\u2003", true],
  ["a figure space", "dit\u2007", true],
  ["a medium mathematical space", "dit\u205F", true],
  ["an ogham space mark", "dit\u1680", true],
  ["a line separator", "dit\u2028", true],
  ["an opening parenthesis", "(", true],
  ["an opening bracket", "[", true],
  ["an opening brace", "{", true],
  ["an em dash", "\u2014", true],
  ["an en dash", "\u2013", true],
  ["a hyphen", "-", true],
  ["a letter", "dit", false],
  ["a full stop", "fin.", false],
  ["an exclamation mark", "Oh\u202F!", false],
  ["a closing parenthesis", "(oui)", false],
  ["a digit", "1984", false],
  ["an apostrophe", "l\u2019", false],
];

describe("straight double quote", () => {
  it("opens at the start of the document", () => {
    editor = makeEditor();
    typeText(editor, '"');
    expect(firstBlockText(editor)).toBe(OPEN_QUOTE);
  });

  it.each(afterText)("after %s", (_name, before, opens) => {
    editor = makeEditor();
    insertPlain(editor, before);
    typeText(editor, '"');
    expect(firstBlockText(editor)).toBe(before + (opens ? OPEN_QUOTE : CLOSE_QUOTE));
  });

  it("opens at the start of a later paragraph (a block boundary reads as a line end)", () => {
    editor = makeEditor("<p>Il dit</p><p></p>");
    caretAtEnd(editor);
    typeText(editor, '"');
    expect(docText(editor)).toBe("Il dit\n" + OPEN_QUOTE);
  });

  it("opens after a line break inside a paragraph", () => {
    editor = makeEditor();
    insertPlain(editor, "Il dit");
    editor.commands.setHardBreak();
    typeText(editor, '"');
    expect(docText(editor)).toBe("Il dit\n" + OPEN_QUOTE);
  });

  it("opens at the start of a list item and of a quotation block", () => {
    editor = makeEditor("<ul><li><p>un</p></li><li><p></p></li></ul>");
    // Inside the second item's empty paragraph: <ul><li><p>un</p></li><li><p>|
    editor.commands.setTextSelection(9);
    expect(editor.state.selection.$from.parent.content.size).toBe(0);
    typeText(editor, '"');
    expect(docText(editor).startsWith("un\n" + OPEN_QUOTE)).toBe(true);
    editor.destroy();
    editor = makeEditor("<blockquote><p></p></blockquote>");
    editor.commands.setTextSelection(2);
    typeText(editor, '"');
    expect(docText(editor).startsWith(OPEN_QUOTE)).toBe(true);
  });

  it("types a whole quoted sentence with narrow no-break spaces inside the guillemets", () => {
    editor = makeEditor();
    typeText(editor, 'Il dit "bonjour" puis "adieu".');
    expect(firstBlockText(editor)).toBe(
      `Il dit «\u202Fbonjour\u202F» puis «\u202Fadieu\u202F».`,
    );
  });

  it("replaces the selection it is typed over", () => {
    editor = makeEditor();
    insertPlain(editor, "un mot");
    editor.commands.setTextSelection({ from: 4, to: 7 });
    typeText(editor, '"');
    expect(firstBlockText(editor)).toBe("un " + OPEN_QUOTE);
  });

  it("is one transaction that undo takes back", () => {
    editor = makeEditor();
    insertPlain(editor, "Il dit ");
    pause(editor);
    typeText(editor, '"');
    editor.commands.undo();
    expect(firstBlockText(editor)).toBe("Il dit ");
  });

  it("keeps the marks of the text it is typed into", () => {
    editor = makeEditor("<p><em>Il dit</em></p>");
    caretAtEnd(editor);
    typeText(editor, '"');
    expect(editor.getHTML()).toBe(`<p><em>Il dit${CLOSE_QUOTE}</em></p>`);
  });
});
