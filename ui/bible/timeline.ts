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

/** The titles of the nodes an event is linked to, in the order of its links; vanished nodes are skipped. */
export function linkedTitles(eventId: string, links: readonly EventLink[], nodes: readonly Node[]): string[] {
  const byId = new Map(nodes.map((n) => [n.id, n]));
  const titles: string[] = [];
  for (const link of links) {
    if (link.eventId !== eventId) continue;
    const node = byId.get(link.nodeId);
    if (node) titles.push(node.title);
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
