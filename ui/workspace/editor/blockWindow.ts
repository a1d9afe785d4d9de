import { Extension } from "@tiptap/core";
import { Plugin, PluginKey } from "@tiptap/pm/state";
import type { EditorView } from "@tiptap/pm/view";

// A whole novel held in one chapter is some 3,000 blocks. Each block is already laid out
// only near the view (`content-visibility: auto` in editor.css), but the browser still
// checks every one of them at each frame to learn whether it has come near the view, which
// costs more than the rest of a keystroke. In such a chapter, the blocks far from the view
// and from both ends of the selection are therefore held as `content-visibility: hidden`:
// the browser keeps their box at the height they had when last shown (or the same
// estimate), so the page, its scroll bar and the scroll position are unchanged, but stops
// watching them. The blocks around the view and around the selection's ends stay as
// before, so that the caret, the keyboard's moves and the selection behave as they did;
// the view is followed at each scroll, the selection at each change.

/** Below this many blocks, a chapter is left entirely to the browser. */
export const WINDOW_MIN_BLOCKS = 400;
/** Blocks kept live on each side of the view's middle block and of each end of the selection. */
export const WINDOW_REACH = 120;

/** A run of blocks kept live: indexes of the document's top-level blocks, both ends included. */
export type Range = readonly [number, number];

/**
 * The runs of blocks kept live around `centres` (block indexes) in a text of `count`
 * blocks: `reach` blocks on each side of each centre, clipped to the text, overlapping or
 * touching runs merged, in order.
 */
export function liveRanges(centres: readonly number[], count: number, reach = WINDOW_REACH): Range[] {
  const runs = centres
    .map((c) => [Math.max(0, c - reach), Math.min(count - 1, c + reach)] as [number, number])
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
  // The centres the applied rule was made from (the view's middle block, then the
  // selection's anchor and head), or null when no block is held.
  private applied: number[] | null = null;
  private viewCentre: number | null = null;
  private frame = 0;

  constructor(private readonly view: EditorView) {
    document.addEventListener("scroll", this.onScroll, { capture: true, passive: true });
    window.addEventListener("resize", this.onScroll);
    this.refresh(true);
  }

  update(view: EditorView, prevDoc: EditorView["state"]["doc"]): void {
    const { doc } = view.state;
    // A block added or removed moves the view's middle block: it is found again before
    // the next frame (reading the layout the frame would make anyway).
    if (doc.childCount !== prevDoc.childCount) this.measureSoon();
    this.refresh(false);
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
    this.refresh(false);
  };

  private measureSoon(): void {
    cancelAnimationFrame(this.frame);
    this.frame = requestAnimationFrame(() => {
      this.measure();
      this.refresh(false);
    });
  }

  /** Finds the block in the middle of the window. */
  private measure(): void {
    const { dom } = this.view;
    const blocks = dom.children;
    if (blocks.length < WINDOW_MIN_BLOCKS || !dom.isConnected) {
      this.viewCentre = null;
      return;
    }
    this.viewCentre = blockAt(blocks.length, (i) => blocks[i].getBoundingClientRect().top, window.innerHeight / 2);
  }

  /** Writes the rule again when a centre has moved far enough from where it was applied. */
  private refresh(force: boolean): void {
    const { doc, selection } = this.view.state;
    const count = doc.childCount;
    if (count < WINDOW_MIN_BLOCKS) {
      this.apply(null);
      return;
    }
    if (this.viewCentre === null) {
      // Nothing is held until the view's middle block is known.
      this.measureSoon();
      this.apply(null);
      return;
    }
    const clip = (i: number) => Math.min(Math.max(i, 0), count - 1);
    const centres = [clip(this.viewCentre), clip(selection.$anchor.index(0)), clip(selection.$head.index(0))];
    const far = (a: number, b: number) => Math.abs(a - b) > WINDOW_REACH / 2;
    if (!force && this.applied && this.applied.every((c, i) => !far(c, centres[i]))) return;
    this.apply(centres);
  }

  private apply(centres: number[] | null): void {
    this.applied = centres;
    if (centres === null) {
      if (this.style) this.style.textContent = "";
      return;
    }
    if (!this.style) {
      this.style = document.createElement("style");
      document.head.append(this.style);
    }
    this.style.textContent = hiddenBlocksRule(SCOPE, liveRanges(centres, this.view.state.doc.childCount));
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
