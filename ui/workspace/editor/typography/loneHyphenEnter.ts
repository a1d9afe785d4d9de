import type { Editor } from "@tiptap/core";

// Enter also runs the kit's input rules, and its bullet-list pattern reads "-" followed
// by the line end as "- ": a paragraph holding a lone hyphen would turn into a bullet
// list. Here a hyphen never starts a list, so Enter after a lone "-" just does what
// Enter does elsewhere: split the list item or the block.
export function enterAfterLoneHyphen(editor: Editor): boolean {
  const { selection } = editor.state;
  const { $from } = selection;
  if (!selection.empty || !$from.parent.isTextblock || $from.parent.type.spec.code) return false;
  if ($from.parent.textBetween(0, $from.parentOffset, "\n", "\n") !== "-") return false;
  return editor.commands.first(({ commands }) => [
    () => commands.splitListItem("listItem"),
    () => commands.splitBlock(),
  ]);
}
