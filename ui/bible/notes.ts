// Rules of the idea box that do not need the screen.

import type { Note } from "../data/records";

export type NoteFilter = "all" | "chapter";

export const UNTITLED_NOTE = "Sans titre";

/** An idea's name in lists: its trimmed title, or "Sans titre". */
export function noteLabel(title: string | null): string {
  const trimmed = (title ?? "").trim();
  return trimmed || UNTITLED_NOTE;
}

/**
 * The ideas listed under a filter, in the store's order. The chapter filter with no
 * node open lists them all; the choice is kept for when a node opens.
 */
export function listedNotes(notes: readonly Note[], filter: NoteFilter, openNodeId: string | null): readonly Note[] {
  return effectiveFilter(filter, openNodeId) === "chapter" ? notes.filter((n) => n.nodeId === openNodeId) : notes;
}

/** The filter in force: the chapter filter only while a node is open. */
export function effectiveFilter(filter: NoteFilter, openNodeId: string | null): NoteFilter {
  return filter === "chapter" && openNodeId !== null ? "chapter" : "all";
}
