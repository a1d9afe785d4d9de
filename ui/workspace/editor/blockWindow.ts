import { Extension } from "@tiptap/core";
import { Plugin, PluginKey } from "@tiptap/pm/state";
import type { EditorView } from "@tiptap/pm/view";

// A whole novel held in one chapter is some 3,000 blocks. Each block is already laid out
// only near the view (`content-visibility: auto` in editor.css), but the browser still
// checks every one of them at each frame to learn whether it has come near the view: some
// 15 ms of each keystroke, a third of its time. In such a chapter, the blocks far from the view
// and from both ends of the selection are therefore held as `content-visibility: hidden`:
// the browser keeps their box at the height they had when last shown (or the same
// estimate), so the page, its scroll bar and the scroll position are unchanged, but stops
// watching them. The blocks around the view and around the selection's ends stay as
// before, so that the caret, the keyboard's moves and the selection behave as they did;
// the view is followed at each scroll, the selection at each change.

/** Below this many blocks, a chapter is left entirely to the browser. */
export const WINDOW_MIN_BLOCKS = 400;
/** Blocks kept live on each side of the blocks in view and of each end of the selection. */
export const WINDOW_REACH = 120;

/** A run of blocks: indexes of the document's top-level blocks, both ends included. */
export type Range = readonly [number, number];

/**
 * The runs of blocks kept live around `spans` (runs of block indexes, such as the blocks in
 * view, or one block for an end of the selection) in a text of `count` blocks: `reach`
 * blocks on each side of each span, clipped to the text, overlapping or touching runs
 * merged, in order.
 */
export function liveRanges(spans: readonly Range[], count: number, reach = WINDOW_REACH): Range[] {
  const runs = spans
    .map(([from, to]) => [Math.max(0, from - reach), Math.min(count - 1, to + reach)] as [number, number])
    .filter(([from, to]) => from <= to)
    .sort((a, b) => a[0] - b[0]);
  const merged: [number, number][] = [];
  for (const run of runs) {
    const last = merged[merged.length - 1];
    if (last && run[0] <= last[1] + 1) last[1] = Math.max(last[1], run[1]);
    else merged.push([...run]);
  }
  return merged;
}

/**
 * The style rule that holds every block outside `ranges` (and other than the first and
 * the last block, always laid out) as hidden, for the editor element matched by `scope`.
 */
export function hiddenBlocksRule(scope: string, ranges: readonly Range[]): string {
  const kept = [":first-child", ":last-child", ...ranges.map(([from, to]) => `:nth-child(n+${from + 1}):nth-child(-n+${to + 1})`)];
  return `${scope} > :not(${kept.join(", ")}) { content-visibility: hidden; }`;
}

/**
 * The index of the block under the height `y` of the window, given the tops of the blocks
 * in order (window pixels): the last block whose top is at or above `y`, the first if none.
 */
export function blockAt(count: number, topOf: (index: number) => number, y: number): number {
  let low = 0;
  let high = count - 1;
  while (low < high) {
    const mid = Math.ceil((low + high) / 2);
    if (topOf(mid) <= y) low = mid;
    else high = mid - 1;
  }
  return low;
}

const SCOPE = ".manuscript-host > .ProseMirror";

/** The live blocks of one editor view, and the style element that says which they are. */
class BlockWindow {
  private style: HTMLStyleElement | null = null;
  // The spans the applied rule was made from (the blocks in view, then the selection's
  // anchor and head), or null when no block is held.
  private applied: Range[] | null = null;
  // The first and last blocks in the window, once measured.
  private inView: Range | null = null;
  private frame = 0;

  constructor(private readonly view: EditorView) {
    document.addEventListener("scroll", this.onScroll, { capture: true, passive: true });
    window.addEventListener("resize", this.onScroll);
  }

  update(view: EditorView, prevDoc: EditorView["state"]["doc"]): void {
    // A block added or removed moves the blocks in view: they are found again before the
    // next frame (reading the layout that frame makes anyway).
    if (view.state.doc.childCount !== prevDoc.childCount) this.measureSoon();
    this.refresh();
  }

  destroy(): void {
    cancelAnimationFrame(this.frame);
    document.removeEventListener("scroll", this.onScroll, { capture: true });
    window.removeEventListener("resize", this.onScroll);
    this.style?.remove();
    this.style = null;
  }

  private onScroll = (event: Event): void => {
    const target = event.target;
    if (event.type === "scroll" && target instanceof Node && target !== document && !target.contains(this.view.dom)) return;
    this.measure();
    this.refresh();
  };

  private measureSoon(): void {
    if (this.frame !== 0) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      this.measure();
      this.refresh(true);
    });
  }

  /** Finds the blocks at the top and at the bottom of the window. */
  private measure(): void {
    const { dom } = this.view;
    const blocks = dom.children;
    if (blocks.length < WINDOW_MIN_BLOCKS || !dom.isConnected) {
      this.inView = null;
      return;
    }
    const top = (i: number) => blocks[i].getBoundingClientRect().top;
    this.inView = [blockAt(blocks.length, top, 0), blockAt(blocks.length, top, window.innerHeight)];
  }

  /** Writes the rule again when what it was made from has moved far enough. */
  private refresh(measured = false): void {
    const { doc, selection } = this.view.state;
    const count = doc.childCount;
    // Nothing is held in a shorter text, nor until the blocks in view are known (an editor
    // not in the page is measured again at its next change).
    if (count < WINDOW_MIN_BLOCKS || this.inView === null) {
      if (count >= WINDOW_MIN_BLOCKS && !measured) this.measureSoon();
      this.apply(null);
      return;
    }
    const at = (i: number): Range => {
      const clipped = Math.min(Math.max(i, 0), count - 1);
      return [clipped, clipped];
    };
    const spans: Range[] = [this.inView, at(selection.$anchor.index(0)), at(selection.$head.index(0))];
    const moved = (a: Range, b: Range) => Math.abs(a[0] - b[0]) > WINDOW_REACH / 2 || Math.abs(a[1] - b[1]) > WINDOW_REACH / 2;
    const applied = this.applied;
    if (applied && spans.every((span, i) => !moved(span, applied[i]))) return;
    this.apply(spans);
  }

  private apply(spans: Range[] | null): void {
    if (spans === null && this.applied === null) return;
    this.applied = spans;
    if (spans === null) {
      if (this.style) this.style.textContent = "";
      return;
    }
    if (!this.style) {
      this.style = document.createElement("style");
      document.head.append(this.style);
    }
    this.style.textContent = hiddenBlocksRule(SCOPE, liveRanges(spans, this.view.state.doc.childCount));
  }
}

const blockWindowKey = new PluginKey("blockWindow");

/** Holds the blocks of a very long text far from the view and the selection (see above). */
export const blockWindow = Extension.create({
  name: "blockWindow",

  addProseMirrorPlugins() {
    return [
      new Plugin({
        key: blockWindowKey,
        view(view) {
          if (typeof requestAnimationFrame !== "function") return {};
          const live = new BlockWindow(view);
          return {
            update: (v, prev) => live.update(v, prev.doc),
            destroy: () => live.destroy(),
          };
        },
      }),
    ];
  },
});
