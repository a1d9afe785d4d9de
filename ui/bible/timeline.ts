// Rules of the timeline that do not need the screen: the story order, which side of
// a block a drop lands on, and what a block says of its chapters.

import type { Event, EventLink, Node } from "../data/records";

/** The drag payload's type: the dragged event's id as plain text. */
export const EVENT_DRAG_TYPE = "text/plain";

export type DropSide = "before" | "after";

/** The events in story order (ascending sort key; equal keys keep the list's order). */
export function storyOrder(events: readonly Event[]): Event[] {
  return [...events].sort((a, b) => a.sortKey - b.sortKey);
}

/** Before the block when the pointer is in its left half, after it otherwise. */
export function dropSideAt(pointerX: number, blockLeft: number, blockWidth: number): DropSide {
  return pointerX - blockLeft < blockWidth / 2 ? "before" : "after";
}

/**
 * The titles of the nodes each event is linked to, in the order of its links; links to
 * vanished nodes are skipped, and an event without a remaining link has no entry.
 */
export function chapterTitles(links: readonly EventLink[], nodes: readonly Node[]): Map<string, string[]> {
  const byId = new Map(nodes.map((n) => [n.id, n]));
  const titles = new Map<string, string[]>();
  for (const link of links) {
    const node = byId.get(link.nodeId);
    if (!node) continue;
    const list = titles.get(link.eventId);
    if (list) list.push(node.title);
    else titles.set(link.eventId, [node.title]);
  }
  return titles;
}

/** The question asked before an event is deleted. */
export function deleteEventQuestion(title: string): string {
  return `Supprimer « ${title} » ?`;
}

/** Brings an element into view, smoothly: nearest edge vertically, centred horizontally. */
export function scrollIntoViewById(id: string): void {
  document.getElementById(id)?.scrollIntoView({ behavior: "smooth", block: "nearest", inline: "center" });
}
