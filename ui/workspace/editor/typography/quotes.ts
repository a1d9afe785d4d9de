import type { TypedCharacterRule } from "./typedCharacter";
import { lastCharBefore } from "./textBefore";

export const NARROW_NBSP = "\u202F";
export const OPEN_QUOTE = "«" + NARROW_NBSP;
export const CLOSE_QUOTE = NARROW_NBSP + "»";

// After these, a quote opens: the start of the document, any white space (line ends,
// no-break spaces), an opening bracket or a dash. Anywhere else it closes.
const OPENS_AFTER = new Set(["(", "[", "{", "\u2014", "\u2013", "-", "\u00A0", NARROW_NBSP]);

export function opensQuote(previous: string | null): boolean {
  return previous === null || OPENS_AFTER.has(previous) || /^\p{White_Space}$/u.test(previous);
}

// The straight double quote becomes a French guillemet with its narrow no-break space
// on the inner side.
export const frenchQuote: TypedCharacterRule = ({ state, from, to, text }) => {
  if (text !== '"') return null;
  const quote = opensQuote(lastCharBefore(state.doc, from)) ? OPEN_QUOTE : CLOSE_QUOTE;
  return state.tr.insertText(quote, from, to);
};
