// The browser-mode repository's manuscripts: projects, their tree of nodes, versions
// and daily progress.

import type { ContentSaved, ManuscriptRepo } from "../repoTypes";
import { SeenText } from "../seenText";
import {
  dayOf,
  freshNode,
  freshProject,
  newId,
  nowIso,
  type Node,
  type NodeKind,
  type NodePlacement,
  type NodeStatus,
  type ProgressPoint,
  type Project,
  type Snapshot,
} from "../records";
import { descendantsOf } from "../tree";
import { StorageFullError, clone, newestFirst, type DevStore } from "./store";

export function manuscriptRecords(store: DevStore): ManuscriptRepo {
  // What this window last read or wrote of each node's text.
  const seen = new SeenText();

  return {
    // Manuscripts

    async listProjects(): Promise<Project[]> {
      return clone(store.data.projects)
        .map((p) => ({ ...p, author: p.author ?? null, dailyTarget: p.dailyTarget ?? null }))
        .sort((a, b) => newestFirst(a.updatedAt, b.updatedAt));
    },

    async createProject(title: string): Promise<Project> {
      const project = freshProject(newId(), title, nowIso());
      store.data.projects.push(project);
      store.write();
      return clone(project);
    },

    async renameProject(id: string, title: string): Promise<void> {
      const project = store.project(id);
      if (!project) return;
      project.title = title;
      project.updatedAt = nowIso();
      store.write();
    },

    async deleteProject(id: string): Promise<void> {
      if (!store.project(id)) return;
      const d = store.data;
      const nodeIds = store.projectNodeIds(id);
      const entityIds = new Set(d.entities.filter((e) => e.projectId === id).map((e) => e.id));
      const eventIds = new Set(d.events.filter((e) => e.projectId === id).map((e) => e.id));
      d.projects = d.projects.filter((p) => p.id !== id);
      d.nodes = d.nodes.filter((n) => !nodeIds.has(n.id));
      d.snapshots = d.snapshots.filter((s) => !nodeIds.has(s.nodeId));
      d.entities = d.entities.filter((e) => !entityIds.has(e.id));
      d.relations = d.relations.filter((r) => !entityIds.has(r.fromEntity) && !entityIds.has(r.toEntity));
      d.mentions = d.mentions.filter((m) => !nodeIds.has(m.nodeId) && !entityIds.has(m.entityId));
      d.events = d.events.filter((e) => !eventIds.has(e.id));
      d.eventLinks = d.eventLinks.filter((l) => !eventIds.has(l.eventId) && !nodeIds.has(l.nodeId));
      d.notes = d.notes.filter((n) => n.projectId !== id);
      d.findings = d.findings.filter((f) => f.projectId !== id);
      delete d.progress[id];
      store.chunks = store.chunks.filter((c) => c.projectId !== id);
      for (const nodeId of nodeIds) delete store.hashes[nodeId];
      store.write();
    },

    async setProjectTarget(projectId: string, words: number | null): Promise<void> {
      const project = store.project(projectId);
      if (!project) return;
      project.targetWords = words;
      store.write();
    },

    async setProjectAuthor(projectId: string, name: string | null): Promise<void> {
      const project = store.project(projectId);
      if (!project) return;
      project.author = name;
      store.write();
    },

    async setProjectDailyTarget(projectId: string, words: number | null): Promise<void> {
      const project = store.project(projectId);
      if (!project) return;
      project.dailyTarget = words;
      store.write();
    },

    // Tree

    async listNodes(projectId: string): Promise<Node[]> {
      const nodes = clone(store.data.nodes.filter((n) => n.projectId === projectId)).sort(
        (a, b) => a.position - b.position,
      );
      for (const n of nodes) seen.saw(n.id, n.updatedAt, n.content);
      return nodes;
    },

    async createNode(
      projectId: string,
      parentId: string | null,
      kind: NodeKind,
      title: string,
    ): Promise<Node> {
      let position = 0;
      for (const n of store.data.nodes) {
        if (n.projectId === projectId && n.parentId === parentId && n.position + 1 > position) {
          position = n.position + 1;
        }
      }
      const node = freshNode(newId(), { projectId, parentId, kind, title, position }, nowIso());
      store.data.nodes.push(node);
      store.write();
      seen.saw(node.id, node.updatedAt, node.content);
      return clone(node);
    },

    async updateNodeContent(id: string, html: string, wordCount: number): Promise<ContentSaved> {
      const node = store.node(id);
      if (!node) return { keptOtherWindowText: false };
      const now = nowIso();
      const keptOtherWindowText =
        seen.movedSince(id, node.updatedAt) && seen.otherWindowText(id, node.content, html);
      // The other window's text, kept as a version, is never among those dropped for room.
      const kept = keptOtherWindowText ? newId() : undefined;
      if (kept !== undefined) {
        store.data.snapshots.push({ id: kept, nodeId: id, content: node.content, wordCount: node.wordCount, createdAt: now });
      }
      node.content = html;
      node.wordCount = wordCount;
      node.updatedAt = now;
      const droppedVersions = store.writeMakingRoom(id, kept);
      seen.saw(id, now, html);
      return droppedVersions > 0 ? { keptOtherWindowText, droppedVersions } : { keptOtherWindowText };
    },

    async renameNode(id: string, title: string): Promise<void> {
      const node = store.node(id);
      if (!node) return;
      node.title = title;
      node.updatedAt = nowIso();
      store.write();
    },

    async setNodeStatus(id: string, status: NodeStatus): Promise<void> {
      const node = store.node(id);
      if (!node) return;
      node.status = status;
      node.updatedAt = nowIso();
      store.write();
    },

    async deleteNode(id: string): Promise<void> {
      seen.forget(id);
      if (!store.node(id)) return;
      const d = store.data;
      const removed = new Set([id, ...descendantsOf(d.nodes, id)]);
      d.nodes = d.nodes.filter((n) => !removed.has(n.id));
      d.snapshots = d.snapshots.filter((s) => !removed.has(s.nodeId));
      d.mentions = d.mentions.filter((m) => !removed.has(m.nodeId));
      d.eventLinks = d.eventLinks.filter((l) => !removed.has(l.nodeId));
      for (const note of d.notes) if (note.nodeId !== null && removed.has(note.nodeId)) note.nodeId = null;
      for (const f of d.findings) if (f.nodeId !== null && removed.has(f.nodeId)) f.nodeId = null;
      store.chunks = store.chunks.filter((c) => !removed.has(c.nodeId));
      for (const nodeId of removed) delete store.hashes[nodeId];
      store.write();
    },

    async moveNodes(placements: NodePlacement[]): Promise<void> {
      const now = nowIso();
      let changed = false;
      for (const placement of placements) {
        const node = store.node(placement.id);
        if (!node) continue;
        node.parentId = placement.parentId;
        node.position = placement.position;
        node.updatedAt = now;
        changed = true;
      }
      if (changed) store.write();
    },

    async setNodeTarget(nodeId: string, words: number | null): Promise<void> {
      const node = store.node(nodeId);
      if (!node) return;
      node.targetWords = words;
      store.write();
    },

    // Versions

    async createSnapshot(nodeId: string, content: string, wordCount: number): Promise<void> {
      if (!store.node(nodeId)) return;
      const version: Snapshot = { id: newId(), nodeId, content, wordCount, createdAt: nowIso() };
      store.data.snapshots.push(version);
      try {
        store.write();
      } catch (err) {
        // A version the storage has no room for is not kept, not even in memory: older
        // versions are never dropped for it (the node's text already holds what it copies).
        if (err instanceof StorageFullError) store.data.snapshots = store.data.snapshots.filter((v) => v !== version);
        throw err;
      }
    },

    async listSnapshots(nodeId: string): Promise<Snapshot[]> {
      return clone(store.data.snapshots.filter((s) => s.nodeId === nodeId)).sort((a, b) =>
        newestFirst(a.createdAt, b.createdAt),
      );
    },

    // Progress

    async recordProgress(projectId: string, words: number): Promise<void> {
      if (!store.project(projectId)) return;
      const day = dayOf(nowIso());
      const points = store.data.progress[projectId] ?? [];
      const today = points.find((p) => p.day === day);
      if (today) today.words = Math.max(today.words, words);
      else points.push({ day, words });
      points.sort((a, b) => (a.day < b.day ? -1 : a.day > b.day ? 1 : 0));
      store.data.progress[projectId] = points;
      store.write();
    },

    async listProgress(projectId: string): Promise<ProgressPoint[]> {
      return clone(store.data.progress[projectId] ?? []);
    },
  };
}
