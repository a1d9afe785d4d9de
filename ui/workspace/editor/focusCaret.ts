import type { Editor } from "@tiptap/core";

/** How far down the scroller the line being written stays in focus mode. */
export const FOCUS_LINE = 0.38;

// Scrolls so that the caret's line sits at the focus line of the scroller, like a
// typewriter: the text moves, the eyes stay. Only while the editor has the focus (a
// change made from elsewhere, the assistant's for instance, must not move the page).
export function keepCaretOnFocusLine(editor: Editor, scroller: HTMLElement): void {
  if (editor.isDestroyed || !editor.view.hasFocus()) return;
  const { head } = editor.state.selection;
  let caretTop: number;
  try {
    caretTop = editor.view.coordsAtPos(head).top;
  } catch {
    return; // The position has no box (the view is not laid out): nothing to align.
  }
  const box = scroller.getBoundingClientRect();
  const target = box.top + FOCUS_LINE * box.height;
  const delta = caretTop - target;
  if (Math.abs(delta) > 1) scroller.scrollTop += delta;
}
