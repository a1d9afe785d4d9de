import { Plugin, PluginKey, type EditorState, type Transaction } from "@tiptap/pm/state";

// One typed character about to enter the document, replacing `from..to` (the
// selection, if there is one).
export interface TypedInput {
  state: EditorState;
  from: number;
  to: number;
  text: string;
}

// A rule looks at one typed character and either answers the transaction that types
// something else in its place, or null to let the character through.
export type TypedCharacterRule = (input: TypedInput) => Transaction | null;

export const typedCharacterKey = new PluginKey("frenchTypedCharacters");

// Runs the rules on keyboard input of exactly one character. Longer inputs (IME
// commits, autocorrect), pastes and drops never come through here or are left alone,
// and nothing happens inside a code block, where the writer types code.
export function typedCharacterPlugin(rules: TypedCharacterRule[]): Plugin {
  return new Plugin({
    key: typedCharacterKey,
    props: {
      handleTextInput(view, from, to, text) {
        if (text.length !== 1 || view.composing) return false;
        const { state } = view;
        if (state.doc.resolve(from).parent.type.spec.code) return false;
        for (const rule of rules) {
          const tr = rule({ state, from, to, text });
          if (tr) {
            view.dispatch(tr.scrollIntoView());
            return true;
          }
        }
        return false;
      },
    },
  });
}
