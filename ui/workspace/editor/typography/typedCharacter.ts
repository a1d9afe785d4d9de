import { Plugin, PluginKey, TextSelection, type EditorState, type Transaction } from "@tiptap/pm/state";
import type { EditorView } from "@tiptap/pm/view";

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

// The caret goes after what a rule wrote, wherever the editor last saw it. The browser
// moves its caret before the editor hears of the move (a selection change is reported on
// a later task, and a busy page runs the next key first): after Ctrl+Home and a quote typed
// at once, the editor's own selection may still be at the end of the text, where the
// following keys would then go.
function applyRules(view: EditorView, rules: TypedCharacterRule[], input: TypedInput): boolean {
  if (input.state.doc.resolve(input.from).parent.type.spec.code) return false;
  for (const rule of rules) {
    const tr = rule(input);
    if (tr) {
      tr.setSelection(TextSelection.create(tr.doc, tr.mapping.map(input.to)));
      view.dispatch(tr.scrollIntoView());
      return true;
    }
  }
  return false;
}

// A character typed through a composition (a dead key: ' or " then space on some
// layouts) is written while composing, when nothing may be replaced. Once the
// composition has ended and the editor has taken its text in, the character just
// before the caret is treated as if it had been typed there.
//
// This must happen before the next key reaches the editor: the browser runs input
// ahead of timers, so a timeout could see the following letter before the caret and
// leave the composed character as it was. The editor takes the composed text in on a
// microtask queued while it handles the same compositionend (after this handler), so
// a microtask queued from a microtask runs once that is done and still before any
// further input.
function afterComposition(view: EditorView, rules: TypedCharacterRule[], text: string): void {
  if (view.isDestroyed || view.composing) return;
  const { state } = view;
  const { empty, from: caret } = state.selection;
  if (!empty || caret < 1 || state.doc.textBetween(caret - 1, caret) !== text) return;
  applyRules(view, rules, { state, from: caret - 1, to: caret, text });
}

// Runs the rules on keyboard input of exactly one character, whether typed directly or
// composed. Longer inputs (IME commits, autocorrect), pastes and drops never come
// through here or are left alone, and nothing happens inside a code block, where the
// writer types code.
export function typedCharacterPlugin(rules: TypedCharacterRule[]): Plugin {
  return new Plugin({
    key: typedCharacterKey,
    props: {
      handleTextInput(view, from, to, text) {
        if (text.length !== 1 || view.composing) return false;
        return applyRules(view, rules, { state: view.state, from, to, text });
      },
      handleDOMEvents: {
        compositionend(view, event) {
          const text = event.data ?? "";
          if (text.length === 1) queueMicrotask(() => queueMicrotask(() => afterComposition(view, rules, text)));
          return false;
        },
      },
    },
  });
}
