// The open manuscript as the page holds it: the list of manuscripts, the open one's
// flat list of nodes, the node in the editor, its versions, and the daily progress.
//
// Every action writes through the repository first and only then replaces what
// changed: a changed list is a new list, a changed record a new copy. Actions
// interleave at each await, so each one reads the state again after every wait and
// applies its change to the state as it is then (an autosave that lands while a
// node is being created is not lost).

import { create } from "zustand";
import type { ContentSaved, Repo } from "../repoTypes";
import { repo as defaultRepo } from "../repo";
import {
  nowIso,
  type Node,
  type NodeKind,
  type NodePlacement,
  type ProgressPoint,
  type Project,
  type Snapshot,
} from "../records";
import { NODE_KIND_LABELS } from "../kinds";
import { countHtmlWords, cutTitle, wholeTarget } from "../text";
import { descendantsOf, dropParent, siblingsOf, type DropPlace } from "../tree";
import { useBibleStore, type BibleStore } from "./bibleStore";
import { errorMessage } from "../errorMessage";
import { STORAGE_FULL, StorageFullError } from "../devStoreRepo";

/** What the status bar tells the writer about the saving of a node's text. */
export interface SaveNotice {
  nodeId: string;
  /**
   * "failed": the text waits and is tried again; cleared once that node's text is stored.
   * "otherWindow": another window had changed the node's text, kept among its versions
   * before this window's replaced it; cleared when another node is opened.
   */
  kind: "failed" | "otherWindow";
  text: string;
}

/** The status bar's line when another window's text of the node was kept as a version. */
export const OTHER_WINDOW_TEXT =
  "une autre fenêtre avait modifié ce chapitre : son texte est gardé dans les versions";

/** The status bar's line when a node's text could not be stored. */
export function saveFailedText(cause: unknown): string {
  return `enregistrement impossible : ${errorMessage(cause)}`;
}

/** The status bar's line when a node's oldest versions made room for its text in a full storage. */
export function versionsDroppedText(count: number, title: string): string {
  const versions = count === 1 ? "1 ancienne version" : `${count} anciennes versions`;
  const dropped = count === 1 ? "retirée" : "retirées";
  return `${STORAGE_FULL} : ${versions} de « ${title} » ${dropped} pour garder son texte`;
}

/** The status bar's line when the version of a node being left could not be stored. */
export function versionNotKeptText(cause: unknown, title: string): string {
  return cause instanceof StorageFullError
    ? `${STORAGE_FULL} : la version de « ${title} » n'est pas gardée, son texte l'est`
    : `version de « ${title} » non gardée : ${errorMessage(cause)}`;
}

/** A chapter found in an imported file. */
export interface ImportedChapter {
  title: string;
  html: string;
}

/** Whether a failed write says the store has no room left (the browser's quota, a full disk). */
export function isStoreFull(cause: unknown): boolean {
  if (cause instanceof DOMException && cause.name === "QuotaExceededError") return true;
  return /quota|disk is full|database or disk is full|SQLITE_FULL|plein/i.test(errorMessage(cause));
}

/** What an import cut short by a failed write says: how many chapters are stored, and why the rest is not. */
export function importInterruptedText(stored: number, total: number, cause: unknown): string {
  const counted =
    stored === 0
      ? `aucun des ${total} chapitres enregistré`
      : `${stored} ${stored === 1 ? "chapitre" : "chapitres"} sur ${total} ${stored === 1 ? "enregistré" : "enregistrés"}`;
  const why = isStoreFull(cause) ? "plus de place pour enregistrer la suite" : "l'enregistrement de la suite a échoué";
  // A browser's storage failure is named by its kind as much as by its message.
  const technical = cause instanceof DOMException ? `${cause.name}: ${cause.message}` : errorMessage(cause);
  return `import interrompu : ${counted}, ${why} : ${technical}`;
}

/** An import stopped by a failed write; the chapters written before it stay. */
export class ImportInterrupted extends Error {
  constructor(
    readonly stored: number,
    readonly total: number,
    readonly reason: unknown,
  ) {
    super(importInterruptedText(stored, total, reason));
  }
}

