import { Extension } from "@tiptap/core";
import { Plugin, PluginKey } from "@tiptap/pm/state";
import type { EditorView } from "@tiptap/pm/view";

// In Chromium's engine, a long chapter costs about what its visible part costs when each
// block is `content-visibility: auto`: the browser lays out and paints only the blocks near
// the view, and keeps for the others the height they had when last shown (an estimate of a
// few lines until then). The first and the last block are always laid out: the caret's jumps
// to the start and to the end of the text land inside them, and the browser places a caret
// only in lines it has laid out.
//
// A whole novel held in one chapter is some 3,000 blocks, and the browser still checks every
// one of them at each frame to learn whether it has come near the view: some 15 ms of each
// keystroke. In such a chapter, the blocks far from the view and from both ends of the
// selection are therefore held as `content-visibility: hidden`: the browser keeps their box
// at the height they had when last shown (or the same estimate), so the page, its scroll bar
// and the scroll position are unchanged, but stops watching them. The blocks around the view
// and around the selection's ends stay as before, so that the caret, the keyboard's moves and
// the selection behave as they did; the view is followed at each scroll, the selection at
// each change. Held blocks are out of the browser's find and of the accessibility tree.
//
// WebKit is the other way round: there, blocks skipped, held or merely contained (`contain:
// layout`) make the browser's own insertion of each typed character cost some 300 ms at the
// end of the whole novel, against 10 ms with every block laid out as usual. So none of this
// applies outside Chromium's engine.

/** Whether the page runs in Chromium's engine (Chromium, Chrome, Edge, WebView2). */
export function skipsBlocksCheaply(userAgent: string): boolean {
  return /\b(Chrome|Chromium|HeadlessChrome)\/\d/.test(userAgent);
}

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

/** The blocks laid out only near the view, but the first and the last (see above). */
const NEAR_VIEW_RULES =
  `${SCOPE} > * { content-visibility: auto; contain-intrinsic-size: auto 6em; }\n` +
  `${SCOPE} > :is(:first-child, :last-child) { content-visibility: visible; }`;

/** The live blocks of one editor view, and the style element that says which they are. */
class BlockWindow {
  private style: HTMLStyleElement | null;
  // The spans the applied rule was made from (the blocks in view, then the selection's
  // anchor and head), or null when no block is held.
  private applied: Range[] | null = null;
  // The first and last blocks in the window, once measured.
  private inView: Range | null = null;
  private frame = 0;

  constructor(private readonly view: EditorView) {
    document.addEventListener("scroll", this.onScroll, { capture: true, passive: true });
    window.addEventListener("resize", this.onScroll);
    this.style = document.createElement("style");
    this.style.textContent = NEAR_VIEW_RULES;
    document.head.append(this.style);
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
    if (!this.style) return;
    this.style.textContent =
      spans === null ? NEAR_VIEW_RULES : `${NEAR_VIEW_RULES}\n${hiddenBlocksRule(SCOPE, liveRanges(spans, this.view.state.doc.childCount))}`;
  }
}

const blockWindowKey = new PluginKey("blockWindow");

/**
 * In Chromium's engine, lays out only the blocks near the view, and holds those of a very
 * long text far from the view and the selection (see above); elsewhere, nothing.
 */
export const blockWindow = Extension.create({
  name: "blockWindow",

  addProseMirrorPlugins() {
    return [
      new Plugin({
        key: blockWindowKey,
        view(view) {
          if (typeof requestAnimationFrame !== "function" || !skipsBlocksCheaply(navigator.userAgent)) return {};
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
