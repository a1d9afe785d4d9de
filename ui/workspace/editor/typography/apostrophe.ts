import type { TypedCharacterRule } from "./typedCharacter";

export const APOSTROPHE = "\u2019";

// The straight apostrophe becomes the typographic one, wherever it is typed.
export const frenchApostrophe: TypedCharacterRule = ({ state, from, to, text }) =>
  text === "'" ? state.tr.insertText(APOSTROPHE, from, to) : null;
