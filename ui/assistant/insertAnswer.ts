// Writing an assistant's answer into the live editor, and storing the chapter at once.
import { createNodeFromContent, type Editor } from "@tiptap/core";
import { countWords } from "../workspace/editor/extensions";
import { answerToHtml } from "./answerText";
import type { SelectionSuggestion } from "./assistantStore";
import { textBetween } from "./selectionInput";

/** Said in the panel when the passage an answer was asked for is no longer what it was. */
export const PASSAGE_CHANGED = "Le passage a changé depuis la demande : sélectionnez-le à nouveau.";

/** Where an answer goes: at one position, or over a range it replaces. */
export type InsertPlace = number | { from: number; to: number };

/** Stores a node's content with its word count (the manuscript store's `saveContent`). */
export type SaveContent = (nodeId: string, html: string, wordCount: number) => Promise<void>;

/**
 * Focuses the editor and puts the HTML of `answerToHtml` in place. The HTML is parsed into
 * editor content here: handed over as a string, a one-line answer would be inserted as its
 * raw source, "&amp;" and all.
 */
export function insertAnswerHtml(editor: Editor, place: InsertPlace, html: string): void {
  const content = createNodeFromContent(html, editor.schema, { parseOptions: { preserveWhitespace: "full" } });
  editor.chain().focus().insertContentAt(place, content).run();
}

/** Stores the editor's whole text as the node's content. */
export function saveEditor(editor: Editor, nodeId: string, save: SaveContent): Promise<void> {
  return save(nodeId, editor.getHTML(), countWords(editor));
}

// Whether the text just before `pos` is a character other than white space, in the same block.
function endsInWord(editor: Editor, pos: number): boolean {
  const before = editor.state.doc.textBetween(Math.max(0, pos - 1), pos, "\n", "\n");
  return before !== "" && !/\s/.test(before);
}

/**
 * What applying a suggestion did: "none" when there was nothing to apply it to (no editor,
 * suggestion or open node: the panel stays), "dropped" when it must not be written (the
 * chapter it was made in is no longer the one open, the text shrank below its range, or the
 * answer has no text), "changed" when the passage it was asked for is no longer there as it
 * was (nothing is written; the writer selects it again), "written" once it is in the text and
 * stored.
 */
export type ApplyOutcome = "none" | "dropped" | "changed" | "written";

/**
 * Writes `text` (an answer or a picked word) for a selection gesture: after the selection for
 * "continue", over it for the others; then stores the chapter at once, before the autosave.
 * The passage is where the changes made since the request have moved it, and it must still
 * read as it did then.
 */
export async function applySuggestion(
  editor: Editor | null,
  suggestion: SelectionSuggestion | null,
  openNodeId: string | null,
  text: string,
  save: SaveContent,
): Promise<ApplyOutcome> {
  if (!editor || !suggestion || openNodeId === null) return "none";
  // The editor now shows another chapter: its positions say nothing about this one.
  if (suggestion.nodeId !== openNodeId) return "dropped";
  let range: { from: number; to: number };
  if (suggestion.tracker) {
    const now = suggestion.tracker.rangeIn(editor);
    if (now === null) return "changed";
    range = now;
  } else {
    if (suggestion.to > editor.state.doc.content.size) return "dropped";
    range = { from: suggestion.from, to: suggestion.to };
  }
  if (textBetween(editor.state.doc, range.from, range.to, " ") !== suggestion.original) return "changed";
  let html = answerToHtml(text);
  if (html === "") return "dropped";
  const { from, to } = range;
  const { gesture } = suggestion;
  // A one-line continuation joins the paragraph: it starts a new word, not the end of the last.
  if (gesture === "continue" && !html.startsWith("<p>") && endsInWord(editor, to)) html = ` ${html}`;
  insertAnswerHtml(editor, gesture === "continue" ? to : { from, to }, html);
  await saveEditor(editor, openNodeId, save);
  return "written";
}
