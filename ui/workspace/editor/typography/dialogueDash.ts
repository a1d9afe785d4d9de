import { InputRule } from "@tiptap/core";

export const DIALOGUE_DASH = "\u2014\u00A0";

// A paragraph that begins with "-" and a space is a line of dialogue: the hyphen
// becomes an em dash followed by a no-break space, so the dash never ends up alone at
// the end of a line. As an input rule it stays out of code, and Backspace right after
// it gives back the "- " that was typed.
export const dialogueDashRule = new InputRule({
  // Enter runs input rules too, with "\n" as its text: a paragraph holding "-" must
  // still split on Enter, not turn into a dash.
  find: /^-(?!\n)\p{White_Space}$/u,
  handler: ({ state, range }) => {
    state.tr.insertText(DIALOGUE_DASH, range.from, range.to);
  },
});
