// The browser-mode repository's coherence reader. Fragments and index hashes live in
// memory only; findings are stored with the rest.

import type { CoherenceRepo } from "../repoTypes";
import {
  newId,
  nowIso,
  type ChunkDraft,
  type ChunkRecord,
  type Finding,
  type FindingDraft,
  type IndexedHashes,
} from "../records";
import { clone, newestFirst, type DevStore } from "./store";

export function coherenceRecords(store: DevStore): CoherenceRepo {
  return {
    async listChunks(projectId: string): Promise<ChunkRecord[]> {
      return store.chunks
        .filter((c) => c.projectId === projectId)
        .map(({ id, nodeId, position, text, vector }) => ({ id, nodeId, position, text, vector }))
        .sort((a, b) => (a.nodeId < b.nodeId ? -1 : a.nodeId > b.nodeId ? 1 : a.position - b.position));
    },

    async listIndexed(projectId: string): Promise<IndexedHashes> {
      const out: IndexedHashes = {};
      for (const nodeId of store.projectNodeIds(projectId)) {
        const hash = store.hashes[nodeId];
        if (hash !== undefined) out[nodeId] = hash;
      }
      return out;
    },

    async replaceChunks(
      projectId: string,
      nodeId: string,
      hash: string,
      chunks: ChunkDraft[],
    ): Promise<void> {
      if (!store.node(nodeId)) return;
      store.chunks = store.chunks.filter((c) => c.nodeId !== nodeId);
      for (const c of chunks) {
        store.chunks.push({
          id: newId(),
          projectId,
          nodeId,
          position: c.position,
          text: c.text,
          vector: c.vector,
        });
      }
      store.hashes[nodeId] = hash;
    },

    async listFindings(projectId: string): Promise<Finding[]> {
      return clone(store.data.findings.filter((f) => f.projectId === projectId)).sort((a, b) =>
        newestFirst(a.createdAt, b.createdAt),
      );
    },

    async addFindings(projectId: string, drafts: FindingDraft[]): Promise<void> {
      if (!store.project(projectId) || drafts.length === 0) return;
      let added = 0;
      for (const draft of drafts) {
        // As the database does: a finding about a deleted entry goes with it, one whose
        // node is gone keeps no node.
        if (draft.entityId && !store.data.entities.some((e) => e.id === draft.entityId)) continue;
        const nodeId = draft.nodeId && store.node(draft.nodeId) ? draft.nodeId : null;
        added++;
        store.data.findings.push({
          id: newId(),
          projectId,
          kind: draft.kind,
          entityId: draft.entityId ?? null,
          nodeId,
          claim: draft.claim ?? null,
          excerpt: draft.excerpt,
          detail: draft.detail,
          dismissed: false,
          createdAt: nowIso(),
        });
      }
      if (added > 0) store.write();
    },

    async clearFindings(projectId: string): Promise<void> {
      const before = store.data.findings.length;
      store.data.findings = store.data.findings.filter((f) => f.projectId !== projectId || f.dismissed);
      if (store.data.findings.length !== before) store.write();
    },

    async setFindingDismissed(id: string, dismissed: boolean): Promise<void> {
      const finding = store.data.findings.find((f) => f.id === id);
      if (!finding) return;
      finding.dismissed = dismissed;
      store.write();
    },
  };
}
