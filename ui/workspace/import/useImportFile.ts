// What the first-manuscript screen and the sidebar's "Importer" share: reading the file the
// writer chose into chapters, and storing them with a failure that is told, not swallowed.

import { useState, type ChangeEvent } from "react";
import { create } from "zustand";
import { failureText } from "../../data/stores/bibleStore";
import { useManuscriptStore, type ImportedChapter } from "../../data/stores/manuscriptStore";
import { readImportFile } from "./readImportFile";

/**
 * The failure of the last storing of imported chapters, until the writer closes it. It
 * outlives the screen that started the import: the first-manuscript screen goes as soon as
 * the manuscript exists, and the sidebar's import tells what became of its chapters.
 */
export const useImportFailure = create<{ text: string | null }>(() => ({ text: null }));

export function clearImportFailure(): void {
  useImportFailure.setState({ text: null });
}

/**
 * Appends imported chapters to a manuscript. When they cannot all be stored, the failure
 * (how many chapters were stored, and why the rest was not) is kept for the sidebar's import
 * to show. `settled`, called once the store is done and in the same turn as the failure is
 * kept, lets the caller change its own state along with it.
 */
export async function storeImportedChapters(
  projectId: string,
  chapters: readonly ImportedChapter[],
  settled?: () => void,
): Promise<void> {
  clearImportFailure();
  let failure: string | null = null;
  try {
    await useManuscriptStore.getState().importChapters(projectId, chapters);
  } catch (err) {
    failure = failureText(err);
  }
  settled?.();
  if (failure !== null) useImportFailure.setState({ text: failure });
}

/**
 * A hidden file input's reading: `onFile` reads the chosen file into chapters and hands
 * them to `found` with the file; `busy` is on meanwhile; a failure becomes `error`; the
 * input is emptied after, so that the same file can be chosen again.
 */
export function useImportFile(found: (chapters: ImportedChapter[], file: File) => void) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const onFile = async (event: ChangeEvent<HTMLInputElement>) => {
    const input = event.currentTarget;
    const file = input.files?.[0];
    if (!file) return;
    setBusy(true);
    setError(null);
    try {
      found(await readImportFile(file), file);
    } catch (err) {
      setError(failureText(err));
    } finally {
      setBusy(false);
      input.value = "";
    }
  };

  return { busy, setBusy, error, setError, onFile };
}
