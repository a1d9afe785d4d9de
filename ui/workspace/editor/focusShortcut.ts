import { Extension } from "@tiptap/core";

// Ctrl+Enter (Cmd+Enter) belongs to the window: it enters and leaves focus mode. The
// base kit would also insert a line break (or leave a code block) for it, so the
// editor claims the key and does nothing; the window-level listener still sees it.
export const reserveFocusShortcut = Extension.create({
  name: "reserveFocusShortcut",
  priority: 1001,
  addKeyboardShortcuts() {
    return { "Mod-Enter": () => true };
  },
});
