// "Exporter" at the foot of the sidebar: the author's name as exports print it, and the
// six ways out of the open manuscript (Word, PDF in three formats, EPUB, plain text).

import { useRef, useState } from "react";
import { failureText } from "../data/stores/bibleStore";
import { useManuscriptStore } from "../data/stores/manuscriptStore";
import { treeOf } from "../data/stores/useTree";
import { DebouncedField } from "../widgets/DebouncedField";
import { usePopoverDismiss } from "../widgets/usePopoverDismiss";
import { buildText } from "../blocks/blocks";
import { buildDocx } from "./docx";
import { buildEpub } from "./epub";
import { PAGE_FORMATS, PAGE_FORMAT_ORDER, printManuscript, printRunning, type PageFormatId } from "./print";
import { DOCX_FORMAT, EPUB_FORMAT, TEXT_FORMAT, fileSlug, saveExport, textFileBytes } from "./saveExport";

export type ExportId = "docx" | PageFormatId | "epub" | "txt";

interface ExportAction {
  id: ExportId;
  label: string;
  hint: string;
  /** Runs the export of the manuscript as it stands when the action starts. */
  run(): Promise<void>;
}

/** The open manuscript as the store holds it now. */
function openManuscript() {
  const { projects, projectId, nodes } = useManuscriptStore.getState();
  const project = projects.find((p) => p.id === projectId);
  if (!project) throw new Error("aucun manuscrit ouvert");
  return { project, tree: treeOf(nodes), slug: fileSlug(project.title) };
}

/** The menu's items, in their order. */
export const EXPORT_ACTIONS: readonly ExportAction[] = [
  {
    id: "docx",
    label: "Word — manuscrit",
    hint: "à envoyer à une maison d'édition",
    async run() {
      const { project, tree, slug } = openManuscript();
      await saveExport(slug, DOCX_FORMAT, await buildDocx(project, tree));
    },
  },
  ...PAGE_FORMAT_ORDER.map((id) => ({
    id,
    label: `PDF — ${PAGE_FORMATS[id].label}`,
    hint: PAGE_FORMATS[id].hint,
    run: () => printManuscript(id),
  })),
  {
    id: "epub",
    label: "EPUB — livre numérique",
    hint: "pour les liseuses et l'auto-édition",
    async run() {
      const { project, tree, slug } = openManuscript();
      await saveExport(slug, EPUB_FORMAT, buildEpub(project, tree));
    },
  },
  {
    id: "txt",
    label: "Texte brut",
    hint: "pour coller le texte ailleurs, sans mise en forme",
    async run() {
      const { project, tree, slug } = openManuscript();
      await saveExport(slug, TEXT_FORMAT, textFileBytes(buildText(project, tree)));
    },
  },
];

export interface ExportItemProps {
  label: string;
  hint: string;
  busy: boolean;
  onClick: () => void;
}

/** One item of the menu: its label over a fainter hint; "…" and disabled while its export runs. */
export function ExportItem({ label, hint, busy, onClick }: ExportItemProps) {
  return (
    <button
      type="button"
      role="menuitem"
      className="btn btn-secondary btn-compact flex-col items-start gap-0.5 text-left whitespace-normal"
      disabled={busy}
      onClick={onClick}
    >
      <span>{busy ? "…" : label}</span>
      <span className="text-xs text-ink-45">{hint}</span>
    </button>
  );
}

/** The export toggle and its menu; nothing while no manuscript is open. */
export function ExportMenu() {
  const project = useManuscriptStore((s) => s.projects.find((p) => p.id === s.projectId) ?? null);
  const [open, setOpen] = useState(false);
  // Each export runs at most once at a time; the others stay usable meanwhile.
  const [busy, setBusy] = useState<ReadonlySet<ExportId>>(new Set());
  const [error, setError] = useState<string | null>(null);
  // The author's name last handed on, until it is stored: an export waits for it.
  const authorSave = useRef<Promise<void>>(Promise.resolve());
  // Whether one of the PDF items runs, from its click (it may first wait for the author).
  const printItem = useRef(false);

  const close = () => {
    setOpen(false);
    setError(null);
  };
  const popover = usePopoverDismiss(open, close);

  if (!project) return null;

  const onAuthor = (name: string) => {
    const saving = useManuscriptStore.getState().setProjectAuthor(name);
    authorSave.current = saving.catch(() => undefined);
    saving.catch((err: unknown) => {
      setOpen(true);
      setError(failureText(err));
    });
  };

  const start = async (action: ExportAction) => {
    const print = (PAGE_FORMAT_ORDER as readonly ExportId[]).includes(action.id);
    // One print at a time: a PDF item chosen while a print runs (from here or from an
    // entry's sheet) does nothing.
    if (print && (printItem.current || printRunning())) return;
    if (print) printItem.current = true;
    setBusy((b) => new Set(b).add(action.id));
    setError(null);
    try {
      await authorSave.current;
      await action.run();
      setOpen(false);
    } catch (err) {
      // Shown in the menu, opened again if the writer closed it meanwhile.
      setError(failureText(err));
      setOpen(true);
    } finally {
      if (print) printItem.current = false;
      setBusy((b) => {
        const rest = new Set(b);
        rest.delete(action.id);
        return rest;
      });
    }
  };

  return (
    <>
      <button
        type="button"
        className={`btn btn-secondary btn-compact${open ? " is-active" : ""}`}
        data-tour="export"
        data-popover-toggle=""
        aria-expanded={open}
        onClick={() => (open ? close() : setOpen(true))}
      >
        Exporter
      </button>
      {open && (
        <div
          ref={popover}
          role="menu"
          aria-label="Exporter"
          className="pop absolute inset-x-3 bottom-[calc(100%+0.25rem)] z-10 flex max-h-[75vh] flex-col gap-3 overflow-y-auto p-4"
        >
          <p className="eyebrow">Exporter</p>
          <label className="flex flex-col gap-1 text-xs text-ink-70">
            Nom d'auteur
            <DebouncedField
              value={project.author ?? ""}
              placeholder="tel qu'il doit paraître"
              className="text-sm text-ink"
              onChange={onAuthor}
            />
          </label>
          <div className="flex flex-col gap-1">
            {EXPORT_ACTIONS.map((action) => (
              <ExportItem
                key={action.id}
                label={action.label}
                hint={action.hint}
                busy={busy.has(action.id)}
                onClick={() => void start(action)}
              />
            ))}
          </div>
          <button type="button" className="btn btn-quiet self-start" onClick={close}>
            Annuler
          </button>
          {error !== null && <p className="text-xs text-ink-70">{error}</p>}
        </div>
      )}
    </>
  );
}
