// The SQL repository's coherence reader: fragments, the hash of the text each node's
// fragments were made from, and findings.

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
import { given, placeholders, statementRuns, type SqlConnection } from "./connection";
import { mapChunk, mapFinding } from "./rows";

export function coherenceStatements(sql: SqlConnection): CoherenceRepo {
  return {
    listChunks(projectId: string): Promise<ChunkRecord[]> {
      // Ordered so that the reader meets fragments in the same order every run.
      return sql.all(
        "SELECT id, node_id, position, text, vector FROM chunk WHERE project_id = $1 " +
          "ORDER BY node_id, position, rowid",
        [projectId],
        mapChunk,
      );
    },

    async listIndexed(projectId: string): Promise<IndexedHashes> {
      const db = await sql.conn();
      const rows = await db.select<{ node_id: string; hash: string }>(
        "SELECT i.node_id, i.hash FROM node_index i JOIN node n ON n.id = i.node_id WHERE n.project_id = $1",
        [projectId],
      );
      const out: IndexedHashes = {};
      for (const row of rows) out[row.node_id] = row.hash;
      return out;
    },

    async replaceChunks(
      projectId: string,
      nodeId: string,
      hash: string,
      chunks: ChunkDraft[],
    ): Promise<void> {
      const db = await sql.conn();
      await db.execute("DELETE FROM chunk WHERE node_id = $1", [nodeId]);
      // All the node's fragments in one statement, or as few as the statement's limits allow;
      // nothing is stored for a node deleted meanwhile (its fragments would have nowhere to go).
      for (const run of statementRuns(chunks, 4, 2, (c) => c.text.length + c.vector.length)) {
        const values: unknown[] = [projectId, nodeId];
        const rows = run.map((c) => {
          values.push(newId(), c.position, c.text, c.vector);
          return `(${placeholders(values.length - 3, 4)})`;
        });
        await db.execute(
          "INSERT INTO chunk (id, project_id, node_id, position, text, vector) " +
            `SELECT v.column1, $1, $2, v.column2, v.column3, v.column4 FROM (VALUES ${rows.join(", ")}) AS v ` +
            "WHERE EXISTS (SELECT 1 FROM node WHERE id = $2)",
          values,
        );
      }
      // The hash goes last: if a fragment failed, the node still reads as changed.
      await db.execute(
        "INSERT INTO node_index (node_id, hash, indexed_at) SELECT $1, $2, $3 " +
          "WHERE EXISTS (SELECT 1 FROM node WHERE id = $1) " +
          "ON CONFLICT (node_id) DO UPDATE SET hash = excluded.hash, indexed_at = excluded.indexed_at",
        [nodeId, hash, nowIso()],
      );
    },

    listFindings(projectId: string): Promise<Finding[]> {
      return sql.all(
        "SELECT * FROM finding WHERE project_id = $1 ORDER BY created_at DESC, rowid",
        [projectId],
        mapFinding,
      );
    },

    async addFindings(projectId: string, drafts: FindingDraft[]): Promise<void> {
      const db = await sql.conn();
      for (const d of drafts) {
        // Stored as if it had been stored just before what was deleted meanwhile: a finding
        // about a deleted entry goes with it, one whose node is gone keeps no node.
        await db.execute(
          "INSERT INTO finding (id, project_id, kind, entity_id, node_id, claim, excerpt, detail, created_at) " +
            "SELECT $1, $2, $3, $4, (SELECT id FROM node WHERE id = $5), $6, $7, $8, $9 " +
            "WHERE EXISTS (SELECT 1 FROM project WHERE id = $2) " +
            "AND ($4 IS NULL OR EXISTS (SELECT 1 FROM entity WHERE id = $4))",
          [
            newId(),
            projectId,
            d.kind,
            given(d.entityId),
            given(d.nodeId),
            given(d.claim),
            d.excerpt,
            d.detail,
            nowIso(),
          ],
        );
      }
    },

    async clearFindings(projectId: string): Promise<void> {
      const db = await sql.conn();
      await db.execute("DELETE FROM finding WHERE project_id = $1 AND dismissed = 0", [projectId]);
    },

    async setFindingDismissed(id: string, dismissed: boolean): Promise<void> {
      const db = await sql.conn();
      await db.execute("UPDATE finding SET dismissed = $1 WHERE id = $2", [dismissed ? 1 : 0, id]);
    },
  };
}
