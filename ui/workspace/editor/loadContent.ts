import type { Editor } from "@tiptap/core";
import { EditorState, Selection } from "@tiptap/pm/state";

// Puts a node's stored HTML in the editor as a fresh start: no update is emitted (a
// load is not a change and must not be saved), and the undo history starts empty, so
// that undo can never bring back the text of the node shown before (and then save it
// under this one). The caret goes to the start of the text.
export function loadContent(editor: Editor, html: string): void {
  editor.commands.setContent(html, { emitUpdate: false });
  const { doc, schema, plugins } = editor.state;
  editor.view.updateState(
    EditorState.create({ schema, doc, plugins, selection: Selection.atStart(doc) }),
  );
}
