// The print-only layouts: the whole manuscript, or one story-bible entry. The root shows
// them while the view store says a print is under way; on screen they stay hidden, and in
// print they are all that shows (the print rules are in styles/print.css).

import { Fragment, type ReactNode } from "react";
import { ENTITY_KIND_LABELS } from "../data/kinds";
import type { Project, TreeNode } from "../data/records";
import { useBibleStore } from "../data/stores/bibleStore";
import { useManuscriptStore } from "../data/stores/manuscriptStore";
import { useTree } from "../data/stores/useTree";
import { useViewStore } from "../data/stores/viewStore";
import { flattenTree, parseBlocks, type Block, type Run } from "../blocks/blocks";

/** The runs as text: italic in em, then bold in strong (strong outside em); a hard break stays one. */
export function PrintRuns({ runs }: { runs: readonly Run[] }) {
  return (
    <>
      {runs.map((run, i) => {
        let out: ReactNode = run.text.split("\n").map((line, k) => (
          <Fragment key={k}>
            {k > 0 && <br />}
            {line}
          </Fragment>
        ));
        if (run.italic) out = <em>{out}</em>;
        if (run.bold) out = <strong>{out}</strong>;
        return <Fragment key={i}>{out}</Fragment>;
      })}
    </>
  );
}

function PrintBlock({ block }: { block: Block }) {
  switch (block.kind) {
    case "hr":
      return <hr />;
    case "h1":
      return (
        <h1>
          <PrintRuns runs={block.runs} />
        </h1>
      );
    case "h2":
      return (
        <h2>
          <PrintRuns runs={block.runs} />
        </h2>
      );
    case "quote":
      return (
        <blockquote>
          <p>
            <PrintRuns runs={block.runs} />
          </p>
        </blockquote>
      );
    case "p":
      return (
        <p>
          <PrintRuns runs={block.runs} />
        </p>
      );
  }
}

/** The manuscript for the printer: a title page, then every node, each top-level one on a new page. */
export function ManuscriptPrintSheet({ project, tree }: { project: Project; tree: readonly TreeNode[] }) {
  return (
    <div className="print-sheet">
      <h1 className="print-title">{project.title}</h1>
      {project.subtitle && <p className="print-subtitle">{project.subtitle}</p>}
      {project.author && <p className="print-subtitle">{project.author}</p>}
      {flattenTree(tree).map(({ node, depth }) => (
        <section key={node.id} className={depth === 0 ? "print-section print-break" : "print-section"}>
          <h2 className="print-heading">{node.title}</h2>
          <div className="manuscript">
            {parseBlocks(node.content).map((block, i) => (
              <PrintBlock key={i} block={block} />
            ))}
          </div>
        </section>
      ))}
    </div>
  );
}

/** One story-bible entry for the printer; nothing when the entry is not in the bible. */
export function EntityPrintSheet({ entityId }: { entityId: string }) {
  const entities = useBibleStore((s) => s.entities);
  const relations = useBibleStore((s) => s.relations);
  const mentions = useBibleStore((s) => s.mentions);
  const nodes = useManuscriptStore((s) => s.nodes);
  const entity = entities.find((e) => e.id === entityId);
  if (!entity) return null;

  const names = new Map(entities.map((e) => [e.id, e.name]));
  const links = relations.flatMap((r) => {
    const other = r.fromEntity === entityId ? r.toEntity : r.toEntity === entityId ? r.fromEntity : null;
    const name = other === null ? undefined : names.get(other);
    return name === undefined ? [] : [{ id: r.id, text: `${r.label} — ${name}` }];
  });
  const mentioned = new Set(mentions.filter((m) => m.entityId === entityId).map((m) => m.nodeId));
  const appearsIn = nodes
    .filter((n) => mentioned.has(n.id))
    .sort((a, b) => a.position - b.position)
    .map((n) => n.title);
  const fields = Object.entries(entity.fields);

  return (
    <div className="print-sheet print-entity">
      <p className="print-kind">{ENTITY_KIND_LABELS[entity.kind]}</p>
      <h1 className="print-heading">{entity.name}</h1>
      {entity.summary && <p className="print-summary">{entity.summary}</p>}
      {fields.length > 0 && (
        <dl className="print-fields">
          {fields.map(([name, value]) => (
            <div key={name}>
              <dt>{name}</dt>
              {/* An empty value still prints its row at full height, with its rule. */}
              <dd>{value === "" ? " " : value}</dd>
            </div>
          ))}
        </dl>
      )}
      {links.length > 0 && (
        <>
          <h2 className="print-subheading">Liens</h2>
          <ul>
            {links.map((l) => (
              <li key={l.id}>{l.text}</li>
            ))}
          </ul>
        </>
      )}
      {entity.tags.length > 0 && <p className="print-tags">Étiquettes : {entity.tags.join(", ")}</p>}
      {appearsIn.length > 0 && <p className="print-tags">Apparaît dans : {appearsIn.join(", ")}</p>}
    </div>
  );
}

function OpenManuscriptSheet() {
  const project = useManuscriptStore((s) => s.projects.find((p) => p.id === s.projectId) ?? null);
  const tree = useTree();
  return project ? <ManuscriptPrintSheet project={project} tree={tree} /> : null;
}

/** What the root prints: the open manuscript while `printing`, the entry named by `printEntityId`. */
export function PrintSheets() {
  const printing = useViewStore((s) => s.printing);
  const entityId = useViewStore((s) => s.printEntityId);
  return (
    <>
      {printing && <OpenManuscriptSheet />}
      {entityId !== null && <EntityPrintSheet entityId={entityId} />}
    </>
  );
}
