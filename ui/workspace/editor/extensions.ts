import type { Extensions } from "@tiptap/core";
import { CharacterCount, Placeholder } from "@tiptap/extensions";
import StarterKit from "@tiptap/starter-kit";
import { reserveFocusShortcut } from "./focusShortcut";
import { frenchTypography } from "./typography/frenchTypography";

export const PLACEHOLDER = "Commencez ici.";

// The manuscript editor's extensions, in this order: the base kit with its defaults,
// the counter (no limit), French typography, and the placeholder of an empty text.
export function manuscriptExtensions(): Extensions {
  return [
    StarterKit,
    CharacterCount,
    frenchTypography,
    Placeholder.configure({ placeholder: PLACEHOLDER }),
    reserveFocusShortcut,
  ];
}

// Words as the counter counts them and as they are saved with the text: the text with
// one ordinary space between blocks and for each leaf, cut at each ordinary space.
// No-break spaces join, so a guillemet with its narrow space belongs to its word.
export function countWords(editor: { storage: unknown }): number {
  const storage = editor.storage as { characterCount?: { words: () => number } };
  return storage.characterCount?.words() ?? 0;
}
