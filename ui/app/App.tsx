import { useEffect, type ComponentType } from "react";
import { AssistantScreen } from "../assistant/AssistantScreen";
import { DiscussionPanel } from "../assistant/DiscussionPanel";
import { SelectionBubble } from "../assistant/SelectionBubble";
import { SuggestionPanel } from "../assistant/SuggestionPanel";
import { NotesScreen } from "../bible/NotesScreen";
import { TimelineScreen } from "../bible/TimelineScreen";
import { UniverseScreen } from "../bible/UniverseScreen";
import { CoherenceScreen } from "../coherence/CoherenceScreen";
import { useManuscriptStore } from "../data/stores/manuscriptStore";
import { useViewStore, type PanelId, type ViewId } from "../data/stores/viewStore";
import { PrintSheets } from "../export/PrintSheets";
import { ProgressScreen } from "../progress/ProgressScreen";
import { DatabaseErrorScreen } from "../workspace/DatabaseErrorScreen";
import { ManuscriptEditor } from "../workspace/editor/ManuscriptEditor";
import { FocusOverlay } from "../workspace/focus/FocusOverlay";
import { GuideOverlay } from "../workspace/guide/GuideOverlay";
import { Sidebar } from "./Sidebar";
import { SnapshotsPanel } from "../workspace/status/SnapshotsPanel";
import { StatusBar } from "./StatusBar";
import { WelcomeScreen } from "../workspace/WelcomeScreen";
import { onBeforeClose } from "../shell/ipc";
import { flushFieldWrites } from "../widgets/fieldWrites";

// The screen of each view in the main column, and each side panel.
const screens = {
  manuscript: ManuscriptEditor,
  universe: UniverseScreen,
  timeline: TimelineScreen,
  notes: NotesScreen,
  assistant: AssistantScreen,
  audit: CoherenceScreen,
  progress: ProgressScreen,
} satisfies Record<ViewId, ComponentType>;

const panels = {
  snapshots: SnapshotsPanel,
  suggestion: SuggestionPanel,
  discussion: DiscussionPanel,
} satisfies Record<PanelId, ComponentType>;

/** Ctrl+Enter (Cmd+Enter on macOS), wherever the keyboard focus is. */
export function isFocusShortcut(event: Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey">): boolean {
  return event.key === "Enter" && (event.ctrlKey || event.metaKey);
}

function Workspace() {
  const view = useViewStore((s) => s.view);
  const focus = useViewStore((s) => s.focus);
  const panel = useViewStore((s) => s.panel);
  const Screen = screens[view];
  const Panel = panel === null ? undefined : panels[panel];

  return (
    <>
      <div className="flex h-full flex-col print:hidden">
        {focus && <FocusOverlay />}
        <div className="relative flex min-h-0 flex-1 overflow-hidden">
          {!focus && <Sidebar />}
          <main className="relative flex min-w-0 flex-1 flex-col">
            <Screen />
          </main>
          {!focus && Panel && <Panel />}
        </div>
        {!focus && <StatusBar />}
      </div>
      {!focus && (
        <div className="print:hidden">
          <SelectionBubble />
          <GuideOverlay />
        </div>
      )}
      <PrintSheets />
    </>
  );
}

/**
 * The page's root: nothing until the manuscripts are listed, then the first-manuscript screen
 * or the workspace; the explanation instead, whenever the manuscripts cannot be read.
 */
export function App() {
  const ready = useManuscriptStore((s) => s.ready);
  const loadError = useManuscriptStore((s) => s.loadError);
  const projectCount = useManuscriptStore((s) => s.projects.length);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!isFocusShortcut(event)) return;
      event.preventDefault();
      useViewStore.getState().toggleFocus();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  // What the sheets' fields hold but have not stored yet is stored before the window
  // closes or the page is left, and before another view takes the place of their screen.
  useEffect(() => onBeforeClose(flushFieldWrites), []);
  useEffect(
    () =>
      useViewStore.subscribe((next, prev) => {
        if (next.view !== prev.view) void flushFieldWrites();
      }),
    [],
  );

  useEffect(() => {
    if (ready && projectCount > 0) useViewStore.getState().offerGuide();
  }, [ready, projectCount]);

  if (loadError !== null) return <DatabaseErrorScreen failure={loadError} />;
  if (!ready) return <div className="h-full" />;
  if (projectCount === 0) return <WelcomeScreen />;
  return <Workspace />;
}
