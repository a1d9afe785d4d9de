// What a change of the manuscript store means for a change still waiting to be saved
// in the editor. Checked as soon as the store changes, before the editor loads what
// comes next, so that the waiting change is saved under the node it was typed in while
// the editor still holds that node's text.

export interface StoreSnapshot {
  projectId: string | null;
  nodeId: string | null;
  reloadToken: number;
  nodes: readonly { id: string }[];
}

export type LeaveAction =
  /** Nothing to do for the waiting change. */
  | "none"
  /** Its node is being left (another node or manuscript): save it now. */
  | "flush"
  /** Its node reloads newer text from the store (a restored version): drop it. */
  | "drop"
  /** Its node was deleted: drop it and never save under that id again. */
  | "deleted";

export function leaveAction(
  prev: StoreSnapshot,
  next: StoreSnapshot,
  loadedId: string | null,
): LeaveAction {
  if (loadedId === null) return "none";
  const sameProject = next.projectId === prev.projectId;
  const wasThere = prev.nodes.some((n) => n.id === loadedId);
  const isThere = next.nodes.some((n) => n.id === loadedId);
  // Within one manuscript, a node that leaves the list was deleted. (When another
  // manuscript opens, the whole list is replaced and the node still exists.)
  if (sameProject && wasThere && !isThere) return "deleted";
  if (!sameProject || next.nodeId !== loadedId) return "flush";
  if (next.reloadToken !== prev.reloadToken) return "drop";
  return "none";
}
