// The input of a selection gesture, read from the live editor: the selected text, the text
// around it, and the dossier of the book for that passage.
import type { Editor } from "@tiptap/core";
import type { Node as PmNode } from "@tiptap/pm/model";
import type { Entity, Node, Project, Relation } from "../data/records";
import { buildDossier } from "./dossier";
import type { GestureInput } from "./prompts";

/** Editor positions of context taken before the selection. */
export const CONTEXT_BEFORE = 700;
/** Editor positions of context taken after the selection. */
export const CONTEXT_AFTER = CONTEXT_BEFORE / 4;

// A hard break is a line break of the text: without it the words on both sides would be glued.
function leafText(node: PmNode): string {
  if (node.type.name === "hardBreak") return "\n";
  return node.type.spec.leafText?.(node) ?? "";
}

/**
 * The document's text between two positions, `separator` before every text block but the
 * first one met, empty blocks included (so an empty paragraph still counts as a line).
 */
export function textBetween(doc: PmNode, from: number, to: number, separator: string): string {
  return doc.textBetween(from, to, separator, leafText);
}

/** The gesture input of the editor's current selection. */
export function selectionInput(
  editor: Editor,
  project: Project | null,
  node: Node | null,
  entities: readonly Entity[],
  relations: readonly Relation[],
): GestureInput {
  const { doc, selection: range } = editor.state;
  const { from, to } = range;
  const selection = textBetween(doc, from, to, " ");
  const context = textBetween(doc, Math.max(0, from - CONTEXT_BEFORE), Math.min(doc.content.size, to + CONTEXT_AFTER), "\n");
  const dossier = buildDossier(project, node, `${selection}\n${context}`, entities, relations);
  return { selection, context, dossier };
}
