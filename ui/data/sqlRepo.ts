// The repository of the desktop application: SQL statements over the database
// handle of the SQL bridge.
//
// Each method runs its statements one at a time, each awaited before the next,
// and never opens a transaction: the bridge serves every call from a pool of
// connections, so a BEGIN and its COMMIT could land on different connections.
// Methods that replace a set therefore write in an order that loses nothing if
// a statement fails halfway (new members first, stale ones removed after).

import type { Repo } from "./repoTypes";
import {
  dayOf,
  freshEntity,
  freshNode,
  freshNote,
  freshProject,
  mapChunk,
  mapEntity,
  mapEvent,
  mapEventLink,
  mapFinding,
  mapMention,
  mapNode,
  mapNote,
  mapProgressPoint,
  mapProject,
  mapRelation,
  mapSnapshot,
  newId,
  nowIso,
  type ChunkDraft,
  type ChunkRecord,
  type Entity,
  type EntityFields,
  type EntityKind,
  type EntityPatch,
  type Event,
  type EventLink,
  type EventOrder,
  type EventPatch,
  type Finding,
  type FindingDraft,
  type IndexedHashes,
  type Mention,
  type Node,
  type NodeKind,
  type NodePlacement,
  type NodeStatus,
  type Note,
  type NoteAnchor,
  type NotePatch,
  type ProgressPoint,
  type Project,
  type Relation,
  type Row,
  type Snapshot,
} from "./records";

/** The database the page opens through the SQL bridge. */
export const DB_URL = "sqlite:ardel.db";

/** What the repository needs of the bridge's database handle. */
export interface SqlDatabase {
  execute(query: string, values?: unknown[]): Promise<unknown>;
  select<T = Record<string, unknown>>(query: string, values?: unknown[]): Promise<T[]>;
}

/** Opens the database; called at most once per repository. */
export type DatabaseLoader = () => Promise<SqlDatabase>;

/**
 * One patch member: the record member the caller names and the column it writes.
 * Column names come only from these tables, never from the patch's own keys.
 */
interface PatchColumn<P> {
  member: keyof P & string;
  column: string;
  encode?: (value: unknown) => unknown;
}

const ENTITY_PATCH: PatchColumn<EntityPatch>[] = [
  { member: "name", column: "name" },
  { member: "summary", column: "summary" },
  { member: "fields", column: "fields", encode: (v) => JSON.stringify(v ?? {}) },
];

const EVENT_PATCH: PatchColumn<EventPatch>[] = [
  { member: "title", column: "title" },
  { member: "description", column: "description" },
  { member: "storyDate", column: "story_date" },
];

const NOTE_PATCH: PatchColumn<NotePatch>[] = [
  { member: "title", column: "title" },
  { member: "body", column: "body" },
  { member: "nodeId", column: "node_id" },
];

/** `$first, $first+1, ...` for `count` parameters. */
function placeholders(first: number, count: number): string {
  return Array.from({ length: count }, (_, i) => `$${first + i}`).join(", ");
}

/** Keeps the first of each repeated member, in list order. */
function unique(items: readonly string[]): string[] {
  return [...new Set(items)];
}

/** Undefined is "not given"; null is given and clears the column. */
function given(value: unknown): unknown {
  return value === undefined ? null : value;
}

export class SqlRepo implements Repo {
  /** The opened handle, once the load has succeeded. */
  db: SqlDatabase | null = null;
  /** The one load of the page's life; a failed one is kept and answers every later call. */
  opening: Promise<SqlDatabase> | null = null;

  constructor(private readonly load: DatabaseLoader) {}

  conn(): Promise<SqlDatabase> {
    if (this.db) return Promise.resolve(this.db);
    if (!this.opening) {
      this.opening = new Promise<SqlDatabase>((resolve) => resolve(this.load())).then((db) => {
        this.db = db;
        return db;
      });
    }
    return this.opening;
  }

  private async all<T>(query: string, values: unknown[], map: (row: Row) => T): Promise<T[]> {
    const db = await this.conn();
    const rows = await db.select<Row>(query, values);
    return rows.map(map);
  }

