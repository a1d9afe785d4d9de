import type { Editor } from "@tiptap/core";
import { TextSelection } from "@tiptap/pm/state";
import { describe, expect, it } from "vitest";
import { countWords } from "../workspace/editor/extensions";
import { useEditors } from "../workspace/editor/testing/testKit";
import type { SelectionSuggestion } from "./assistantStore";
import { applySuggestion, insertAnswerHtml } from "./insertAnswer";
import type { Gesture } from "./prompts";

const editor = useEditors();

/** The range of `text` in the editor's document (first occurrence). */
function rangeOf(e: Editor, text: string): { from: number; to: number } {
  let found: { from: number; to: number } | null = null;
  e.state.doc.descendants((node, pos) => {
    if (found || !node.isText) return;
    const at = node.text!.indexOf(text);
    if (at >= 0) found = { from: pos + at, to: pos + at + text.length };
  });
  if (!found) throw new Error(`${text} is not in the document`);
  return found;
}

function suggestion(gesture: Gesture, range: { from: number; to: number }, original: string, nodeId = "n1"): SelectionSuggestion {
  return { gesture, ...range, nodeId, original, input: { selection: original, context: "", dossier: "" } };
}

interface Saved {
  nodeId: string;
  html: string;
  words: number;
}

function recorder(): { saves: Saved[]; save: (nodeId: string, html: string, words: number) => Promise<void> } {
  const saves: Saved[] = [];
  return { saves, save: async (nodeId, html, words) => void saves.push({ nodeId, html, words }) };
}

describe("applySuggestion", () => {
  it.each([
    ["correct, one line, replaces inline", "correct", "<p>Il pleut .</p>", "pleut .", "pleuvait.", "<p>Il pleuvait.</p>"],
    ["rephrase, several lines, makes paragraphs", "rephrase", "<p>Il pleut .</p>", "Il pleut .", "Il pleuvait.\n\nLe vent.", "<p>Il pleuvait.</p><p>Le vent.</p>"],
    ["words: an item replaces the word", "words", "<p>Il pleut fort.</p>", "fort", "dru", "<p>Il pleut dru.</p>"],
    ["continue keeps the selection and adds two paragraphs after it", "continue", "<p>Il pleut .</p>", "Il pleut .", "Le vent.\nLa nuit.", "<p>Il pleut .</p><p>Le vent.</p><p>La nuit.</p>"],
    ["continue, one line, goes on in the paragraph after a space", "continue", "<p>Il pleut .</p>", "pleut .", "Le vent.", "<p>Il pleut . Le vent.</p>"],
    ["the introduction is not written", "correct", "<p>Il pleut .</p>", "pleut .", "Voici :\npleut.", "<p>Il pleut.</p>"],
    ["markup in the answer is written as text", "correct", "<p>Il pleut .</p>", "pleut .", "<b>pleut</b> & vente", "<p>Il &lt;b&gt;pleut&lt;/b&gt; &amp; vente</p>"],
  ] as const)("%s", async (_, gesture, html, selected, answer, expected) => {
    const e = editor(html);
    const range = rangeOf(e, selected);
    const { saves, save } = recorder();
    expect(await applySuggestion(e, suggestion(gesture, range, selected), "n1", answer, save)).toBe("written");
    expect(e.getHTML()).toBe(expected);
    // Stored at once: the editor's HTML and its word count.
    expect(saves).toEqual([{ nodeId: "n1", html: expected, words: countWords(e) }]);
  });

  it.each([
    ["a range beyond the document", "n1", { from: 4, to: 400 }, "pleut."],
    ["a suggestion made in another chapter", "n2", { from: 4, to: 11 }, "pleut."],
    ["an answer that cleans to nothing", "n1", { from: 4, to: 11 }, "```\n---\n"],
  ])("drops %s without writing", async (_, openNode, range, answer) => {
    const e = editor("<p>Il pleut .</p>");
    const { saves, save } = recorder();
    expect(await applySuggestion(e, suggestion("correct", range, "pleut ."), openNode, answer, save)).toBe("dropped");
    expect(e.getHTML()).toBe("<p>Il pleut .</p>");
    expect(saves).toEqual([]);
  });

  it("does nothing without an editor, a suggestion or an open chapter", async () => {
    const e = editor("<p>Il pleut .</p>");
    const { saves, save } = recorder();
    const s = suggestion("correct", { from: 4, to: 11 }, "pleut .");
    expect(await applySuggestion(null, s, "n1", "x", save)).toBe("none");
    expect(await applySuggestion(e, null, "n1", "x", save)).toBe("none");
    expect(await applySuggestion(e, s, null, "x", save)).toBe("none");
    expect(e.getHTML()).toBe("<p>Il pleut .</p>");
    expect(saves).toEqual([]);
  });
});

describe("insertAnswerHtml", () => {
  it("puts three paragraphs at the cursor as three paragraphs", () => {
    const e = editor("<p>Avant.</p><p></p>");
    e.view.dispatch(e.state.tr.setSelection(TextSelection.atEnd(e.state.doc)));
    const { from, to } = e.state.selection;
    insertAnswerHtml(e, { from, to }, "<p>Un.</p><p>Deux.</p><p>Trois.</p>");
    expect(e.getHTML()).toBe("<p>Avant.</p><p>Un.</p><p>Deux.</p><p>Trois.</p>");
  });

  it("puts one line inside the current paragraph, with its spaces and entities as text", () => {
    const e = editor("<p>Il pleut.</p>");
    const { to } = rangeOf(e, "Il ");
    insertAnswerHtml(e, to, "fort  &amp; dru ");
    expect(e.state.doc.textContent).toBe("Il fort  & dru pleut.");
  });
});
