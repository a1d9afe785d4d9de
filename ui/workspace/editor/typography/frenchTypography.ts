import { Extension } from "@tiptap/core";
import { frenchApostrophe } from "./apostrophe";
import { dialogueDashRule } from "./dialogueDash";
import { ellipsis } from "./ellipsis";
import { enterAfterLoneHyphen } from "./loneHyphenEnter";
import { frenchQuote } from "./quotes";
import { typedCharacterPlugin } from "./typedCharacter";

// French typography as the writer types. Its priority puts its rules ahead of the
// base kit's, so that "- " at the start of a paragraph opens a line of dialogue
// rather than a bullet list (the kit's other list patterns still apply).
export const frenchTypography = Extension.create({
  name: "frenchTypography",
  priority: 1000,

  addKeyboardShortcuts() {
    return { Enter: ({ editor }) => enterAfterLoneHyphen(editor) };
  },

  addInputRules() {
    return [dialogueDashRule];
  },

  addProseMirrorPlugins() {
    return [typedCharacterPlugin([frenchQuote, frenchApostrophe, ellipsis])];
  },
});
