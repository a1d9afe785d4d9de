import type { Editor } from "@tiptap/core";

// The live manuscript editor, published for the panels that read or change the text
// beside it (selection bubble, suggestion panel, chapter discussion). One value for
// the whole page: there is never more than one manuscript editor mounted.

type Listener = () => void;

let current: Editor | null = null;
const listeners = new Set<Listener>();

export function setCurrentEditor(editor: Editor | null): void {
  if (editor === current) return;
  current = editor;
  // A copy, so that a listener that unsubscribes (or subscribes) while being told
  // does not change who else is told this time.
  for (const listener of [...listeners]) listener();
}

export function getCurrentEditor(): Editor | null {
  return current;
}

export function subscribeCurrentEditor(listener: Listener): () => void {
  // A Set keeps insertion order; wrapping lets the same function subscribe twice
  // and be removed once per subscription.
  const entry: Listener = () => listener();
  listeners.add(entry);
  return () => {
    listeners.delete(entry);
  };
}
