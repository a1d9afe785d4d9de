import { afterEach, describe, expect, it } from "vitest";
import type { Editor } from "@tiptap/core";
import { countWords } from "../extensions";
import { makeEditor, typeText } from "../testing/testKit";

let editor: Editor;
afterEach(() => editor?.destroy());

describe("word count", () => {
  it.each([
    ["an empty document", "", 0],
    ["a guillemet pair around one word", "<p>«\u202Fmot\u202F»</p>", 1],
    ["an exclamation with its narrow space", "<p>Oh\u202F! Non</p>", 2],
    ["a dialogue dash with its no-break space as part of the first word", "<p>\u2014\u00A0Oui, dit-il.</p>", 2],
    ["words on either side of a block boundary", "<p>un</p><p>deux</p>", 2],
    ["a hard break between words", "<p>un<br>deux</p>", 2],
    ["a scene break between words", "<p>un</p><hr><p>deux</p>", 2],
    ["an ellipsis glued to its word", "<p>Mais\u2026 non</p>", 2],
    ["marks inside a word", "<p>ma<em>gni</em>fique</p>", 1],
  ])("counts %s", (_name, html, words) => {
    editor = makeEditor(html);
    expect(countWords(editor)).toBe(words);
  });

  it("counts typed guillemets with their word as one", () => {
    editor = makeEditor();
    typeText(editor, '"mot"');
    expect(countWords(editor)).toBe(1);
  });
});
