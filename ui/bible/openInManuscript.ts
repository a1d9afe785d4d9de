import { useManuscriptStore } from "../data/stores/manuscriptStore";
import { useViewStore } from "../data/stores/viewStore";

/** Opens a chapter or scene in the manuscript view. */
export function openInManuscript(nodeId: string): void {
  void useManuscriptStore.getState().openNode(nodeId);
  useViewStore.getState().setView("manuscript");
}
