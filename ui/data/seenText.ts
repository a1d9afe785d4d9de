// What one window last read or wrote of each node's text, so that a save never replaces,
// unseen, a text that another window (another instance on the same database, another tab
// on the same storage) stored meanwhile. Both repositories keep one and ask it the same
// two questions before they replace a node's text: has the stored `updated_at` moved since
// this window read or wrote it; and if so, is the stored text another window's.

interface Seen {
  /** The node's `updated_at` as this window last read or wrote it. */
  updatedAt: string;
  /** Its text then. */
  content: string;
}

export class SeenText {
  readonly #seen = new Map<string, Seen>();

  /** The node as it was read, or as this window has just written it. */
  saw(id: string, updatedAt: string, content: string): void {
    this.#seen.set(id, { updatedAt, content });
  }

  forget(id: string): void {
    this.#seen.delete(id);
  }

  /** This window read or wrote the node, and its stored `updated_at` is no longer that one. */
  movedSince(id: string, storedUpdatedAt: string): boolean {
    const seen = this.#seen.get(id);
    return seen !== undefined && seen.updatedAt !== storedUpdatedAt;
  }

  /**
   * Whether the stored text of a node whose `updated_at` moved is another window's, to be
   * kept as a version before `next` replaces it: neither the text this window knew nor the
   * one about to be stored. A change of title, status or place alone keeps nothing.
   */
  otherWindowText(id: string, storedContent: string, next: string): boolean {
    const seen = this.#seen.get(id);
    return seen !== undefined && storedContent !== seen.content && storedContent !== next;
  }
}
