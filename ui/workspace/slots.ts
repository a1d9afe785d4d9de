// Screens, panels and overlays that the workspace shows but other modules provide.
//
// The root and the sidebar name each piece by its exported name and find it in a
// module file of the same name anywhere under the page's sources (for example
// `StatusBar` in `.../StatusBar.tsx`; a module may also export several of them).
// A piece that is not there yet is simply not shown, so the workspace builds and
// works with whatever exists. Every module found is bundled into the one script.

import type { ComponentType } from "react";
import type { Project, TreeNode } from "../data/records";
import type { ImportedChapter } from "../data/stores/manuscriptStore";

const modules = import.meta.glob<Record<string, unknown>>(
  [
    "../**/{ManuscriptEditor,StatusBar,SnapshotsPanel,FocusOverlay,GuideOverlay}.tsx",
    "../**/{UniverseScreen,EntityList,TimelineScreen,EventList,NotesScreen,NoteList}.tsx",
    "../**/{ProgressScreen,CoherenceScreen,AssistantScreen,ModelList}.tsx",
    "../**/{SuggestionPanel,DiscussionPanel,SelectionBubble}.tsx",
    "../**/{ManuscriptPrintSheet,EntityPrintSheet,PrintSheets,ImportButton,ExportMenu}.tsx",
    "../**/{readImportFile,importFile,assistantStore,updateStore}.ts",
    "!../**/node_modules/**",
  ],
  { eager: true },
);

function exported<T>(name: string): T | null {
  for (const mod of Object.values(modules)) {
    if (Object.prototype.hasOwnProperty.call(mod, name) && mod[name] !== undefined) return mod[name] as T;
  }
  return null;
}

type Plain = ComponentType<Record<string, never>>;

export const ManuscriptEditor = exported<Plain>("ManuscriptEditor");
export const StatusBar = exported<Plain>("StatusBar");
export const FocusOverlay = exported<Plain>("FocusOverlay");
export const GuideOverlay = exported<Plain>("GuideOverlay");
export const SelectionBubble = exported<Plain>("SelectionBubble");

export const UniverseScreen = exported<Plain>("UniverseScreen");
export const TimelineScreen = exported<Plain>("TimelineScreen");
export const NotesScreen = exported<Plain>("NotesScreen");
export const ProgressScreen = exported<Plain>("ProgressScreen");
export const CoherenceScreen = exported<Plain>("CoherenceScreen");
export const AssistantScreen = exported<Plain>("AssistantScreen");

export const EntityList = exported<Plain>("EntityList");
export const EventList = exported<Plain>("EventList");
export const NoteList = exported<Plain>("NoteList");
export const ModelList = exported<Plain>("ModelList");

export const SnapshotsPanel = exported<Plain>("SnapshotsPanel");
export const SuggestionPanel = exported<Plain>("SuggestionPanel");
export const DiscussionPanel = exported<Plain>("DiscussionPanel");

export const ImportButton = exported<Plain>("ImportButton");
export const ExportMenu = exported<Plain>("ExportMenu");

export const ManuscriptPrintSheet = exported<ComponentType<{ project: Project; tree: TreeNode[] }>>(
  "ManuscriptPrintSheet",
);
export const EntityPrintSheet = exported<ComponentType<{ entityId: string }>>("EntityPrintSheet");

/** Reads an imported file into chapters (Word, plain text, Markdown). */
export const readImportFile = exported<(file: File) => Promise<ImportedChapter[]>>("readImportFile");

/** A long-lived store that the root starts once, without waiting for it. */
interface Startable {
  getState(): { init(): unknown };
}
export const useAssistantStore = exported<Startable>("useAssistantStore");
export const useUpdateStore = exported<Startable>("useUpdateStore");
