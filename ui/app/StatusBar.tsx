import { useEffect, useState } from "react";
import { useAssistantStore } from "../assistant/assistantStore";
import { useManuscriptStore } from "../data/stores/manuscriptStore";
import { useViewStore, type PanelId } from "../data/stores/viewStore";
import { inDesktopShell } from "../shell/ipc";
import { useUpdateStore, type UpdateStatus } from "../updates/updateStore";
import { isMac, shortcutLabel } from "../widgets/platform";

export type Theme = "light" | "dark";

export const BROWSER_NOTICE = "mode navigateur — données en localStorage, pas en base";

/** The theme is the root element's `data-theme`; nothing stores it. */
export function applyTheme(theme: Theme): void {
  document.documentElement.setAttribute("data-theme", theme);
}

export function updateLabel(status: UpdateStatus, version: string): string {
  return status === "restarting" ? "redémarrage…" : `${version} prête — redémarrer`;
}

export function updateTooltip(version: string, mac: boolean): string {
  return mac
    ? `ardel ${version} est installée. Elle s'ouvrira au prochain lancement — ou maintenant, en redémarrant. Votre texte est enregistré avant.`
    : `ardel ${version} est téléchargée. Redémarrer l'installe en une minute ; votre texte est enregistré avant.`;
}

function formatWords(words: number): string {
  return `${words.toLocaleString("fr-BE")} mots`;
}

/** The workspace's footer: the open chapter, its words, and the workspace's switches. */
export function StatusBar() {
  const view = useViewStore((s) => s.view);
  const panel = useViewStore((s) => s.panel);
  const node = useManuscriptStore((s) => (s.nodeId === null ? null : (s.nodes.find((n) => n.id === s.nodeId) ?? null)));
  // The discussion needs the local engine's executable; the update button a downloaded update.
  const runtime = useAssistantStore((s) => s.runtime);
  const updateStatus = useUpdateStore((s) => s.status);
  const updateVersion = useUpdateStore((s) => s.version ?? "");
  // An update that failed to install: said until the next try.
  const updateError = useUpdateStore((s) => s.error);
  // A node's text that could not be stored: said plainly until it is.
  const saveNotice = useManuscriptStore((s) => s.saveNotice);
  // What a full storage cost the versions, said once.
  const storageNotice = useManuscriptStore((s) => s.storageNotice);
  // Each status bar starts light: the choice is never stored.
  const [theme, setTheme] = useState<Theme>("light");

  useEffect(() => applyTheme(theme), [theme]);

  const togglePanel = (id: PanelId) => {
    const { panel: current, setPanel } = useViewStore.getState();
    setPanel(current === id ? null : id);
  };

  const inManuscript = view === "manuscript";

  return (
    <footer
      data-tour="statusbar"
      className="flex h-9 shrink-0 items-center gap-4 border-t border-ink-06 px-4 text-xs text-ink-45 print:hidden"
    >
      <div className="flex min-w-0 flex-1 items-center gap-3">
        {inManuscript && <span className="truncate">{node ? node.title : "—"}</span>}
        {!inDesktopShell() && <em className="truncate">{BROWSER_NOTICE}</em>}
        {saveNotice && <Notice testId="save-notice" text={saveNotice.text} />}
        {updateError && <Notice testId="update-notice" text={updateError} />}
        {storageNotice && <Notice testId="storage-notice" text={storageNotice} />}
      </div>
      <div className="flex shrink-0 items-center gap-1 tabular-nums">
        {inManuscript && (
          <>
            <span className="mr-2" data-testid="status-words">
              {formatWords(node?.wordCount ?? 0)}
            </span>
            <button
              type="button"
              data-tour="versions"
              className={"btn btn-quiet" + (panel === "snapshots" ? " is-active" : "")}
              aria-pressed={panel === "snapshots"}
              onClick={() => togglePanel("snapshots")}
            >
              versions
            </button>
            {runtime && (
              <button
                type="button"
                data-tour="discussion"
                className={"btn btn-quiet" + (panel === "discussion" ? " is-active" : "")}
                aria-pressed={panel === "discussion"}
                onClick={() => togglePanel("discussion")}
              >
                en parler
              </button>
            )}
          </>
        )}
        {updateStatus !== "idle" && (
          <button
            type="button"
            className="btn btn-quiet text-ink"
            disabled={updateStatus === "restarting"}
            title={updateTooltip(updateVersion, isMac)}
            onClick={() => void useUpdateStore.getState().restart()}
          >
            {updateLabel(updateStatus, updateVersion)}
          </button>
        )}
        <button type="button" className="btn btn-quiet" onClick={() => useViewStore.getState().startGuide()}>
          guide
        </button>
        <button
          type="button"
          className="btn btn-quiet"
          title={`${shortcutLabel} + Entrée`}
          onClick={() => useViewStore.getState().toggleFocus()}
        >
          focus
        </button>
        <button
          type="button"
          className="btn btn-quiet"
          onClick={() => setTheme((t) => (t === "light" ? "dark" : "light"))}
        >
          {theme === "light" ? "sombre" : "clair"}
        </button>
      </div>
    </footer>
  );
}

/** A line the writer must read: said until what it is about is settled. */
function Notice({ testId, text }: { testId: string; text: string }) {
  return (
    <span role="status" data-testid={testId} className="truncate font-medium text-ink" title={text}>
      {text}
    </span>
  );
}
