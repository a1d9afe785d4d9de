// The SQL repository's story bible: entries and their tags, links between entries,
// mentions, the timeline and ideas.

import type { BibleRepo } from "../repoTypes";
import {
  freshEntity,
  freshNote,
  newId,
  nowIso,
  type Entity,
  type EntityFields,
  type EntityKind,
  type EntityPatch,
  type Event,
  type EventLink,
  type EventOrder,
  type EventPatch,
  type Mention,
  type Note,
  type NoteAnchor,
  type NotePatch,
  type Relation,
} from "../records";
import { given, placeholders, statementRuns, type PatchColumn, type SqlConnection } from "./connection";
import { nodesNaming } from "../text";
import { mapEntity, mapEvent, mapEventLink, mapMention, mapNote, mapRelation, type Row } from "./rows";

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

export function bibleStatements(sql: SqlConnection): BibleRepo {
  return {
    // Entries and tags

    async listEntities(projectId: string): Promise<Entity[]> {
      const db = await sql.conn();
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
    },

    async createEntity(
      projectId: string,
      kind: EntityKind,
      name: string,
      fields: EntityFields,
    ): Promise<Entity> {
      const db = await sql.conn();
      const now = nowIso();
      const id = newId();
      await db.execute(
        "INSERT INTO entity (id, project_id, kind, name, fields, created_at, updated_at) " +
          "VALUES ($1, $2, $3, $4, $5, $6, $7)",
        [id, projectId, kind, name, JSON.stringify(fields), now, now],
      );
      return freshEntity(id, { projectId, kind, name, fields: { ...fields } }, now);
    },

    updateEntity(id: string, patch: EntityPatch): Promise<void> {
      return sql.patchRow("entity", id, patch, ENTITY_PATCH, true);
    },

    setEntityTags(entityId: string, tags: string[]): Promise<void> {
      return sql.replaceSet("entity_tag", "entity_id", "tag", entityId, tags);
    },

    async deleteEntity(id: string): Promise<void> {
      const db = await sql.conn();
      await db.execute("DELETE FROM entity WHERE id = $1", [id]);
    },

    // Links between entries
    //
    // Joined selects name the table's own columns: the bridge keeps the last value
    // of a repeated column name, so `SELECT *` over a join would hand a relation
    // its entry's id.

    listRelations(projectId: string): Promise<Relation[]> {
      return sql.all(
        "SELECT r.* FROM relation r JOIN entity e ON e.id = r.from_entity " +
          "WHERE e.project_id = $1 ORDER BY r.created_at, r.rowid",
        [projectId],
        mapRelation,
      );
    },

    async createRelation(fromEntity: string, toEntity: string, label: string): Promise<Relation> {
      const db = await sql.conn();
      const now = nowIso();
      const id = newId();
      await db.execute(
        "INSERT INTO relation (id, from_entity, to_entity, label, created_at) VALUES ($1, $2, $3, $4, $5)",
        [id, fromEntity, toEntity, label, now],
      );
      return { id, fromEntity, toEntity, label, createdAt: now };
    },

    async deleteRelation(id: string): Promise<void> {
      const db = await sql.conn();
      await db.execute("DELETE FROM relation WHERE id = $1", [id]);
    },

    // Mentions

    listMentions(projectId: string): Promise<Mention[]> {
      return sql.all(
        "SELECT m.node_id, m.entity_id FROM mention m JOIN node n ON n.id = m.node_id " +
          "WHERE n.project_id = $1 ORDER BY m.rowid",
        [projectId],
        mapMention,
      );
    },

    setMentions(nodeId: string, entityIds: string[]): Promise<void> {
      return sql.replaceSet("mention", "node_id", "entity_id", nodeId, entityIds);
    },

    async recordEntityMentions(entityId: string): Promise<string[]> {
      const db = await sql.conn();
      // Every text of the entry's manuscript, its name, and where it is recorded now: one read.
      const rows = await db.select<{ node_id: string; content: string; name: string; named: number }>(
        "SELECT n.id AS node_id, n.content, e.name, " +
          "EXISTS (SELECT 1 FROM mention m WHERE m.node_id = n.id AND m.entity_id = e.id) AS named " +
          "FROM entity e JOIN node n ON n.project_id = e.project_id WHERE e.id = $1 ORDER BY n.position, n.rowid",
        [entityId],
      );
      if (rows.length === 0) return [];
      const naming = nodesNaming(
        { id: entityId, name: rows[0].name },
        rows.map((r) => ({ id: r.node_id, content: r.content })),
      );
      const names = new Set(naming);
      const added = rows.filter((r) => !r.named && names.has(r.node_id)).map((r) => r.node_id);
      const stale = rows.filter((r) => r.named && !names.has(r.node_id)).map((r) => r.node_id);
      // New mentions first, stale ones after, as for a node's set: a failure loses nothing.
      // Only nodes and an entry that still exist are linked.
      for (const run of statementRuns(added, 1, 1)) {
        await db.execute(
          "INSERT OR IGNORE INTO mention (node_id, entity_id) SELECT n.id, e.id FROM node n JOIN entity e ON e.id = $1 " +
            `WHERE n.id IN (${placeholders(2, run.length)})`,
          [entityId, ...run],
        );
      }
      for (const run of statementRuns(stale, 1, 1)) {
        await db.execute(
          `DELETE FROM mention WHERE entity_id = $1 AND node_id IN (${placeholders(2, run.length)})`,
          [entityId, ...run],
        );
      }
      return naming;
    },

    // Timeline

    listEvents(projectId: string): Promise<Event[]> {
      return sql.all(
        "SELECT * FROM event WHERE project_id = $1 ORDER BY sort_key, rowid",
        [projectId],
        mapEvent,
      );
    },

    async createEvent(projectId: string, title: string): Promise<Event> {
      const db = await sql.conn();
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
    },

    updateEvent(id: string, patch: EventPatch): Promise<void> {
      return sql.patchRow("event", id, patch, EVENT_PATCH, false);
    },

    async deleteEvent(id: string): Promise<void> {
      const db = await sql.conn();
      await db.execute("DELETE FROM event WHERE id = $1", [id]);
    },

    async reorderEvents(orders: EventOrder[]): Promise<void> {
      const db = await sql.conn();
      for (const o of orders) {
        await db.execute("UPDATE event SET sort_key = $1 WHERE id = $2", [o.sortKey, o.id]);
      }
    },

    listEventLinks(projectId: string): Promise<EventLink[]> {
      return sql.all(
        "SELECT l.event_id, l.node_id FROM event_node l JOIN event e ON e.id = l.event_id " +
          "WHERE e.project_id = $1 ORDER BY l.rowid",
        [projectId],
        mapEventLink,
      );
    },

    setEventNodes(eventId: string, nodeIds: string[]): Promise<void> {
      return sql.replaceSet("event_node", "event_id", "node_id", eventId, nodeIds);
    },

    // Ideas

    listNotes(projectId: string): Promise<Note[]> {
      return sql.all(
        "SELECT * FROM note WHERE project_id = $1 ORDER BY updated_at DESC, rowid",
        [projectId],
        mapNote,
      );
    },

    async createNote(projectId: string, nodeId: string | null, anchor?: NoteAnchor): Promise<Note> {
      const db = await sql.conn();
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
    },

    updateNote(id: string, patch: NotePatch): Promise<void> {
      return sql.patchRow("note", id, patch, NOTE_PATCH, true);
    },

    async deleteNote(id: string): Promise<void> {
      const db = await sql.conn();
      await db.execute("DELETE FROM note WHERE id = $1", [id]);
    },
  };
}
