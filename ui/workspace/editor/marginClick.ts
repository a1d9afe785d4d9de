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

// A press in the text while the focus is elsewhere (on a button of a panel or of the status
// bar): the text takes the focus here, as the press begins, and the view stays where it is.
// Given the focus there (by the editor's own handling of the press), WebKit shows the text's
// last selection again, scrolling the view to it whatever `preventScroll` says, before the
// press is placed: the caret, or a drag from there, then lands on other words than those
// pointed at. The press itself was aimed before the focus moved, so the view is put back at
// once, within the same event, and the browser places the caret under the pointer. This runs
// ahead of the editor's handler, which then finds the focus already taken.
export function focusBeforePress(editor: Editor, event: MouseEvent): void {
  if (editor.isDestroyed || event.button !== 0) return;
  const { dom } = editor.view;
  const target = event.target;
  if (!(target instanceof Node) || !dom.contains(target) || dom.contains(document.activeElement)) return;
  const kept: { element: Element; top: number; left: number }[] = [];
  for (let element = dom.parentElement; element; element = element.parentElement) {
    kept.push({ element, top: element.scrollTop, left: element.scrollLeft });
  }
  dom.focus({ preventScroll: true });
  for (const { element, top, left } of kept) {
    if (element.scrollTop !== top) element.scrollTop = top;
    if (element.scrollLeft !== left) element.scrollLeft = left;
  }
}
