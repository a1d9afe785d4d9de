import { useEffect, useState, type DragEvent } from "react";
import type { TreeNode as TreeNodeRecord } from "../../data/records";
import { useManuscriptStore } from "../../data/stores/manuscriptStore";
import type { DropPlace } from "../../data/tree";
import { useViewStore } from "../../data/stores/viewStore";
import { formatCount } from "../../widgets/format";
import { CommitField } from "../../widgets/CommitField";

/** The drag payload: the dragged node's id as plain text. */
export const DRAG_TYPE = "text/plain";

/** Left inset of a row at a depth, in pixels. */
export function rowInset(depth: number): number {
  return 12 + 14 * depth;
}

/**
 * The drop zone under the pointer, from its height within the row (0 at the top,
 * 1 at the bottom): the upper third before, the lower third after, the middle
 * (both boundaries included) inside.
 */
export function zoneAt(fraction: number): DropPlace {
  if (fraction < 0.33) return "before";
  if (fraction > 0.67) return "after";
  return "inside";
}

/** The confirmation asked before a node and everything under it is deleted. */
export function deleteQuestion(title: string): string {
  return `Supprimer « ${title} » et son contenu ?`;
}

function pointerZone(event: DragEvent<HTMLElement>): DropPlace {
  const box = event.currentTarget.getBoundingClientRect();
  return zoneAt(box.height > 0 ? (event.clientY - box.top) / box.height : 0.5);
}

/** The line that shows where a dragged node would land, at the row's top or bottom edge. */
export function TreeDropMarker({ position }: { position: "top" | "bottom" }) {
  return (
    <span
      aria-hidden="true"
      className={`pointer-events-none absolute inset-x-2 h-0.5 rounded-full bg-ink ${position === "top" ? "top-0" : "bottom-0"}`}
    />
  );
}

export interface TreeNodeProps {
  node: TreeNodeRecord;
  depth: number;
}

/** One row of the manuscript tree, followed by its subtree. */
export function TreeNode({ node, depth }: TreeNodeProps) {
  const open = useManuscriptStore((s) => s.nodeId === node.id);
  const renameId = useViewStore((s) => s.renameId);
  const [renaming, setRenaming] = useState(false);
  const [zone, setZone] = useState<DropPlace | null>(null);

  // A node just created asks, through the view store, for its row to start renaming.
  useEffect(() => {
    if (renameId !== node.id) return;
    setRenaming(true);
    useViewStore.getState().setRenameId(null);
  }, [renameId, node.id]);

  const isPart = node.kind === "part";
  const childKind = node.kind === "part" ? "chapter" : node.kind === "chapter" ? "scene" : null;

  const onOpen = () => {
    if (isPart) return;
    void useManuscriptStore.getState().openNode(node.id);
    useViewStore.getState().setPanel(null);
  };

  const onAddChild = async () => {
    if (!childKind) return;
    const id = await useManuscriptStore.getState().addNode(childKind, node.id);
    if (id) useViewStore.getState().setRenameId(id);
  };

  const onDelete = () => {
    if (!window.confirm(deleteQuestion(node.title))) return;
    void useManuscriptStore.getState().deleteNode(node.id);
  };

  const onRename = (value: string) => {
    setRenaming(false);
    const title = value.trim();
    if (title && title !== node.title) void useManuscriptStore.getState().renameNode(node.id, title);
  };

  const onDragStart = (event: DragEvent<HTMLDivElement>) => {
    event.dataTransfer.setData(DRAG_TYPE, node.id);
    event.dataTransfer.effectAllowed = "move";
  };

  const onDragOver = (event: DragEvent<HTMLDivElement>) => {
    const place = pointerZone(event);
    // Browsers hide the payload until the drop; when it can be read, refused places are not offered.
    const dragged = event.dataTransfer.getData(DRAG_TYPE);
    if (dragged && !useManuscriptStore.getState().canDrop(dragged, node.id, place)) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = "move";
    if (place !== zone) setZone(place);
  };

  const onDragLeave = (event: DragEvent<HTMLDivElement>) => {
    const to = event.relatedTarget;
    if (to instanceof globalThis.Node && event.currentTarget.contains(to)) return;
    setZone(null);
  };

  const onDrop = (event: DragEvent<HTMLDivElement>) => {
    event.preventDefault();
    const place = zone ?? pointerZone(event);
    setZone(null);
    const dragged = event.dataTransfer.getData(DRAG_TYPE);
    if (dragged) void useManuscriptStore.getState().moveNode(dragged, node.id, place);
  };

  const classes = [
    "row group relative",
    open && zone !== "inside" ? "is-active" : "",
    zone === "inside" ? "bg-ink-12" : "",
    isPart ? "font-display text-[0.9375rem] tracking-[-0.006em]" : "",
  ]
    .filter(Boolean)
    .join(" ");

  return (
    <>
      <div
        className={classes}
        style={{ paddingLeft: rowInset(depth) }}
        draggable={!renaming}
        data-node-id={node.id}
        data-kind={node.kind}
        onDragStart={onDragStart}
        onDragOver={onDragOver}
        onDragLeave={onDragLeave}
        onDragEnd={() => setZone(null)}
        onDrop={onDrop}
      >
        {renaming ? (
          <CommitField
            initial={node.title}
            aria-label="Titre"
            className="min-w-0 flex-1 bg-transparent outline-none"
            onCommit={onRename}
            onCancel={() => setRenaming(false)}
          />
        ) : (
          <>
            <button
              type="button"
              className={`min-w-0 flex-1 truncate text-left ${isPart ? "cursor-default" : ""}`}
              title="Double-clic pour renommer"
              onClick={onOpen}
              onDoubleClick={() => setRenaming(true)}
              onKeyDown={(event) => {
                // The keyboard's way to rename, as in file managers.
                if (event.key === "F2") {
                  event.preventDefault();
                  setRenaming(true);
                }
              }}
            >
              {node.title}
            </button>
            <span className="shrink-0 text-xs tabular-nums text-ink-45 group-hover:hidden group-focus-within:hidden">
              {node.wordCount > 0 ? formatCount(node.wordCount) : ""}
            </span>
            <span className="hidden shrink-0 items-center gap-0.5 group-hover:flex group-focus-within:flex">
              {childKind && (
                <button
                  type="button"
                  className="icon-btn"
                  title={childKind === "chapter" ? "Ajouter un chapitre" : "Ajouter une scène"}
                  aria-label={childKind === "chapter" ? "Ajouter un chapitre" : "Ajouter une scène"}
                  onClick={() => void onAddChild()}
                >
                  +
                </button>
              )}
              <button type="button" className="icon-btn" title="Supprimer" aria-label="Supprimer" onClick={onDelete}>
                ✕
              </button>
            </span>
          </>
        )}
        {zone === "before" && <TreeDropMarker position="top" />}
        {zone === "after" && <TreeDropMarker position="bottom" />}
      </div>
      {node.children.map((child) => (
        <TreeNode key={child.id} node={child} depth={depth + 1} />
      ))}
    </>
  );
}