export interface ManuscriptState {
  /** True once the manuscripts have been listed. */
  ready: boolean;
  /**
   * Why the manuscripts could not be read: the database would not open (`ready` stays
   * false), or a manuscript's chapters could not be listed (a database damaged inside).
   * The page then shows only this, and writes nothing.
   */
  loadError: string | null;
  /** All manuscripts, most recently created or renamed first; a new one goes first. */
  projects: Project[];
  projectId: string | null;
  /** Every node of the open manuscript, flat, in position order; new nodes appended. */
  nodes: Node[];
  /** The node in the editor. */
  nodeId: string | null;
  /** Versions of the open node, newest first, loaded on demand. */
  snapshots: Snapshot[];
  /** The open node's content when it was opened: leaving it changed takes a version. */
  openedContent: string;
  /** Raised when the editor must reload the open node's content from the store. */
  reloadToken: number;
  progress: ProgressPoint[];
  /** The last trouble with saving a node's text, until it is over. */
  saveNotice: SaveNotice | null;
  /**
   * What the writer lost of the versions, said once and kept in the status bar: a full
   * browser storage made room for a text by dropping old versions, or a version of a
   * node being left could not be stored (the node was left all the same).
   */
  storageNotice: string | null;

  /** Lists the manuscripts, or takes them from a listing already under way, and opens the first. */
  init(listed?: Promise<Project[]>): Promise<void>;
  openProject(id: string): Promise<void>;
  createProject(title: string, options?: { empty?: boolean }): Promise<void>;
  openNode(id: string): Promise<void>;
  /** Answers the new node's id, or undefined when no manuscript is open. */
  addNode(kind: NodeKind, parentId: string | null): Promise<string | undefined>;
  importChapters(projectId: string, chapters: readonly ImportedChapter[]): Promise<void>;
  /** Stores a node's text; `text`, when given, is its plain text (the editor's own), read for mentions. */
  saveContent(nodeId: string, html: string, wordCount: number, text?: string): Promise<void>;
  setNodeTarget(nodeId: string, words: number | null): Promise<void>;
  setProjectTarget(words: number | null): Promise<void>;
  setDailyTarget(words: number | null): Promise<void>;
  setProjectAuthor(name?: string | null): Promise<void>;
  renameProject(title: string): Promise<void>;
  renameNode(id: string, title: string): Promise<void>;
  deleteNode(id: string): Promise<void>;
  canDrop(draggedId: string, targetId: string, place: DropPlace): boolean;
  moveNode(draggedId: string, targetId: string, place: DropPlace): Promise<void>;
  flushSnapshot(): Promise<void>;
  loadSnapshots(): Promise<void>;
  restoreSnapshot(snapshotId: string): Promise<void>;
  /**
   * Registers a hook that hands on text typed but not yet saved (the editor's
   * autosave). Every action that leaves the open node, takes a version of it or
   * restores one runs the hooks first, so it sees the writer's last keystrokes.
   * Returns the function that removes the hook.
   */
  registerPendingSave(hook: PendingSave): () => void;
}

/** Stores whatever the writer typed that is still waiting for its save. */
export type PendingSave = () => Promise<void> | void;