  /**
   * One UPDATE from the members present in the patch, in the fixed order of
   * `columns`; then `updated_at` when the record has one; the row id last. An
   * empty patch issues nothing.
   */
  private async patchRow<P extends object>(
    table: string,
    id: string,
    patch: P,
    columns: PatchColumn<P>[],
    bumpUpdatedAt: boolean,
  ): Promise<void> {
    const db = await this.conn();
    const sets: string[] = [];
    const values: unknown[] = [];
    for (const { member, column, encode } of columns) {
      if (!Object.prototype.hasOwnProperty.call(patch, member)) continue;
      const value = (patch as Record<string, unknown>)[member];
      if (value === undefined) continue;
      values.push(encode ? encode(value) : value);
      sets.push(`${column} = $${values.length}`);
    }
    if (sets.length === 0) return;
    if (bumpUpdatedAt) {
      values.push(nowIso());
      sets.push(`updated_at = $${values.length}`);
    }
    values.push(id);
    await db.execute(`UPDATE ${table} SET ${sets.join(", ")} WHERE id = $${values.length}`, values);
  }

  /**
   * Makes the members of one owner exactly `members`: inserts the missing ones
   * first (present ones are left alone), then deletes those not in the list. If
   * an insert fails, nothing of the old set has been lost.
   */
  private async replaceSet(
    table: string,
    ownerColumn: string,
    memberColumn: string,
    owner: string,
    members: readonly string[],
  ): Promise<void> {
    const db = await this.conn();
    const wanted = unique(members);
    for (const member of wanted) {
      await db.execute(
        `INSERT OR IGNORE INTO ${table} (${ownerColumn}, ${memberColumn}) VALUES ($1, $2)`,
        [owner, member],
      );
    }
    if (wanted.length === 0) {
      await db.execute(`DELETE FROM ${table} WHERE ${ownerColumn} = $1`, [owner]);
    } else {
      await db.execute(
        `DELETE FROM ${table} WHERE ${ownerColumn} = $1 AND ${memberColumn} NOT IN (${placeholders(2, wanted.length)})`,
        [owner, ...wanted],
      );
    }
  }

  // -------------------------------------------------------------------------
  // Manuscripts

  listProjects(): Promise<Project[]> {
    return this.all("SELECT * FROM project ORDER BY updated_at DESC, rowid", [], mapProject);
  }

  async createProject(title: string): Promise<Project> {
    const db = await this.conn();
    const now = nowIso();
    const id = newId();
    await db.execute(
      "INSERT INTO project (id, title, created_at, updated_at) VALUES ($1, $2, $3, $4)",
      [id, title, now, now],
    );
    return freshProject(id, title, now);
  }

  async renameProject(id: string, title: string): Promise<void> {
    const db = await this.conn();
    await db.execute("UPDATE project SET title = $1, updated_at = $2 WHERE id = $3", [
      title,
      nowIso(),
      id,
    ]);
  }

  async deleteProject(id: string): Promise<void> {
    const db = await this.conn();
    await db.execute("DELETE FROM project WHERE id = $1", [id]);
  }

  async setProjectTarget(projectId: string, words: number | null): Promise<void> {
    const db = await this.conn();
    await db.execute("UPDATE project SET target_words = $1 WHERE id = $2", [words, projectId]);
  }

  async setProjectAuthor(projectId: string, name: string | null): Promise<void> {
    const db = await this.conn();
    await db.execute("UPDATE project SET author = $1 WHERE id = $2", [name, projectId]);
  }

  async setProjectDailyTarget(projectId: string, words: number | null): Promise<void> {
    const db = await this.conn();
    await db.execute("UPDATE project SET daily_target = $1 WHERE id = $2", [words, projectId]);
  }

  // -------------------------------------------------------------------------
  // Tree

  listNodes(projectId: string): Promise<Node[]> {
    return this.all(
      "SELECT * FROM node WHERE project_id = $1 ORDER BY position, rowid",
      [projectId],
      mapNode,
    );
  }

  async createNode(
    projectId: string,
    parentId: string | null,
    kind: NodeKind,
    title: string,
  ): Promise<Node> {
    const db = await this.conn();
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
    return freshNode(id, { projectId, parentId, kind, title, position }, now);
  }

