import { useEffect } from "react";
import { useManuscriptStore } from "../../data/stores/manuscriptStore";
import { useViewStore } from "../../data/stores/viewStore";
import { formatSnapshotDate, snapshotPreview } from "./snapshotFormat";

export const RESTORE_QUESTION = "Restaurer cette version ? Le texte actuel sera conservé comme nouvelle version.";
export const NO_SNAPSHOT =
  "Aucune version enregistrée. Une version est déposée automatiquement chaque fois que vous quittez un chapitre modifié.";

/** The side panel "Versions": the stored versions of the open node, newest first. */
export function SnapshotsPanel() {
  const nodeId = useManuscriptStore((s) => s.nodeId);
  const snapshots = useManuscriptStore((s) => s.snapshots);
  const setPanel = useViewStore((s) => s.setPanel);

  // When shown, and again whenever another node opens under it.
  useEffect(() => {
    void useManuscriptStore.getState().loadSnapshots();
  }, [nodeId]);

  const restore = (id: string) => {
    if (!window.confirm(RESTORE_QUESTION)) return;
    // The store first saves what the writer typed and keeps it as a version.
    void useManuscriptStore.getState().restoreSnapshot(id);
  };

  return (
    <aside className="panel flex h-full w-72 shrink-0 flex-col print:hidden" aria-label="Versions">
      <div className="flex items-center justify-between px-4 pt-4 pb-3">
        <h2 className="eyebrow">Versions</h2>
        <button type="button" className="icon-btn" title="Fermer" aria-label="Fermer" onClick={() => setPanel(null)}>
          ✕
        </button>
      </div>
      <div className="flex-1 overflow-y-auto px-4 pb-4">
        {snapshots.length === 0 ? (
          <p className="text-sm leading-relaxed text-ink-45">{NO_SNAPSHOT}</p>
        ) : (
          <ul className="flex flex-col gap-2">
            {snapshots.map((snapshot) => (
              <li key={snapshot.id}>
                <button
                  type="button"
                  className="card card-interactive group block w-full px-3 py-2.5 text-left"
                  onClick={() => restore(snapshot.id)}
                >
                  <span className="flex items-baseline justify-between gap-2 text-xs text-ink-45 tabular-nums">
                    <span>{formatSnapshotDate(snapshot.createdAt)}</span>
                    <span>{snapshot.wordCount} mots</span>
                  </span>
                  <span className="mt-1 block text-sm break-words text-ink-70">
                    {snapshotPreview(snapshot.content)}
                  </span>
                  <span className="mt-1.5 block text-xs text-ink-45 transition-colors group-hover:text-ink">
                    Restaurer
                  </span>
                </button>
              </li>
            ))}
          </ul>
        )}
      </div>
    </aside>
  );
}