export function createManuscriptStore(repo: Repo, bible: BibleStore) {
  // Each opening takes a number; an opening that a later one overtook stops at its
  // next wait, so two manuscripts' answers never mix.
  let openTicket = 0;
  // The version being taken (node and text), so that two departures started together
  // (two quick clicks) store it once.
  let versionInFlight: string | null = null;
  const pendingSaves = new Set<PendingSave>();
  const savePending = async () => {
    for (const hook of [...pendingSaves]) await hook();
  };

  return create<ManuscriptState>()((set, get) => {
    /**
     * After a failed write of an import: a chapter created without its text goes again, so
     * that no empty chapter stands for a lost one; then the tree is read again, so that the
     * chapters already stored show at once. Nothing here may hide the import's own failure.
     */
    const stopImport = async (projectId: string, created: Node[], half: Node | null): Promise<void> => {
      let halfStays = false;
      if (half !== null && !created.some((n) => n.id === half.id)) {
        try {
          await repo.deleteNode(half.id);
        } catch {
          halfStays = true;
        }
      }
      let nodes: Node[] | null = null;
      try {
        nodes = await repo.listNodes(projectId);
      } catch {
        // What the store knows it wrote shows instead.
      }
      if (get().projectId !== projectId) return;
      if (nodes === null) {
        const known = new Set(get().nodes.map((n) => n.id));
        const shown = [...created, ...(halfStays && half ? [half] : [])].filter((n) => !known.has(n.id));
        set((s) => ({ nodes: [...s.nodes, ...shown] }));
      } else {
        set({ nodes });
      }
      // The entries already in the bible are looked for in the chapters that were stored.
      try {
        if (bible.getState().projectId === projectId) {
          for (const node of created) await bible.getState().syncMentions(node.id, node.content);
        }
      } catch {
        // A store that is full refuses these too; the chapters themselves are kept.
      }
      if (created.length > 0 && get().nodeId === null) await get().openNode(created[0].id);
    };

    /** Writes a change of the open manuscript, then shows it in the list. */
    const changeProject = async (
      write: (projectId: string) => Promise<void>,
      change: Partial<Project>,
    ): Promise<void> => {
      const projectId = get().projectId;
      if (projectId === null) return;
      await write(projectId);
      set((s) => ({ projects: s.projects.map((p) => (p.id === projectId ? { ...p, ...change } : p)) }));
    };

    /** Stores a version of the open node when its text changed since it was opened. */
    const takeVersion = async (): Promise<void> => {
      const { nodeId, nodes, openedContent } = get();
      if (nodeId === null) return;
      const node = nodes.find((n) => n.id === nodeId);
      if (!node || node.content === openedContent) return;
      const version = `${node.id}\u0000${node.content}`;
      if (versionInFlight === version) return;
      versionInFlight = version;
      try {
        await repo.createSnapshot(node.id, node.content, node.wordCount);
      } catch (err) {
        if (versionInFlight === version) versionInFlight = null;
        throw err;
      }
    };

    /**
     * Before the open node is left: its waiting text is stored (a failure keeps the writer
     * on it), then its version is taken; a version that cannot be stored is told, and the
     * node is left all the same.
     */
    const leaveNode = async (): Promise<void> => {
      await savePending();
      const { nodeId, nodes } = get();
      try {
        await takeVersion();
      } catch (err) {
        const title = nodes.find((n) => n.id === nodeId)?.title ?? "";
        set({ storageNotice: versionNotKeptText(err, title) });
      }
    };

    return {
      ready: false,
      loadError: null,
      projects: [],
      projectId: null,
      nodes: [],
      nodeId: null,
      snapshots: [],
      openedContent: "",
      reloadToken: 0,
      progress: [],
      saveNotice: null,
      storageNotice: null,

      async init(listed) {
        let projects: Project[];
        try {
          projects = await (listed ?? repo.listProjects());
        } catch (err) {
          set({ loadError: errorMessage(err) });
          throw err;
        }
        set({ projects, ready: true, loadError: null });
        if (projects.length > 0 && get().projectId === null) await get().openProject(projects[0].id);
      },

      async openProject(id) {
        const ticket = ++openTicket;
        const current = () => ticket === openTicket;
        await leaveNode();
        if (!current()) return;
        let nodes: Node[];
        try {
          nodes = await repo.listNodes(id);
        } catch (err) {
          // A manuscript whose chapters cannot be read is never shown as an empty one.
          if (current()) set({ loadError: errorMessage(err) });
          throw err;
        }
        if (!current()) return;
        versionInFlight = null;
        set({ projectId: id, nodes, nodeId: null, openedContent: "", snapshots: [] });
        let progress: ProgressPoint[] = [];
        try {
          progress = await repo.listProgress(id);
        } catch {
          // Progress is a nicety: the manuscript opens without it.
        }
        if (!current()) return;
        set({ progress });
        await bible.getState().load(id);
        if (!current() || get().nodeId !== null) return;
        const present = new Set(get().nodes.map((n) => n.id));
        const first = nodes.find((n) => n.kind !== "part" && present.has(n.id));
        if (first) await get().openNode(first.id);
      },

      async createProject(title, options) {
        const project = await repo.createProject(title);
        set((s) => ({ projects: [project, ...s.projects] }));
        await get().openProject(project.id);
        if (options?.empty || get().projectId !== project.id) return;
        await get().addNode("chapter", null);
      },

      async openNode(id) {
        await leaveNode();
        const node = get().nodes.find((n) => n.id === id);
        versionInFlight = null;
        // What another window did to the node left behind is told no more.
        const notice = get().saveNotice;
        const saveNotice = notice?.kind === "otherWindow" && notice.nodeId !== id ? null : notice;
        set({ nodeId: id, openedContent: node?.content ?? "", snapshots: [], saveNotice });
      },

      async addNode(kind, parentId) {
        const projectId = get().projectId;
        if (projectId === null) return undefined;
        const count = get().nodes.filter((n) => n.kind === kind).length;
        const title = `${NODE_KIND_LABELS[kind]} ${count + 1}`;
        const node = await repo.createNode(projectId, parentId, kind, title);
        if (get().projectId !== projectId) return undefined;
        set((s) => ({ nodes: [...s.nodes, node] }));
        if (kind !== "part") await get().openNode(node.id);
        return node.id;
      },

      async importChapters(projectId, chapters) {
        const created: Node[] = [];
        for (const chapter of chapters) {
          let node: Node | null = null;
          try {
            node = await repo.createNode(projectId, null, "chapter", cutTitle(chapter.title));
            const wordCount = countHtmlWords(chapter.html);
            await repo.updateNodeContent(node.id, chapter.html, wordCount);
            created.push({ ...node, content: chapter.html, wordCount });
          } catch (err) {
            await stopImport(projectId, created, node);
            throw new ImportInterrupted(created.length, chapters.length, err);
          }
        }
        if (created.length === 0 || get().projectId !== projectId) return;
        set((s) => ({ nodes: [...s.nodes, ...created] }));
        // The entries already in the bible are looked for in the new texts, as a save would.
        if (bible.getState().projectId === projectId) {
          for (const node of created) await bible.getState().syncMentions(node.id, node.content);
        }
        await get().openNode(created[0].id);
      },

      async saveContent(nodeId, html, wordCount, text) {
        let saved: ContentSaved;
        try {
          saved = await repo.updateNodeContent(nodeId, html, wordCount);
        } catch (err) {
          // Never silent: the writer sees it, while the editor keeps the change waiting.
          set({ saveNotice: { nodeId, kind: "failed", text: saveFailedText(err) } });
          throw err;
        }
        if (saved.droppedVersions) {
          const title = get().nodes.find((n) => n.id === nodeId)?.title ?? "";
          set({ storageNotice: versionsDroppedText(saved.droppedVersions, title) });
          if (get().nodeId === nodeId && get().snapshots.length > 0) await get().loadSnapshots();
        }
        if (saved.keptOtherWindowText) {
          set({ saveNotice: { nodeId, kind: "otherWindow", text: OTHER_WINDOW_TEXT } });
          if (get().nodeId === nodeId) await get().loadSnapshots();
        } else if (get().saveNotice?.nodeId === nodeId && get().saveNotice?.kind === "failed") {
          set({ saveNotice: null });
        }
        const node = get().nodes.find((n) => n.id === nodeId);
        // A late save of a node from the manuscript just left is stored, but its
        // mentions and progress belong to that manuscript, not to this one.
        if (!node) return;
        const updatedAt = nowIso();
        set((s) => ({
          nodes: s.nodes.map((n) => (n.id === nodeId ? { ...n, content: html, wordCount, updatedAt } : n)),
        }));
        if (bible.getState().projectId === node.projectId) await bible.getState().syncMentions(nodeId, html, text);
        const projectId = get().projectId;
        if (projectId === null) return;
        const total = get().nodes.reduce((sum, n) => sum + n.wordCount, 0);
        await repo.recordProgress(projectId, total);
        const progress = await repo.listProgress(projectId);
        if (get().projectId === projectId) set({ progress });
      },

      async setNodeTarget(nodeId, words) {
        const target = wholeTarget(words);
        await repo.setNodeTarget(nodeId, target);
        set((s) => ({ nodes: s.nodes.map((n) => (n.id === nodeId ? { ...n, targetWords: target } : n)) }));
      },

      async setProjectTarget(words) {
        const target = wholeTarget(words);
        await changeProject((id) => repo.setProjectTarget(id, target), { targetWords: target });
      },

      async setDailyTarget(words) {
        const target = wholeTarget(words);
        await changeProject((id) => repo.setProjectDailyTarget(id, target), { dailyTarget: target });
      },

      async setProjectAuthor(name) {
        const author = name?.trim() || null;
        await changeProject((id) => repo.setProjectAuthor(id, author), { author });
      },

      async renameProject(title) {
        const trimmed = title.trim();
        if (!trimmed) return;
        await changeProject((id) => repo.renameProject(id, trimmed), { title: trimmed });
      },

      async renameNode(id, title) {
        await repo.renameNode(id, title);
        set((s) => ({ nodes: s.nodes.map((n) => (n.id === id ? { ...n, title } : n)) }));
      },

      async deleteNode(id) {
        await repo.deleteNode(id);
        const nodes = get().nodes;
        const gone = new Set([id, ...descendantsOf(nodes, id)]);
        const remaining = nodes.filter((n) => !gone.has(n.id));
        let { nodeId, openedContent } = get();
        if (nodeId !== null && gone.has(nodeId)) {
          const next = remaining.find((n) => n.kind !== "part");
          nodeId = next?.id ?? null;
          openedContent = next?.content ?? "";
          versionInFlight = null;
        }
        // A deleted node's text no longer waits to be stored.
        const notice = get().saveNotice;
        const saveNotice = notice && gone.has(notice.nodeId) ? null : notice;
        set({ nodes: remaining, nodeId, openedContent, snapshots: [], saveNotice });
        bible.getState().forgetNodes([...gone]);
      },

      canDrop(draggedId, targetId, place) {
        return dropParent(get().nodes, draggedId, targetId, place) !== undefined;
      },

      async moveNode(draggedId, targetId, place) {
        const decision = dropParent(get().nodes, draggedId, targetId, place);
        if (!decision) return;
        const { parentId } = decision;
        const nodes = get().nodes;
        const dragged = nodes.find((n) => n.id === draggedId)!;
        const siblings = siblingsOf(nodes, parentId, draggedId);
        const at =
          place === "inside"
            ? siblings.length
            : siblings.findIndex((n) => n.id === targetId) + (place === "after" ? 1 : 0);
        const order = [...siblings];
        order.splice(at, 0, dragged);
        const placements: NodePlacement[] = order.map((n, position) => ({ id: n.id, parentId, position }));
        await repo.moveNodes(placements);
        const byId = new Map(placements.map((p) => [p.id, p]));
        set((s) => ({
          nodes: s.nodes.map((n) => {
            const p = byId.get(n.id);
            return p && (p.parentId !== n.parentId || p.position !== n.position)
              ? { ...n, parentId: p.parentId, position: p.position }
              : n;
          }),
        }));
      },

      async flushSnapshot() {
        await savePending();
        await takeVersion();
      },

      async loadSnapshots() {
        const nodeId = get().nodeId;
        if (nodeId === null) {
          set({ snapshots: [] });
          return;
        }
        const snapshots = await repo.listSnapshots(nodeId);
        if (get().nodeId === nodeId) set({ snapshots });
      },

      async restoreSnapshot(snapshotId) {
        await savePending();
        const { snapshots, nodes, nodeId } = get();
        const snapshot = snapshots.find((s) => s.id === snapshotId);
        const node = nodes.find((n) => n.id === nodeId);
        if (!snapshot || !node || snapshot.nodeId !== node.id) return;
        // The text being replaced is kept first, so restoring never loses anything.
        await repo.createSnapshot(node.id, node.content, node.wordCount);
        await get().saveContent(node.id, snapshot.content, snapshot.wordCount);
        if (get().nodeId === node.id) {
          versionInFlight = null;
          set((s) => ({ openedContent: snapshot.content, reloadToken: s.reloadToken + 1 }));
        }
        await get().loadSnapshots();
      },

      registerPendingSave(hook) {
        pendingSaves.add(hook);
        return () => {
          pendingSaves.delete(hook);
        };
      },
    };
  });
}

export type ManuscriptStore = ReturnType<typeof createManuscriptStore>;

/** The page's one manuscript store. */
export const useManuscriptStore: ManuscriptStore = createManuscriptStore(defaultRepo, useBibleStore);