  async updateNodeContent(id: string, html: string, wordCount: number): Promise<void> {
    const db = await this.conn();
    await db.execute(
      "UPDATE node SET content = $1, word_count = $2, updated_at = $3 WHERE id = $4",
      [html, wordCount, nowIso(), id],
    );
  }

  async renameNode(id: string, title: string): Promise<void> {
    const db = await this.conn();
    await db.execute("UPDATE node SET title = $1, updated_at = $2 WHERE id = $3", [
      title,
      nowIso(),
      id,
    ]);
  }

  async setNodeStatus(id: string, status: NodeStatus): Promise<void> {
    const db = await this.conn();
    await db.execute("UPDATE node SET status = $1, updated_at = $2 WHERE id = $3", [
      status,
      nowIso(),
      id,
    ]);
  }

  async deleteNode(id: string): Promise<void> {
    const db = await this.conn();
    await db.execute("DELETE FROM node WHERE id = $1", [id]);
  }

  async moveNodes(placements: NodePlacement[]): Promise<void> {
    const db = await this.conn();
    const now = nowIso();
    for (const p of placements) {
      await db.execute(
        "UPDATE node SET parent_id = $1, position = $2, updated_at = $3 WHERE id = $4",
        [p.parentId, p.position, now, p.id],
      );
    }
  }

  async setNodeTarget(nodeId: string, words: number | null): Promise<void> {
    const db = await this.conn();
    await db.execute("UPDATE node SET target_words = $1 WHERE id = $2", [words, nodeId]);
  }

  // -------------------------------------------------------------------------
  // Versions

  async createSnapshot(nodeId: string, content: string, wordCount: number): Promise<void> {
    const db = await this.conn();
    const now = nowIso();
    await db.execute(
      "INSERT INTO snapshot (id, node_id, content, word_count, created_at) VALUES ($1, $2, $3, $4, $5)",
      [newId(), nodeId, content, wordCount, now],
    );
  }

  listSnapshots(nodeId: string): Promise<Snapshot[]> {
    return this.all(
      "SELECT * FROM snapshot WHERE node_id = $1 ORDER BY created_at DESC, rowid",
      [nodeId],
      mapSnapshot,
    );
  }

  // -------------------------------------------------------------------------
  // Progress

  async recordProgress(projectId: string, words: number): Promise<void> {
    const db = await this.conn();
    const day = dayOf(nowIso());
    // A later, smaller total of the same day never lowers the day's point.
    await db.execute(
      "INSERT INTO progress (project_id, day, words) VALUES ($1, $2, $3) " +
        "ON CONFLICT (project_id, day) DO UPDATE SET words = MAX(words, excluded.words)",
      [projectId, day, words],
    );
  }

  listProgress(projectId: string): Promise<ProgressPoint[]> {
    return this.all(
      "SELECT day, words FROM progress WHERE project_id = $1 ORDER BY day",
      [projectId],
      mapProgressPoint,
    );
  }

  // -------------------------------------------------------------------------
  // Entries and tags

  async listEntities(projectId: string): Promise<Entity[]> {
    const db = await this.conn();
    const entities = (
      await db.select<Row>(
        "SELECT * FROM entity WHERE project_id = $1 ORDER BY kind, name COLLATE NOCASE, rowid",
        [projectId],
      )
    ).map(mapEntity);
    const tags = await db.select<{ entity_id: string; tag: string }>(
      "SELECT t.entity_id, t.tag FROM entity_tag t JOIN entity e ON e.id = t.entity_id " +
        "WHERE e.project_id = $1 ORDER BY t.tag COLLATE NOCASE, t.rowid",
      [projectId],
    );
    const byId = new Map(entities.map((e) => [e.id, e]));
    for (const row of tags) byId.get(row.entity_id)?.tags.push(row.tag);
    return entities;
  }

  async createEntity(
    projectId: string,
    kind: EntityKind,
    name: string,
    fields: EntityFields,
  ): Promise<Entity> {
    const db = await this.conn();
    const now = nowIso();
    const id = newId();
    await db.execute(
      "INSERT INTO entity (id, project_id, kind, name, fields, created_at, updated_at) " +
        "VALUES ($1, $2, $3, $4, $5, $6, $7)",
      [id, projectId, kind, name, JSON.stringify(fields), now, now],
    );
    return freshEntity(id, { projectId, kind, name, fields: { ...fields } }, now);
  }

