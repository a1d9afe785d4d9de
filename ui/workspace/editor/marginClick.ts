import type { Editor } from "@tiptap/core";
import { Selection, TextSelection } from "@tiptap/pm/state";

// A press on the page around the text (its margins) puts the caret where the pointer
// is, as on paper, rather than doing nothing: the text position nearest the pointer
// within the text's own box (beside a line, that line; above or below the text, its
// first or last line), or the end of the text when there is none. The focus is taken
// at once, so that a key pressed right after the click lands there too.
export function caretFromMargin(editor: Editor, event: MouseEvent): void {
  if (editor.isDestroyed || event.button !== 0) return;
  const target = event.target;
  if (target instanceof Node && editor.view.dom.contains(target)) return;
  event.preventDefault();
  const { view } = editor;
  const box = view.dom.getBoundingClientRect();
  const inside = (value: number, low: number, high: number) => Math.min(Math.max(value, low + 1), high - 1);
  const found =
    box.width > 2 && box.height > 2
      ? view.posAtCoords({ left: inside(event.clientX, box.left, box.right), top: inside(event.clientY, box.top, box.bottom) })
      : null;
  const { doc, tr } = view.state;
  const caret = found ? TextSelection.near(doc.resolve(found.pos)) : Selection.atEnd(doc);
  view.dispatch(tr.setSelection(caret).scrollIntoView());
  view.focus();
}
