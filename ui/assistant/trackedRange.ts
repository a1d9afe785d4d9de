// A passage of the live editor followed through the changes made to the text after it was
// chosen: text typed before it moves it, text typed inside it changes what it covers. The
// positions are mapped through every transaction the editor applies, those that plugins
// append included; a change that came some other way (a document replaced without a
// transaction) leaves the passage unknown rather than guessed.
import type { Editor } from "@tiptap/core";
import type { Node as PmNode } from "@tiptap/pm/model";
import type { Transaction } from "@tiptap/pm/state";

export interface PassageRange {
  from: number;
  to: number;
}

export interface RangeTracker {
  /** Where the passage is now in `editor`, or null when that can no longer be told. */
  rangeIn(editor: Editor): PassageRange | null;
  /** Stops following the editor. */
  release(): void;
}

interface TransactionEvent {
  transaction: Transaction;
  appendedTransactions?: Transaction[];
}

/** Follows the passage `from`–`to` of the editor's current document. */
export function trackRange(editor: Editor, from: number, to: number): RangeTracker {
  let range: PassageRange | null = { from, to };
  // The document the range refers to.
  let doc: PmNode = editor.state.doc;

  const follow = ({ transaction, appendedTransactions = [] }: TransactionEvent) => {
    for (const tr of [transaction, ...appendedTransactions]) {
      if (range === null) return;
      if (!tr.docChanged) continue;
      if (tr.before !== doc) {
        range = null;
        return;
      }
      // Text typed right before the passage or right after it stays outside it.
      const start = tr.mapping.map(range.from, 1);
      const end = tr.mapping.map(range.to, -1);
      range = { from: start, to: Math.max(start, end) };
      doc = tr.doc;
    }
  };
  editor.on("transaction", follow);

  return {
    rangeIn(target) {
      if (target !== editor || editor.isDestroyed || range === null || editor.state.doc !== doc) return null;
      return range;
    },
    release() {
      editor.off("transaction", follow);
      range = null;
    },
  };
}
