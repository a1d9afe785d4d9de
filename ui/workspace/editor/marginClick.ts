import type { Editor } from "@tiptap/core";

// A press on the page around the text (its margins) puts the caret where the pointer
// is, as on paper, rather than doing nothing: the nearest text position under the
// pointer, or the end of the text when there is none.
export function caretFromMargin(editor: Editor, event: MouseEvent): void {
  if (editor.isDestroyed || event.button !== 0) return;
  const target = event.target;
  if (target instanceof Node && editor.view.dom.contains(target)) return;
  event.preventDefault();
  const found = editor.view.posAtCoords({ left: event.clientX, top: event.clientY });
  if (found) editor.chain().focus().setTextSelection(found.pos).run();
  else editor.commands.focus("end");
}
