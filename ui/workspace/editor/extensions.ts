import type { Editor, Extensions } from "@tiptap/core";
import type { Node as PmNode } from "@tiptap/pm/model";
import { CharacterCount, Placeholder } from "@tiptap/extensions";
import StarterKit from "@tiptap/starter-kit";
import { blockWindow } from "./blockWindow";
import { reserveFocusShortcut } from "./focusShortcut";
import { frenchTypography } from "./typography/frenchTypography";

export const PLACEHOLDER = "Commencez ici.";

// The manuscript editor's extensions, in this order: the base kit with its defaults,
// the counter (no limit), French typography, the placeholder of an empty text, and the
// blocks of a very long text held while far from the view.
export function manuscriptExtensions(): Extensions {
  return [
    StarterKit,
    CharacterCount.configure({ wordCounter: countSpaced }),
    frenchTypography,
    Placeholder.configure({ placeholder: PLACEHOLDER }),
    reserveFocusShortcut,
    blockWindow,
  ];
}

// The counter's rule for words: its text (one ordinary space between blocks and for each
// leaf) cut at each ordinary space, empty pieces left out. Counted as the runs of other
// characters, without cutting a whole novel into a hundred thousand pieces.
function countSpaced(text: string): number {
  let words = 0;
  let inWord = false;
  for (let i = 0; i < text.length; i++) {
    if (text.charCodeAt(i) === 0x20) inWord = false;
    else if (!inWord) {
      words += 1;
      inWord = true;
    }
  }
  return words;
}

// Words as the counter counts them and as they are saved with the text: the text with
// one ordinary space between blocks and for each leaf, cut at each ordinary space.
// No-break spaces join, so a guillemet with its narrow space belongs to its word.
export function countWords(editor: { storage: unknown }): number {
  const storage = editor.storage as { characterCount?: { words: () => number } };
  return storage.characterCount?.words() ?? 0;
}

// A hard break is a line break of the plain text, as in the text of the HTML.
function leafText(node: PmNode): string {
  return node.type.name === "hardBreak" ? "\n" : (node.type.spec.leafText?.(node) ?? "");
}

/**
 * What a save needs of the document beside its HTML: its plain text as the text of its
 * HTML reads (one line break between blocks and at each hard break), where the bible's
 * names are looked for without parsing that HTML again, and its words.
 */
export function savedText(editor: Pick<Editor, "state" | "storage">): { text: string; words: number } {
  const { doc } = editor.state;
  return { text: doc.textBetween(0, doc.content.size, "\n", leafText), words: countWords(editor) };
}
