import { useState, type ChangeEvent, type ComponentType } from "react";
import { ModelList } from "../assistant/ModelList";
import { EntityList } from "../bible/EntityList";
import { EventList } from "../bible/EventList";
import { NoteList } from "../bible/NoteList";
import type { NodeKind } from "../data/records";
import { useManuscriptStore } from "../data/stores/manuscriptStore";
import { useTree } from "../data/stores/useTree";
import { useViewStore, type ViewId } from "../data/stores/viewStore";
import { pageCount, totalWords } from "../data/tree";
import { ExportMenu } from "../export/ExportMenu";
import { formatCount } from "../widgets/format";
import { ImportButton } from "../workspace/import/ImportButton";
import { TreeNode } from "../workspace/tree/TreeNode";
import { VIEW_LABELS, VIEW_ORDER } from "./views";
import { CommitField } from "../widgets/CommitField";

const NEW_VALUE = "__new__";
const RENAME_VALUE = "__rename__";

/** The totals line of the manuscript: words, then pages at 250 words a page. */
export function totalsLine(words: number): string {
  const pages = pageCount(words);
  return `${formatCount(words)} mots · environ ${formatCount(pages)} ${pages <= 1 ? "page" : "pages"}`;
}

interface EditMode {
  mode: "new" | "rename";
  title: string;
}

function ManuscriptSelector() {
  const projects = useManuscriptStore((s) => s.projects);
  const projectId = useManuscriptStore((s) => s.projectId);
  const [edit, setEdit] = useState<EditMode | null>(null);
  const open = projects.find((p) => p.id === projectId) ?? null;

  const onChoose = (event: ChangeEvent<HTMLSelectElement>) => {
    const value = event.target.value;
    if (value === NEW_VALUE) setEdit({ mode: "new", title: "" });
    else if (value === RENAME_VALUE) setEdit({ mode: "rename", title: open?.title ?? "" });
    else if (value) void useManuscriptStore.getState().openProject(value);
  };

  const onCommit = (value: string) => {
    const mode = edit?.mode;
    setEdit(null);
    const title = value.trim();
    if (!title) return;
    if (mode === "new") void useManuscriptStore.getState().createProject(title);
    else if (mode === "rename") void useManuscriptStore.getState().renameProject(title);
  };

  const look = "w-full bg-transparent font-display text-[1.0625rem] text-ink outline-none";
  if (edit) {
    return (
      <CommitField
        initial={edit.title}
        placeholder="Titre du manuscrit"
        className={`${look} rounded-none border-b border-ink-24 py-1`}
        onCommit={onCommit}
        onCancel={() => setEdit(null)}
      />
    );
  }
  return (
    <div className="relative">
      <select
        aria-label="Manuscrit"
        className={`${look} cursor-pointer appearance-none truncate rounded-sm py-1 pr-6`}
        value={projectId ?? ""}
        onChange={onChoose}
      >
        {projects.length === 0 && <option value="">Aucun manuscrit</option>}
        {projects.map((p) => (
          <option key={p.id} value={p.id}>
            {p.title}
          </option>
        ))}
        {projectId !== null && <option value={RENAME_VALUE}>Renommer ce manuscrit…</option>}
        <option value={NEW_VALUE}>Nouveau manuscrit…</option>
      </select>
      <svg
        aria-hidden="true"
        viewBox="0 0 12 12"
        className="pointer-events-none absolute top-1/2 right-1 h-3 w-3 -translate-y-1/2 text-ink-45"
      >
        <path d="M3 4.5 6 7.5 9 4.5" fill="none" stroke="currentColor" strokeWidth="1.3" strokeLinecap="round" strokeLinejoin="round" />
      </svg>
    </div>
  );
}

function ManuscriptBlock() {
  const tree = useTree();
  const projectId = useManuscriptStore((s) => s.projectId);

  const add = async (kind: NodeKind) => {
    const id = await useManuscriptStore.getState().addNode(kind, null);
    if (id) useViewStore.getState().setRenameId(id);
  };

  return (
    <div className="relative flex min-h-0 flex-1 flex-col">
      <div className="min-h-36 flex-1 overflow-y-auto px-2 py-2" data-tour="tree">
        {tree.map((node) => (
          <TreeNode key={node.id} node={node} depth={0} />
        ))}
      </div>
      <hr className="rule" />
      <div className="relative flex flex-col gap-2 px-2 py-3">
        <div className="flex flex-wrap gap-1">
          <button type="button" className="btn btn-secondary btn-compact" disabled={projectId === null} onClick={() => void add("chapter")}>
            Ajouter un chapitre
          </button>
          <button type="button" className="btn btn-secondary btn-compact" disabled={projectId === null} onClick={() => void add("part")}>
            Ajouter une partie
          </button>
        </div>
        <div className="grid grid-cols-2 gap-1">
          <div>
            <ImportButton />
          </div>
          <div>
            <ExportMenu />
          </div>
        </div>
        <p className="px-2 text-xs tabular-nums text-ink-45" data-testid="totals">
          {totalsLine(totalWords(tree))}
        </p>
      </div>
    </div>
  );
}

// What the sidebar shows below the sections for each view; a view without a list, or
// whose list is not built yet, shows nothing there.
const lists: Partial<Record<ViewId, ComponentType>> = {
  manuscript: ManuscriptBlock,
  universe: EntityList,
  timeline: EventList,
  notes: NoteList,
  assistant: ModelList,
};

/** The workspace's left column: the wordmark, the manuscripts, the views and the view's list. */
export function Sidebar() {
  const view = useViewStore((s) => s.view);
  const List = lists[view];

  return (
    <aside className="flex w-60 shrink-0 flex-col border-r border-ink-12 lg:w-72">
      <div className="px-5 pt-5 pb-3">
        <div className="wordmark" data-tour="wordmark">
          ardel
        </div>
      </div>
      <div className="px-4 pb-3">
        <ManuscriptSelector />
      </div>
      <nav className="flex flex-col gap-0.5 px-2 pb-3" data-tour="sections" aria-label="Sections">
        {VIEW_ORDER.map((v) => (
          <button
            key={v}
            type="button"
            className={`nav-item${view === v ? " is-active" : ""}`}
            aria-current={view === v ? "page" : undefined}
            onClick={() => useViewStore.getState().setView(v)}
          >
            {VIEW_LABELS[v]}
          </button>
        ))}
      </nav>
      <hr className="rule" />
      {List && <List />}
    </aside>
  );
}
