import type { Editor } from "@tiptap/core";

// A press on the page around the text (its margins) puts the caret where the pointer
// is, as on paper, rather than doing nothing: the text position nearest the pointer
// within the text's own box (beside a line, that line; above or below the text, its
// first or last line), or the end of the text when there is none.
export function caretFromMargin(editor: Editor, event: MouseEvent): void {
  if (editor.isDestroyed || event.button !== 0) return;
  const target = event.target;
  if (target instanceof Node && editor.view.dom.contains(target)) return;
  event.preventDefault();
  const box = editor.view.dom.getBoundingClientRect();
  const inside = (value: number, low: number, high: number) => Math.min(Math.max(value, low + 1), high - 1);
  const found =
    box.width > 2 && box.height > 2
      ? editor.view.posAtCoords({
          left: inside(event.clientX, box.left, box.right),
          top: inside(event.clientY, box.top, box.bottom),
        })
      : null;
  if (found) editor.chain().focus().setTextSelection(found.pos).run();
  else editor.commands.focus("end");
}
