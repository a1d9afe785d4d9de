// What the progress screen shows, worked out from the open manuscript: the words written
// each recorded day, today's words, the writing days, the characters, and the chapters
// with their targets. Plain functions over the store's data, recomputed at each display.

import type { Node, ProgressPoint, TreeNode } from "../data/records";

/** How many of the latest recorded days the chart and the writing days cover. */
export const RECENT_DAYS = 30;

export interface WrittenDay {
  day: string;
  /** Words added since the previous row (all of them for the first row), never below 0. */
  written: number;
}

/**
 * The last `RECENT_DAYS` rows as words written that day. A day that lost words wrote 0;
 * the next day counts from what was left, so a deletion is never charged twice.
 */
export function recentDays(rows: readonly ProgressPoint[]): WrittenDay[] {
  const days = rows.map((row, i) => ({
    day: row.day,
    written: Math.max(0, row.words - (i === 0 ? 0 : rows[i - 1].words)),
  }));
  return days.slice(-RECENT_DAYS);
}

/** The largest day among them, 0 when none wrote anything. */
export function bestDay(days: readonly WrittenDay[]): number {
  return days.reduce((best, d) => Math.max(best, d.written), 0);
}

export function writingDays(days: readonly WrittenDay[]): number {
  return days.filter((d) => d.written > 0).length;
}

/** A time's UTC date in the rows' form, "YYYY-MM-DD". */
export function utcDay(at: Date): string {
  return at.toISOString().slice(0, 10);
}

/** Words written today: the total less the latest row before today (0 without one), never below 0. */
export function todaysWords(total: number, rows: readonly ProgressPoint[], today: string): number {
  let base = 0;
  for (const row of rows) if (row.day < today) base = row.words;
  return Math.max(0, total - base);
}

/**
 * Characters of a chapter's HTML, spaces included, as competitions count them: block ends
 * become spaces, tags go, an entity is one character ("&nbsp;" a space), runs of white
 * space count once, and the ends are trimmed. Counted in UTF-16 code units.
 */
export function signCount(html: string): number {
  return html
    .replace(/<\/(?:p|h[1-6]|blockquote|li)>/g, " ")
    .replace(/<[^>]*>/g, "")
    .replace(/&nbsp;/g, " ")
    .replace(/&(?:[a-z]+|#[0-9]+);/g, "x")
    .replace(/\s+/g, " ")
    .trim().length;
}

export function manuscriptSigns(nodes: readonly Node[]): number {
  return nodes.reduce((sum, n) => sum + (n.content ? signCount(n.content) : 0), 0);
}

/** Chapters and scenes of the tree, depth first, without the parts that hold them. */
export function flattenNodes(tree: readonly TreeNode[]): TreeNode[] {
  const out: TreeNode[] = [];
  const walk = (level: readonly TreeNode[]) => {
    for (const node of level) {
      if (node.kind !== "part") out.push(node);
      walk(node.children);
    }
  };
  walk(tree);
  return out;
}

/** A count's unit: the singular when the value is not above 1 ("0 mot", "1 mot", "2 mots"). */
export function unit(value: number, singular: string, plural: string): string {
  return value > 1 ? plural : singular;
}
