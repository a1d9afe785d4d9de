// The manuscript tree built from the flat node list, counts over it, and where a
// dragged node may go.

import { WORDS_PER_PAGE, canNest } from "./kinds";
import type { Node, NodeKind, TreeNode } from "./records";

/** Where a dragged node goes relative to the row it is dropped on. */
export type DropPlace = "before" | "inside" | "after";

function byPosition(a: { position: number }, b: { position: number }): number {
  return a.position - b.position;
}

/**
 * The top-level tree nodes of a flat list: copies with their `children`, every
 * level sorted by position (stable, so equal positions keep list order). A node
 * whose parent is not in the list is a top-level node; so is a node caught in a
 * parent cycle, which would otherwise vanish from the tree and make every walk
 * over it endless. The input list is left unchanged.
 */
export function buildTree(nodes: readonly Node[]): TreeNode[] {
  const byId = new Map<string, TreeNode>();
  for (const node of nodes) byId.set(node.id, { ...node, children: [] });

  const inCycle = (start: TreeNode): boolean => {
    const seen = new Set<string>([start.id]);
    for (let id = start.parentId; id !== null; ) {
      if (seen.has(id)) return id === start.id;
      const parent = byId.get(id);
      if (!parent) return false;
      seen.add(id);
      id = parent.parentId;
    }
    return false;
  };

  const roots: TreeNode[] = [];
  for (const copy of byId.values()) {
    const parent = copy.parentId === null ? undefined : byId.get(copy.parentId);
    if (parent && !inCycle(copy)) parent.children.push(copy);
    else roots.push(copy);
  }
  // Copies were visited in first-seen order; restore input order of the survivors
  // (a later duplicate replaces an earlier one but sits where the list put it last).
  const order = new Map<string, number>();
  nodes.forEach((n, i) => order.set(n.id, i));
  const sortLevel = (level: TreeNode[]) => {
    level.sort((a, b) => byPosition(a, b) || order.get(a.id)! - order.get(b.id)!);
    for (const child of level) sortLevel(child.children);
  };
  sortLevel(roots);
  return roots;
}

/** Words of the given tree nodes and all their descendants, parts included. */
export function totalWords(trees: readonly TreeNode[]): number {
  let sum = 0;
  for (const t of trees) sum += t.wordCount + totalWords(t.children);
  return sum;
}

/** Pages for a word count: none for no words, else at least one, halves rounded up. */
export function pageCount(words: number): number {
  if (words <= 0) return 0;
  return Math.max(1, Math.round(words / WORDS_PER_PAGE));
}

/** The nodes under `parentId` (null: the top level), without `excludeId`, by position. */
export function siblingsOf(
  nodes: readonly Node[],
  parentId: string | null,
  excludeId: string | null,
): Node[] {
  return nodes.filter((n) => n.parentId === parentId && n.id !== excludeId).sort(byPosition);
}

/**
 * True when `ancestorId` is a proper ancestor of `nodeId`. A damaged list whose
 * parents loop answers false rather than walking forever.
 */
export function isDescendant(nodes: readonly Node[], ancestorId: string, nodeId: string): boolean {
  const byId = new Map(nodes.map((n) => [n.id, n]));
  const seen = new Set<string>([nodeId]);
  let parentId = byId.get(nodeId)?.parentId ?? null;
  while (parentId !== null) {
    if (parentId === ancestorId) return true;
    if (seen.has(parentId)) return false;
    seen.add(parentId);
    parentId = byId.get(parentId)?.parentId ?? null;
  }
  return false;
}

/**
 * The ids of every node under `id`, gathered level by level as the database's cascade
 * deletes them. A damaged list whose parents loop ends the walk rather than running on.
 */
export function descendantsOf(nodes: readonly Node[], id: string): Set<string> {
  const found = new Set<string>([id]);
  for (let grew = true; grew; ) {
    grew = false;
    for (const n of nodes) {
      if (n.parentId !== null && found.has(n.parentId) && !found.has(n.id)) {
        found.add(n.id);
        grew = true;
      }
    }
  }
  found.delete(id);
  return found;
}

/**
 * Where a node dropped on a row goes: its new parent (null: the top level), or undefined
 * when the drop is refused (onto itself or under itself, a nesting that the kinds do not
 * allow, or a node that is not in the list).
 */
export function dropParent(
  nodes: readonly Node[],
  draggedId: string,
  targetId: string,
  place: DropPlace,
): { parentId: string | null } | undefined {
  if (draggedId === targetId) return undefined;
  const dragged = nodes.find((n) => n.id === draggedId);
  const target = nodes.find((n) => n.id === targetId);
  if (!dragged || !target) return undefined;
  if (isDescendant(nodes, draggedId, targetId)) return undefined;
  let parentId: string | null;
  let parentKind: NodeKind | null;
  if (place === "inside") {
    parentId = target.id;
    parentKind = target.kind;
  } else if (target.parentId === null) {
    parentId = null;
    parentKind = null;
  } else {
    const parent = nodes.find((n) => n.id === target.parentId);
    if (!parent) return undefined;
    parentId = parent.id;
    parentKind = parent.kind;
  }
  if (parentId === draggedId) return undefined;
  return canNest(parentKind, dragged.kind) ? { parentId } : undefined;
}
