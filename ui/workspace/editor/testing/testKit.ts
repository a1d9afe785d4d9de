// Helpers for the editor's unit tests: a real editor with the manuscript's extensions,
// and keyboard input delivered the way the browser view delivers it (each typed
// character offered to the text-input handlers, then inserted if none took it; each
// key offered to the key handlers).
import { Editor } from "@tiptap/core";
import { closeHistory } from "@tiptap/pm/history";
import { TextSelection } from "@tiptap/pm/state";
import { afterEach } from "vitest";
import { manuscriptExtensions } from "../extensions";

export function makeEditor(content = ""): Editor {
  return new Editor({ extensions: manuscriptExtensions(), content });
}

/** For a test file: answers a function that makes editors, each destroyed after its test. */
export function useEditors(): (content?: string) => Editor {
  const made: Editor[] = [];
  afterEach(() => {
    while (made.length) made.pop()!.destroy();
  });
  return (content = "") => {
    const editor = makeEditor(content);
    made.push(editor);
    return editor;
  };
}

export function typeText(editor: Editor, text: string): void {
  for (const ch of text) {
    if (ch === "\n") {
      pressKey(editor, "Enter");
      continue;
    }
    const view = editor.view;
    const { from, to } = view.state.selection;
    const deflt = () => view.state.tr.insertText(ch, from, to);
    const handled = view.someProp("handleTextInput", (f) => f(view, from, to, ch, deflt));
    if (!handled) view.dispatch(deflt());
  }
}

export function pressKey(
  editor: Editor,
  key: string,
  mods: { ctrl?: boolean; shift?: boolean; alt?: boolean; meta?: boolean } = {},
): boolean {
  const view = editor.view;
  const event = new KeyboardEvent("keydown", {
    key,
    ctrlKey: !!mods.ctrl,
    shiftKey: !!mods.shift,
    altKey: !!mods.alt,
    metaKey: !!mods.meta,
    bubbles: true,
    cancelable: true,
  });
  const handled = !!view.someProp("handleKeyDown", (f) => f(view, event));
  return handled;
}

// Ends the current undo group, as a pause in typing would.
export function pause(editor: Editor): void {
  editor.view.dispatch(closeHistory(editor.state.tr));
}

export function caretAtEnd(editor: Editor): void {
  const { doc } = editor.state;
  editor.view.dispatch(editor.state.tr.setSelection(TextSelection.atEnd(doc)));
}

// The text of the first block, and of the whole document with "\n" between blocks.
export function firstBlockText(editor: Editor): string {
  return editor.state.doc.firstChild?.textContent ?? "";
}

export function docText(editor: Editor): string {
  const { doc } = editor.state;
  return doc.textBetween(0, doc.content.size, "\n", "\n");
}

// Puts text at the caret as it stands, without passing it through the typing rules
// (white space included: parsing HTML would collapse it).
export function insertPlain(editor: Editor, text: string): void {
  editor.view.dispatch(editor.state.tr.insertText(text));
}