  updateEntity(id: string, patch: EntityPatch): Promise<void> {
    return this.patchRow("entity", id, patch, ENTITY_PATCH, true);
  }

  setEntityTags(entityId: string, tags: string[]): Promise<void> {
    return this.replaceSet("entity_tag", "entity_id", "tag", entityId, tags);
  }

  async deleteEntity(id: string): Promise<void> {
    const db = await this.conn();
    await db.execute("DELETE FROM entity WHERE id = $1", [id]);
  }

  // -------------------------------------------------------------------------
  // Links between entries
  //
  // Joined selects name the table's own columns: the bridge keeps the last value
  // of a repeated column name, so `SELECT *` over a join would hand a relation
  // its entry's id.

  listRelations(projectId: string): Promise<Relation[]> {
    return this.all(
      "SELECT r.* FROM relation r JOIN entity e ON e.id = r.from_entity " +
        "WHERE e.project_id = $1 ORDER BY r.created_at, r.rowid",
      [projectId],
      mapRelation,
    );
  }

  async createRelation(fromEntity: string, toEntity: string, label: string): Promise<Relation> {
    const db = await this.conn();
    const now = nowIso();
    const id = newId();
    await db.execute(
      "INSERT INTO relation (id, from_entity, to_entity, label, created_at) VALUES ($1, $2, $3, $4, $5)",
      [id, fromEntity, toEntity, label, now],
    );
    return { id, fromEntity, toEntity, label, createdAt: now };
  }

  async deleteRelation(id: string): Promise<void> {
    const db = await this.conn();
    await db.execute("DELETE FROM relation WHERE id = $1", [id]);
  }

  // -------------------------------------------------------------------------
  // Mentions

  listMentions(projectId: string): Promise<Mention[]> {
    return this.all(
      "SELECT m.node_id, m.entity_id FROM mention m JOIN node n ON n.id = m.node_id " +
        "WHERE n.project_id = $1 ORDER BY m.rowid",
      [projectId],
      mapMention,
    );
  }

  setMentions(nodeId: string, entityIds: string[]): Promise<void> {
    return this.replaceSet("mention", "node_id", "entity_id", nodeId, entityIds);
  }

  // -------------------------------------------------------------------------
  // Timeline

  listEvents(projectId: string): Promise<Event[]> {
    return this.all(
      "SELECT * FROM event WHERE project_id = $1 ORDER BY sort_key, rowid",
      [projectId],
      mapEvent,
    );
  }

  async createEvent(projectId: string, title: string): Promise<Event> {
    const db = await this.conn();
    const now = nowIso();
    const id = newId();
    const rows = await db.select<{ next: number }>(
      "SELECT COALESCE(MAX(sort_key) + 1, 0) AS next FROM event WHERE project_id = $1",
      [projectId],
    );
    const sortKey = Number(rows[0]?.next ?? 0);
    await db.execute(
      "INSERT INTO event (id, project_id, title, sort_key, created_at) VALUES ($1, $2, $3, $4, $5)",
      [id, projectId, title, sortKey, now],
    );
    return { id, projectId, title, description: null, storyDate: null, sortKey, createdAt: now };
  }

  updateEvent(id: string, patch: EventPatch): Promise<void> {
    return this.patchRow("event", id, patch, EVENT_PATCH, false);
  }

  async deleteEvent(id: string): Promise<void> {
    const db = await this.conn();
    await db.execute("DELETE FROM event WHERE id = $1", [id]);
  }

  async reorderEvents(orders: EventOrder[]): Promise<void> {
    const db = await this.conn();
    for (const o of orders) {
      await db.execute("UPDATE event SET sort_key = $1 WHERE id = $2", [o.sortKey, o.id]);
    }
  }

  listEventLinks(projectId: string): Promise<EventLink[]> {
    return this.all(
      "SELECT l.event_id, l.node_id FROM event_node l JOIN event e ON e.id = l.event_id " +
        "WHERE e.project_id = $1 ORDER BY l.rowid",
      [projectId],
      mapEventLink,
    );
  }

  setEventNodes(eventId: string, nodeIds: string[]): Promise<void> {
    return this.replaceSet("event_node", "event_id", "node_id", eventId, nodeIds);
  }

