import { buildTree } from "../tree";
import type { Node, TreeNode } from "../records";
import { useManuscriptStore } from "./manuscriptStore";

// One cache for the whole page: the last node list seen and its tree. The store
// replaces the list on every change, so the same list object always means the same
// tree, and every screen shares one tree between changes.
let cachedNodes: readonly Node[] | null = null;
let cachedTree: TreeNode[] = [];

/** The tree of a node list, rebuilt only when the list object changes. */
export function treeOf(nodes: readonly Node[]): TreeNode[] {
  if (nodes !== cachedNodes) {
    cachedTree = buildTree(nodes);
    cachedNodes = nodes;
  }
  return cachedTree;
}

/** The open manuscript's tree, for a screen. */
export function useTree(): TreeNode[] {
  return treeOf(useManuscriptStore((s) => s.nodes));
}
