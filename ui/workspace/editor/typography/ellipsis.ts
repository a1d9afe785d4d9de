import type { TypedCharacterRule } from "./typedCharacter";
import { textBefore } from "./textBefore";

export const ELLIPSIS = "\u2026";

// A third full stop turns the two before it and itself into one ellipsis. A fourth
// follows an ellipsis, not two full stops, and so stays a full stop.
export const ellipsis: TypedCharacterRule = ({ state, from, to, text }) => {
  if (text !== "." || textBefore(state.doc, from) !== "..") return null;
  return state.tr.insertText(ELLIPSIS, from - 2, to);
};