  // -------------------------------------------------------------------------
  // Ideas

  listNotes(projectId: string): Promise<Note[]> {
    return this.all(
      "SELECT * FROM note WHERE project_id = $1 ORDER BY updated_at DESC, rowid",
      [projectId],
      mapNote,
    );
  }

  async createNote(projectId: string, nodeId: string | null, anchor?: NoteAnchor): Promise<Note> {
    const db = await this.conn();
    const now = nowIso();
    const id = newId();
    const anchorFrom = given(anchor?.from) as number | null;
    const anchorTo = given(anchor?.to) as number | null;
    const anchorText = given(anchor?.text) as string | null;
    await db.execute(
      "INSERT INTO note (id, project_id, node_id, anchor_from, anchor_to, anchor_text, created_at, updated_at) " +
        "VALUES ($1, $2, $3, $4, $5, $6, $7, $8)",
      [id, projectId, nodeId, anchorFrom, anchorTo, anchorText, now, now],
    );
    return freshNote(id, { projectId, nodeId, anchorFrom, anchorTo, anchorText }, now);
  }

  updateNote(id: string, patch: NotePatch): Promise<void> {
    return this.patchRow("note", id, patch, NOTE_PATCH, true);
  }

  async deleteNote(id: string): Promise<void> {
    const db = await this.conn();
    await db.execute("DELETE FROM note WHERE id = $1", [id]);
  }

  // -------------------------------------------------------------------------
  // Coherence reader

  listChunks(projectId: string): Promise<ChunkRecord[]> {
    // Ordered so that the reader meets fragments in the same order every run.
    return this.all(
      "SELECT id, node_id, position, text, vector FROM chunk WHERE project_id = $1 " +
        "ORDER BY node_id, position, rowid",
      [projectId],
      mapChunk,
    );
  }

  async listIndexed(projectId: string): Promise<IndexedHashes> {
    const db = await this.conn();
    const rows = await db.select<{ node_id: string; hash: string }>(
      "SELECT i.node_id, i.hash FROM node_index i JOIN node n ON n.id = i.node_id WHERE n.project_id = $1",
      [projectId],
    );
    const out: IndexedHashes = {};
    for (const row of rows) out[row.node_id] = row.hash;
    return out;
  }

  async replaceChunks(
    projectId: string,
    nodeId: string,
    hash: string,
    chunks: ChunkDraft[],
  ): Promise<void> {
    const db = await this.conn();
    await db.execute("DELETE FROM chunk WHERE node_id = $1", [nodeId]);
    for (const c of chunks) {
      await db.execute(
        "INSERT INTO chunk (id, project_id, node_id, position, text, vector) VALUES ($1, $2, $3, $4, $5, $6)",
        [newId(), projectId, nodeId, c.position, c.text, c.vector],
      );
    }
    // The hash goes last: if a fragment failed, the node still reads as changed.
    await db.execute(
      "INSERT INTO node_index (node_id, hash, indexed_at) VALUES ($1, $2, $3) " +
        "ON CONFLICT (node_id) DO UPDATE SET hash = excluded.hash, indexed_at = excluded.indexed_at",
      [nodeId, hash, nowIso()],
    );
  }

  listFindings(projectId: string): Promise<Finding[]> {
    return this.all(
      "SELECT * FROM finding WHERE project_id = $1 ORDER BY created_at DESC, rowid",
      [projectId],
      mapFinding,
    );
  }

  async addFindings(projectId: string, drafts: FindingDraft[]): Promise<void> {
    const db = await this.conn();
    for (const d of drafts) {
      await db.execute(
        "INSERT INTO finding (id, project_id, kind, entity_id, node_id, claim, excerpt, detail, created_at) " +
          "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)",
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
  }

  async clearFindings(projectId: string): Promise<void> {
    const db = await this.conn();
    await db.execute("DELETE FROM finding WHERE project_id = $1 AND dismissed = 0", [projectId]);
  }

  async setFindingDismissed(id: string, dismissed: boolean): Promise<void> {
    const db = await this.conn();
    await db.execute("UPDATE finding SET dismissed = $1 WHERE id = $2", [dismissed ? 1 : 0, id]);
  }
}
