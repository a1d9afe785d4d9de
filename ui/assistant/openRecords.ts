import type { Node, Project } from "../data/records";
import { useManuscriptStore } from "../data/stores/manuscriptStore";

export interface OpenRecords {
  projectId: string | null;
  nodeId: string | null;
  /** The open manuscript's record (null when none is open). */
  project: Project | null;
  /** The open chapter's record (null when none is open). */
  node: Node | null;
}

/** The open manuscript and chapter as the manuscript store holds them now. */
export function openRecords(): OpenRecords {
  const { projects, projectId, nodes, nodeId } = useManuscriptStore.getState();
  return {
    projectId,
    nodeId,
    project: projects.find((p) => p.id === projectId) ?? null,
    node: nodes.find((n) => n.id === nodeId) ?? null,
  };
}
