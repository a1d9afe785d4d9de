// Row readers of the SQL repository: each turns one row as the SQL bridge answers it
// (column name to value) into its record. The only place where column names meet
// field names.

import {
  parseFields,
  type ChunkRecord,
  type Entity,
  type EntityKind,
  type Event,
  type EventLink,
  type Finding,
  type FindingKind,
  type Mention,
  type Node,
  type NodeKind,
  type NodeStatus,
  type Note,
  type ProgressPoint,
  type Project,
  type Relation,
  type Snapshot,
} from "../records";

/** A row as the SQL bridge answers it: column name to value. */
export type Row = Record<string, unknown>;

function text(row: Row, column: string): string {
  return row[column] as string;
}

function textOrNull(row: Row, column: string): string | null {
  const value = row[column];
  return value === undefined || value === null ? null : (value as string);
}

function numberOrNull(row: Row, column: string): number | null {
  const value = row[column];
  return value === undefined || value === null ? null : (value as number);
}

export function mapProject(row: Row): Project {
  return {
    id: text(row, "id"),
    title: text(row, "title"),
    subtitle: textOrNull(row, "subtitle"),
    genre: textOrNull(row, "genre"),
    synopsis: textOrNull(row, "synopsis"),
    targetWords: numberOrNull(row, "target_words"),
    author: textOrNull(row, "author"),
    dailyTarget: numberOrNull(row, "daily_target"),
    createdAt: text(row, "created_at"),
    updatedAt: text(row, "updated_at"),
  };
}

export function mapNode(row: Row): Node {
  return {
    id: text(row, "id"),
    projectId: text(row, "project_id"),
    parentId: textOrNull(row, "parent_id"),
    kind: row.kind as NodeKind,
    title: text(row, "title"),
    position: row.position as number,
    content: text(row, "content"),
    wordCount: row.word_count as number,
    status: row.status as NodeStatus,
    synopsis: textOrNull(row, "synopsis"),
    targetWords: numberOrNull(row, "target_words"),
    createdAt: text(row, "created_at"),
    updatedAt: text(row, "updated_at"),
  };
}

export function mapSnapshot(row: Row): Snapshot {
  return {
    id: text(row, "id"),
    nodeId: text(row, "node_id"),
    content: text(row, "content"),
    wordCount: row.word_count as number,
    createdAt: text(row, "created_at"),
  };
}

export function mapEntity(row: Row): Entity {
  return {
    id: text(row, "id"),
    projectId: text(row, "project_id"),
    kind: row.kind as EntityKind,
    name: text(row, "name"),
    summary: textOrNull(row, "summary"),
    fields: parseFields(row.fields),
    tags: [],
    avatarPath: textOrNull(row, "avatar_path"),
    createdAt: text(row, "created_at"),
    updatedAt: text(row, "updated_at"),
  };
}

export function mapRelation(row: Row): Relation {
  return {
    id: text(row, "id"),
    fromEntity: text(row, "from_entity"),
    toEntity: text(row, "to_entity"),
    label: text(row, "label"),
    createdAt: text(row, "created_at"),
  };
}

export function mapMention(row: Row): Mention {
  return { nodeId: text(row, "node_id"), entityId: text(row, "entity_id") };
}

export function mapEvent(row: Row): Event {
  return {
    id: text(row, "id"),
    projectId: text(row, "project_id"),
    title: text(row, "title"),
    description: textOrNull(row, "description"),
    storyDate: textOrNull(row, "story_date"),
    sortKey: row.sort_key as number,
    createdAt: text(row, "created_at"),
  };
}

export function mapEventLink(row: Row): EventLink {
  return { eventId: text(row, "event_id"), nodeId: text(row, "node_id") };
}

export function mapNote(row: Row): Note {
  return {
    id: text(row, "id"),
    projectId: text(row, "project_id"),
    title: textOrNull(row, "title"),
    body: text(row, "body"),
    color: textOrNull(row, "color"),
    nodeId: textOrNull(row, "node_id"),
    anchorFrom: numberOrNull(row, "anchor_from"),
    anchorTo: numberOrNull(row, "anchor_to"),
    anchorText: textOrNull(row, "anchor_text"),
    createdAt: text(row, "created_at"),
    updatedAt: text(row, "updated_at"),
  };
}

export function mapChunk(row: Row): ChunkRecord {
  return {
    id: text(row, "id"),
    nodeId: text(row, "node_id"),
    position: row.position as number,
    text: text(row, "text"),
    vector: text(row, "vector"),
  };
}

export function mapFinding(row: Row): Finding {
  return {
    id: text(row, "id"),
    projectId: text(row, "project_id"),
    kind: row.kind as FindingKind,
    entityId: textOrNull(row, "entity_id"),
    nodeId: textOrNull(row, "node_id"),
    claim: textOrNull(row, "claim"),
    excerpt: text(row, "excerpt"),
    detail: text(row, "detail"),
    dismissed: row.dismissed === 1,
    createdAt: text(row, "created_at"),
  };
}

export function mapProgressPoint(row: Row): ProgressPoint {
  return { day: text(row, "day"), words: row.words as number };
}
