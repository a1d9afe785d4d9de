import type { Node as PmNode } from "@tiptap/pm/model";

// What the writer sees just before `pos`: the text of the two positions before it,
// with "\n" for a boundary between blocks and for a line break, so that the start of
// any block but the first reads as a line end, and the start of the document reads
// as nothing at all.
export function textBefore(doc: PmNode, pos: number): string {
  return doc.textBetween(Math.max(0, pos - 2), pos, "\n", "\n");
}

// The last character of `textBefore`, or null at the start of the document.
export function lastCharBefore(doc: PmNode, pos: number): string | null {
  const text = textBefore(doc, pos);
  return text.length > 0 ? text.slice(-1) : null;
}
