// The SQL repository's manuscripts: projects, their tree of nodes, versions and
// daily progress.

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
import type { SqlConnection } from "./connection";
import { mapNode, mapProgressPoint, mapProject, mapSnapshot } from "./rows";

// How many times a save looks again when another window writes the node between its look
// and its write; past that it fails (and is retried later) rather than overwrite unseen.
const SAVE_ATTEMPTS = 5;

export function manuscriptStatements(sql: SqlConnection): ManuscriptRepo {
  // What this window last read or wrote of each node's text.
  const seen = new SeenText();

  return {
    // Manuscripts

    listProjects(): Promise<Project[]> {
      return sql.all("SELECT * FROM project ORDER BY updated_at DESC, rowid", [], mapProject);
    },

    async createProject(title: string): Promise<Project> {
      const db = await sql.conn();
      const now = nowIso();
      const id = newId();
      await db.execute(
        "INSERT INTO project (id, title, created_at, updated_at) VALUES ($1, $2, $3, $4)",
        [id, title, now, now],
      );
      return freshProject(id, title, now);
    },

    async renameProject(id: string, title: string): Promise<void> {
      const db = await sql.conn();
      await db.execute("UPDATE project SET title = $1, updated_at = $2 WHERE id = $3", [
        title,
        nowIso(),
        id,
      ]);
    },

    async deleteProject(id: string): Promise<void> {
      const db = await sql.conn();
      await db.execute("DELETE FROM project WHERE id = $1", [id]);
    },

    async setProjectTarget(projectId: string, words: number | null): Promise<void> {
      const db = await sql.conn();
      await db.execute("UPDATE project SET target_words = $1 WHERE id = $2", [words, projectId]);
    },

    async setProjectAuthor(projectId: string, name: string | null): Promise<void> {
      const db = await sql.conn();
      await db.execute("UPDATE project SET author = $1 WHERE id = $2", [name, projectId]);
    },

    async setProjectDailyTarget(projectId: string, words: number | null): Promise<void> {
      const db = await sql.conn();
      await db.execute("UPDATE project SET daily_target = $1 WHERE id = $2", [words, projectId]);
    },

    // Tree

    async listNodes(projectId: string): Promise<Node[]> {
      const nodes = await sql.all(
        "SELECT * FROM node WHERE project_id = $1 ORDER BY position, rowid",
        [projectId],
        mapNode,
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
      const db = await sql.conn();
      const now = nowIso();
      const id = newId();
      // `IS` compares NULL equal to NULL: a top-level node's siblings are the other top-level nodes.
      const rows = await db.select<{ next: number }>(
        "SELECT COALESCE(MAX(position) + 1, 0) AS next FROM node WHERE project_id = $1 AND parent_id IS $2",
        [projectId, parentId],
      );
      const position = Number(rows[0]?.next ?? 0);
      await db.execute(
        "INSERT INTO node (id, project_id, parent_id, kind, title, position, created_at, updated_at) " +
          "VALUES ($1, $2, $3, $4, $5, $6, $7, $8)",
        [id, projectId, parentId, kind, title, position, now, now],
      );
      seen.saw(id, now, "");
      return freshNode(id, { projectId, parentId, kind, title, position }, now);
    },

    async updateNodeContent(id: string, html: string, wordCount: number): Promise<ContentSaved> {
      const db = await sql.conn();
      let keptOtherWindowText = false;
      for (let attempt = 1; ; attempt++) {
        const [stamp] = await db.select<{ updated_at: string }>("SELECT updated_at FROM node WHERE id = $1", [id]);
        if (!stamp) return { keptOtherWindowText }; // no such node: nothing to store
        const now = nowIso();
        if (seen.movedSince(id, stamp.updated_at)) {
          const [stored] = await db.select<{ content: string; word_count: number }>(
            "SELECT content, word_count FROM node WHERE id = $1 AND updated_at = $2",
            [id, stamp.updated_at],
          );
          if (stored && seen.otherWindowText(id, stored.content, html)) {
            await db.execute(
              "INSERT INTO snapshot (id, node_id, content, word_count, created_at) VALUES ($1, $2, $3, $4, $5)",
              [newId(), id, stored.content, stored.word_count, now],
            );
            keptOtherWindowText = true;
          }
        }
        // Written only over the text just looked at: another window's write in between makes
        // the update match nothing, and the save looks again.
        const { rowsAffected } = await db.execute(
          "UPDATE node SET content = $1, word_count = $2, updated_at = $3 WHERE id = $4 AND updated_at = $5",
          [html, wordCount, now, id, stamp.updated_at],
        );
        if (rowsAffected > 0) {
          seen.saw(id, now, html);
          return { keptOtherWindowText };
        }
        if (attempt === SAVE_ATTEMPTS) throw "le chapitre change sans cesse dans une autre fenêtre";
      }
    },

    async renameNode(id: string, title: string): Promise<void> {
      const db = await sql.conn();
      await db.execute("UPDATE node SET title = $1, updated_at = $2 WHERE id = $3", [
        title,
        nowIso(),
        id,
      ]);
    },

    async setNodeStatus(id: string, status: NodeStatus): Promise<void> {
      const db = await sql.conn();
      await db.execute("UPDATE node SET status = $1, updated_at = $2 WHERE id = $3", [
        status,
        nowIso(),
        id,
      ]);
    },

    async deleteNode(id: string): Promise<void> {
      const db = await sql.conn();
      await db.execute("DELETE FROM node WHERE id = $1", [id]);
      seen.forget(id);
    },

    async moveNodes(placements: NodePlacement[]): Promise<void> {
      const db = await sql.conn();
      const now = nowIso();
      for (const p of placements) {
        await db.execute(
          "UPDATE node SET parent_id = $1, position = $2, updated_at = $3 WHERE id = $4",
          [p.parentId, p.position, now, p.id],
        );
      }
    },

    async setNodeTarget(nodeId: string, words: number | null): Promise<void> {
      const db = await sql.conn();
      await db.execute("UPDATE node SET target_words = $1 WHERE id = $2", [words, nodeId]);
    },

    // Versions

    async createSnapshot(nodeId: string, content: string, wordCount: number): Promise<void> {
      const db = await sql.conn();
      const now = nowIso();
      await db.execute(
        "INSERT INTO snapshot (id, node_id, content, word_count, created_at) VALUES ($1, $2, $3, $4, $5)",
        [newId(), nodeId, content, wordCount, now],
      );
    },

    listSnapshots(nodeId: string): Promise<Snapshot[]> {
      return sql.all(
        "SELECT * FROM snapshot WHERE node_id = $1 ORDER BY created_at DESC, rowid",
        [nodeId],
        mapSnapshot,
      );
    },

    // Progress

    async recordProgress(projectId: string, words: number): Promise<void> {
      const db = await sql.conn();
      const day = dayOf(nowIso());
      // A later, smaller total of the same day never lowers the day's point.
      await db.execute(
        "INSERT INTO progress (project_id, day, words) VALUES ($1, $2, $3) " +
          "ON CONFLICT (project_id, day) DO UPDATE SET words = MAX(words, excluded.words)",
        [projectId, day, words],
      );
    },

    listProgress(projectId: string): Promise<ProgressPoint[]> {
      return sql.all(
        "SELECT day, words FROM progress WHERE project_id = $1 ORDER BY day",
        [projectId],
        mapProgressPoint,
      );
    },
  };
}
