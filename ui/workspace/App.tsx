import { useEffect, type ComponentType, type ReactNode } from "react";
import { useShallow } from "zustand/react/shallow";
import { useManuscriptStore } from "../data/stores/manuscriptStore";
import { useTree } from "../data/stores/useTree";
import { useViewStore, type PanelId, type ViewId } from "../data/viewStore";
import { Sidebar } from "./Sidebar";
import * as slots from "./slots";
import { WelcomeScreen } from "./WelcomeScreen";

// The long-lived stores start once per page, even if the root mounts twice (the
// component library's strict mode does that on purpose while developing).
let started = false;

function startStores() {
  if (started) return;
  started = true;
  // Each runs on by itself. If the manuscripts cannot be listed, `ready` stays false
  // and the page stays blank: without its database there is nothing to show.
  useManuscriptStore
    .getState()
    .init()
    .catch(() => undefined);
  void slots.useAssistantStore?.getState().init();
  void slots.useUpdateStore?.getState().init();
}

/** Ctrl+Enter (Cmd+Enter on macOS), wherever the keyboard focus is. */
export function isFocusShortcut(event: Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey">): boolean {
  return event.key === "Enter" && (event.ctrlKey || event.metaKey);
}

function screenOf(view: ViewId): ReactNode {
  const screens: Record<ViewId, ComponentType | null> = {
    manuscript: slots.ManuscriptEditor,
    universe: slots.UniverseScreen,
    timeline: slots.TimelineScreen,
    notes: slots.NotesScreen,
    progress: slots.ProgressScreen,
    audit: slots.CoherenceScreen,
    assistant: slots.AssistantScreen,
  };
  const Screen = screens[view];
  return Screen ? <Screen /> : null;
}

function panelOf(panel: PanelId | null): ReactNode {
  if (panel === null) return null;
  const panels: Record<PanelId, ComponentType | null> = {
    snapshots: slots.SnapshotsPanel,
    suggestion: slots.SuggestionPanel,
    discussion: slots.DiscussionPanel,
  };
  const Panel = panels[panel];
  return Panel ? <Panel /> : null;
}

function Workspace() {
  const { view, focus, panel, printing, printEntityId } = useViewStore(
    useShallow((s) => ({
      view: s.view,
      focus: s.focus,
      panel: s.panel,
      printing: s.printing,
      printEntityId: s.printEntityId,
    })),
  );
  const project = useManuscriptStore((s) => s.projects.find((p) => p.id === s.projectId) ?? null);
  const tree = useTree();
  const { FocusOverlay, StatusBar, SelectionBubble, GuideOverlay, ManuscriptPrintSheet, EntityPrintSheet } = slots;

  return (
    <>
      <div className="flex h-full flex-col print:hidden">
        {focus && FocusOverlay && <FocusOverlay />}
        <div className="relative flex min-h-0 flex-1 overflow-hidden">
          {!focus && <Sidebar />}
          <main className="relative flex min-w-0 flex-1 flex-col">{screenOf(view)}</main>
          {!focus && panelOf(panel)}
        </div>
        {!focus && StatusBar && <StatusBar />}
      </div>
      {!focus && (SelectionBubble || GuideOverlay) && (
        <div className="print:hidden">
          {SelectionBubble && <SelectionBubble />}
          {GuideOverlay && <GuideOverlay />}
        </div>
      )}
      {printing && project && ManuscriptPrintSheet && <ManuscriptPrintSheet project={project} tree={tree} />}
      {printEntityId !== null && EntityPrintSheet && <EntityPrintSheet entityId={printEntityId} />}
    </>
  );
}

/** The page's root: starts the stores, then shows nothing, the first-manuscript screen or the workspace. */
export function App() {
  const ready = useManuscriptStore((s) => s.ready);
  const projectCount = useManuscriptStore((s) => s.projects.length);

  useEffect(() => {
    startStores();
    const onKey = (event: KeyboardEvent) => {
      if (!isFocusShortcut(event)) return;
      event.preventDefault();
      useViewStore.getState().toggleFocus();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  useEffect(() => {
    if (ready && projectCount > 0) useViewStore.getState().offerGuide();
  }, [ready, projectCount]);

  if (!ready) return <div className="h-full" />;
  if (projectCount === 0) return <WelcomeScreen />;
  return <Workspace />;
}
