import { useRef, useState, type ChangeEvent } from "react";
import { useManuscriptStore, type ImportedChapter } from "../../data/stores/manuscriptStore";
import { countHtmlWords } from "../../data/text";
import { formatCount } from "../../widgets/format";
import { usePopoverDismiss } from "../../widgets/usePopoverDismiss";
import { clearImportFailure, storeImportedChapters, useImportFailure, useImportFile } from "./useImportFile";

/** Titles listed in the sidebar's preview; more show as one last "…" line. */
export const SIDEBAR_PREVIEW_TITLES = 30;

/** What a file brings, as the sidebar's preview says it. */
export function appendSummary(chapters: readonly ImportedChapter[]): string {
  const found =
    chapters.length === 1
      ? "Un seul bloc de texte trouvé — aucun titre de chapitre repéré."
      : `${formatCount(chapters.length)} chapitres trouvés.`;
  const words = chapters.reduce((sum, c) => sum + countHtmlWords(c.html), 0);
  return `${found} ${formatCount(words)} mots. Ils s'ajouteront à la suite des vôtres.`;
}

/**
 * "Importer" in the sidebar: reads a Word, text or Markdown file and, after a preview in a
 * popover over the sidebar's lower block, appends its chapters to the open manuscript.
 */
export function ImportButton() {
  const projectId = useManuscriptStore((s) => s.projectId);
  const [preview, setPreview] = useState<ImportedChapter[] | null>(null);
  const { busy, setBusy, error, setError, onFile } = useImportFile((chapters) => setPreview(chapters));
  // A failed storing, from here or from the first-manuscript screen.
  const failure = useImportFailure((s) => s.text);
  const fileInput = useRef<HTMLInputElement>(null);

  const shownError = error ?? failure;
  const open = preview !== null || shownError !== null;
  const close = () => {
    setPreview(null);
    setError(null);
    clearImportFailure();
  };
  // The button is no toggle of the popover: pressing it closes the popover first.
  const popover = usePopoverDismiss(open, close);

  const onChoose = (event: ChangeEvent<HTMLInputElement>) => {
    setPreview(null);
    clearImportFailure();
    void onFile(event);
  };

  const onAdd = async () => {
    const target = useManuscriptStore.getState().projectId;
    if (!preview || target === null || busy) return;
    setBusy(true);
    // After a failure the chapters written before it are in the manuscript already:
    // offering the same preview again would add them twice.
    await storeImportedChapters(target, preview, () => {
      setPreview(null);
      setBusy(false);
    });
  };

  return (
    <>
      <button
        type="button"
        className="btn btn-secondary btn-compact"
        disabled={projectId === null || busy}
        onClick={() => fileInput.current?.click()}
      >
        {busy ? "lecture…" : "Importer"}
      </button>
      <input ref={fileInput} type="file" accept=".txt,.md,.docx" hidden onChange={onChoose} />
      {open && (
        <div
          ref={popover}
          role="dialog"
          aria-label="Importer"
          className="pop absolute inset-x-3 bottom-[calc(100%+0.25rem)] z-10 flex max-h-[75vh] flex-col gap-3 overflow-y-auto p-4"
        >
          <p className="eyebrow">Importer</p>
          {shownError !== null && <p className="text-sm text-ink-70">{shownError}</p>}
          {preview !== null && (
            <>
              <p className="text-sm leading-relaxed text-ink-70">{appendSummary(preview)}</p>
              <ol className="max-h-[10rem] overflow-y-auto text-xs text-ink-70">
                {preview.slice(0, SIDEBAR_PREVIEW_TITLES).map((c, i) => (
                  <li key={i} className="truncate">
                    {c.title}
                  </li>
                ))}
                {preview.length > SIDEBAR_PREVIEW_TITLES && <li>…</li>}
              </ol>
            </>
          )}
          <div className="flex flex-wrap gap-2">
            {preview !== null && (
              <button type="button" className="btn btn-primary btn-compact" disabled={busy} onClick={() => void onAdd()}>
                {busy ? "…" : "ajouter au manuscrit"}
              </button>
            )}
            <button type="button" className="btn btn-secondary btn-compact" onClick={close}>
              {preview !== null ? "annuler" : "fermer"}
            </button>
          </div>
        </div>
      )}
    </>
  );
}
