// The editor's text for a save, read in steps when it is long. The document is taken as it
// stands when the reading starts (a document never changes once made, so later typing does
// not reach it), its plain text and words at once, then its HTML a stretch of blocks per
// step: joined, the stretches are exactly the HTML of the whole document.
import { getHTMLFromFragment, type Editor } from "@tiptap/core";
import { Fragment, type Node as PmNode, type Schema } from "@tiptap/pm/model";
import type { SavedText } from "./autosave";
import { savedText } from "./extensions";

/** Editor positions written as HTML in one step: some 8,000 words of a novel. */
export const READ_STEP = 50_000;

/** The reading of a text longer than one step, or undefined for a shorter one. */
export function readInSteps(editor: Editor, step = READ_STEP): Iterator<void, SavedText> | undefined {
  const { doc, schema } = editor.state;
  if (doc.content.size <= step) return undefined;
  const { text, words } = savedText(editor);
  return writeHtml(doc, schema, step, text, words);
}

function* writeHtml(doc: PmNode, schema: Schema, step: number, text: string, words: number): Generator<void, SavedText> {
  const parts: string[] = [];
  let stretch: PmNode[] = [];
  let size = 0;
  for (let i = 0; i < doc.childCount; i++) {
    const block = doc.child(i);
    stretch.push(block);
    size += block.nodeSize;
    if (size >= step && i < doc.childCount - 1) {
      parts.push(getHTMLFromFragment(Fragment.fromArray(stretch), schema));
      stretch = [];
      size = 0;
      yield;
    }
  }
  parts.push(getHTMLFromFragment(Fragment.fromArray(stretch), schema));
  return { html: parts.join(""), words, text };
}
