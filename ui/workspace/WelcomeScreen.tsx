import { useRef, useState, type FormEvent } from "react";
import { useManuscriptStore, type ImportedChapter } from "../data/stores/manuscriptStore";
import { countHtmlWords } from "../data/text";
import { failureText } from "../data/stores/bibleStore";
import { formatCount } from "../widgets/format";
import { storeImportedChapters, useImportFile } from "./import/useImportFile";

/** Titles listed in the import preview; more show as one last "…" line. */
export const PREVIEW_TITLES = 40;

const UNTITLED = "Manuscrit sans titre";
const IMPORTED = "Manuscrit importé";

/** The name of an imported manuscript: the typed title, else the file's name without its extension. */
export function importName(typed: string, fileName: string): string {
  const title = typed.trim();
  if (title) return title;
  const dot = fileName.lastIndexOf(".");
  const base = (dot >= 0 ? fileName.slice(0, dot) : fileName).trim();
  return base || IMPORTED;
}

/** What an import found, as one sentence. */
export function importSummary(chapters: readonly ImportedChapter[]): string {
  const found =
    chapters.length === 1
      ? "Un seul bloc de texte trouvé — aucun titre de chapitre repéré. Vous pourrez le découper ensuite."
      : `${formatCount(chapters.length)} chapitres trouvés.`;
  const words = chapters.reduce((sum, c) => sum + countHtmlWords(c.html), 0);
  return `${found} ${formatCount(words)} mots.`;
}

interface PendingImport {
  name: string;
  chapters: ImportedChapter[];
}

/** The first-manuscript screen: a title to start from, or a text begun elsewhere. */
export function WelcomeScreen() {
  const [title, setTitle] = useState("");
  const [pending, setPending] = useState<PendingImport | null>(null);
  const { busy, setBusy, error, setError, onFile } = useImportFile((chapters, file) =>
    setPending({ name: importName(title, file.name), chapters }),
  );
  const fileInput = useRef<HTMLInputElement>(null);

  const onStart = async (event: FormEvent) => {
    event.preventDefault();
    if (busy) return;
    setBusy(true);
    setError(null);
    try {
      await useManuscriptStore.getState().createProject(title.trim() || UNTITLED);
    } catch (err) {
      setError(failureText(err));
    } finally {
      setBusy(false);
    }
  };

  const onCreate = async () => {
    if (!pending || busy) return;
    setBusy(true);
    setError(null);
    const store = useManuscriptStore.getState();
    try {
      await store.createProject(pending.name, { empty: true });
    } catch (err) {
      setError(failureText(err));
      setBusy(false);
      return;
    }
    const projectId = useManuscriptStore.getState().projectId;
    if (projectId === null) return;
    // The workspace replaces this screen as soon as the manuscript exists; the chapters
    // go on being written behind it, and a failure is told by the sidebar's import.
    void storeImportedChapters(projectId, pending.chapters);
  };

  if (pending) {
    const shown = pending.chapters.slice(0, PREVIEW_TITLES);
    return (
      <div className="flex min-h-full items-center justify-center p-6">
        <div className="sheet w-full max-w-[44ch] p-8">
          <h1 className="title-2 mb-3">Reprendre « {pending.name} »</h1>
          <p className="lede mb-4">{importSummary(pending.chapters)}</p>
          <ol className="mb-6 max-h-[40vh] overflow-y-auto text-sm text-ink-70">
            {shown.map((c, i) => (
              <li key={i} className="truncate">
                {c.title}
              </li>
            ))}
            {pending.chapters.length > PREVIEW_TITLES && <li>…</li>}
          </ol>
          <div className="flex items-center justify-end gap-2">
            <button type="button" className="btn btn-secondary" disabled={busy} onClick={() => setPending(null)}>
              annuler
            </button>
            <button type="button" className="btn btn-primary" disabled={busy} onClick={() => void onCreate()}>
              {busy ? "…" : "Créer le manuscrit"}
            </button>
          </div>
          {error && <p className="mt-4 text-sm text-ink-70">{error}</p>}
        </div>
      </div>
    );
  }

  return (
    <div className="flex min-h-full items-center justify-center p-6">
      <div className="sheet w-full max-w-[40ch] px-8 py-10 text-center">
        <h1 className="wordmark mb-6">ardel</h1>
        <p className="title-2 mb-6">Rien n'est encore écrit.</p>
        <form onSubmit={(e) => void onStart(e)} className="flex flex-col items-center gap-3">
          <input
            type="text"
            autoFocus
            value={title}
            onChange={(e) => setTitle(e.target.value)}
            placeholder="Titre de votre roman"
            aria-label="Titre de votre roman"
            className="w-full rounded-none border-b border-ink-24 bg-transparent py-2 text-center font-display text-[1.0625rem] outline-none transition-colors focus:border-ink"
          />
          <p className="text-xs text-ink-45">Rien d'arrêté : il se change à tout moment.</p>
          <button type="submit" className="btn btn-primary mt-2" disabled={busy}>
            Commencer un manuscrit
          </button>
        </form>
        <div className="mt-8 flex flex-col items-center gap-2">
          <button
            type="button"
            className="btn btn-quiet"
            disabled={busy}
            onClick={() => fileInput.current?.click()}
          >
            ou reprendre un texte commencé ailleurs
          </button>
          <p className="text-xs text-ink-45">Word (.docx), texte ou Markdown — les chapitres sont repérés.</p>
          <input ref={fileInput} type="file" accept=".txt,.md,.docx" hidden onChange={(e) => void onFile(e)} />
          {error && <p className="text-sm text-ink-70">{error}</p>}
        </div>
      </div>
    </div>
  );
}
