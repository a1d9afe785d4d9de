// Plain records of the manuscript database, as the page holds them in memory.
//
// Each record is a camelCase mirror of one table row. Records carry no behaviour:
// stores replace a record by a changed copy and never edit one in place. The SQL
// repository's row readers (sqlRepo/rows.ts) are the only place where column names
// meet field names.

export type NodeKind = "part" | "chapter" | "scene";
export type NodeStatus = "draft" | "revised" | "final";
export type EntityKind = "character" | "place" | "object" | "faction";
export type FindingKind = "contradiction" | "redite";

/** One manuscript (table `project`). */
export interface Project {
  id: string;
  title: string;
  subtitle: string | null;
  genre: string | null;
  synopsis: string | null;
  targetWords: number | null;
  author: string | null;
  dailyTarget: number | null;
  createdAt: string;
  updatedAt: string;
}

/** A part, chapter or scene (table `node`). */
export interface Node {
  id: string;
  projectId: string;
  parentId: string | null;
  kind: NodeKind;
  title: string;
  position: number;
  content: string;
  wordCount: number;
  status: NodeStatus;
  synopsis: string | null;
  targetWords: number | null;
  createdAt: string;
  updatedAt: string;
}

/** A node of the manuscript tree: a copy of a `Node` with its children sorted by position. */
export interface TreeNode extends Node {
  children: TreeNode[];
}

/** One saved version of a node's text (table `snapshot`). */
export interface Snapshot {
  id: string;
  nodeId: string;
  content: string;
  wordCount: number;
  createdAt: string;
}

/** An entry's own fields: label to value, in the order of the stored JSON. */
export type EntityFields = Record<string, string>;

/** A story-bible entry (table `entity`, with its tags from `entity_tag`). */
export interface Entity {
  id: string;
  projectId: string;
  kind: EntityKind;
  name: string;
  summary: string | null;
  fields: EntityFields;
  tags: string[];
  avatarPath: string | null;
  createdAt: string;
  updatedAt: string;
}

/** A directed, labelled link between two entries (table `relation`). */
export interface Relation {
  id: string;
  fromEntity: string;
  toEntity: string;
  label: string;
  createdAt: string;
}

/** An entry named in a node's text (table `mention`). */
export interface Mention {
  nodeId: string;
  entityId: string;
}

/** A timeline event (table `event`). The dead column `node_id` is not mapped. */
export interface Event {
  id: string;
  projectId: string;
  title: string;
  description: string | null;
  storyDate: string | null;
  sortKey: number;
  createdAt: string;
}

/** An event concerns a node (table `event_node`). */
export interface EventLink {
  eventId: string;
  nodeId: string;
}

/** An idea, optionally tied to a node and anchored to a passage (table `note`). */
export interface Note {
  id: string;
  projectId: string;
  title: string | null;
  body: string;
  color: string | null;
  nodeId: string | null;
  anchorFrom: number | null;
  anchorTo: number | null;
  anchorText: string | null;
  createdAt: string;
  updatedAt: string;
}

/** The passage an idea is anchored to, as given to `createNote`. */
export interface NoteAnchor {
  from: number;
  to: number;
  text: string;
}

/** One embedded fragment of a chapter (table `chunk`). */
export interface ChunkRecord {
  id: string;
  nodeId: string;
  position: number;
  text: string;
  /** Base64 of the little-endian 32-bit floats of the embedding. */
  vector: string;
}

/** A fragment to store, as given to `replaceChunks`. */
export interface ChunkDraft {
  position: number;
  text: string;
  vector: string;
}

/** One result of the coherence reader (table `finding`). */
export interface Finding {
  id: string;
  projectId: string;
  kind: FindingKind;
  entityId: string | null;
  nodeId: string | null;
  claim: string | null;
  excerpt: string;
  detail: string;
  dismissed: boolean;
  createdAt: string;
}

/** A finding to store, as given to `addFindings`. */
export interface FindingDraft {
  kind: FindingKind;
  entityId: string | null;
  nodeId: string | null;
  claim: string | null;
  excerpt: string;
  detail: string;
}

/** One day of a manuscript (table `progress`): the total word count reached that UTC day. */
export interface ProgressPoint {
  day: string;
  words: number;
}

/** Where a node goes, as given to `moveNodes`. */
export interface NodePlacement {
  id: string;
  parentId: string | null;
  position: number;
}

/** The timeline position of an event, as given to `reorderEvents`. */
export interface EventOrder {
  id: string;
  sortKey: number;
}

/** Members of an entry that `updateEntity` can change. */
export interface EntityPatch {
  name?: string;
  summary?: string | null;
  fields?: EntityFields;
}

/** Members of an event that `updateEvent` can change. */
export interface EventPatch {
  title?: string;
  description?: string | null;
  storyDate?: string | null;
}

/** Members of an idea that `updateNote` can change. */
export interface NotePatch {
  title?: string | null;
  body?: string;
  nodeId?: string | null;
}

/** Node id to the hash of its text when its fragments were last made. */
export type IndexedHashes = Record<string, string>;

// ---------------------------------------------------------------------------
// Ids and times

const HEX = "0123456789abcdef";

/**
 * A new random version-4 UUID in lower case. Built from `crypto.getRandomValues`
 * rather than `crypto.randomUUID`, which only exists in secure contexts.
 */
export function newId(): string {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  bytes[6] = (bytes[6] & 0x0f) | 0x40; // version 4
  bytes[8] = (bytes[8] & 0x3f) | 0x80; // RFC 4122 variant
  let out = "";
  for (let i = 0; i < 16; i++) {
    if (i === 4 || i === 6 || i === 8 || i === 10) out += "-";
    out += HEX[bytes[i] >> 4] + HEX[bytes[i] & 0x0f];
  }
  return out;
}

/**
 * The current time as ISO-8601 UTC text with milliseconds (24 characters). The
 * fixed width lets the database and the browser store order times as text.
 */
export function nowIso(): string {
  return new Date().toISOString();
}

/** The progress day of a time: its UTC date, YYYY-MM-DD. */
export function dayOf(iso: string): string {
  return iso.slice(0, 10);
}

// ---------------------------------------------------------------------------
// New records: what a create method answers, every column it does not write at
// the database's default.

export function freshProject(id: string, title: string, now: string): Project {
  return {
    id,
    title,
    subtitle: null,
    genre: null,
    synopsis: null,
    targetWords: null,
    author: null,
    dailyTarget: null,
    createdAt: now,
    updatedAt: now,
  };
}

export function freshNode(
  id: string,
  given: Pick<Node, "projectId" | "parentId" | "kind" | "title" | "position">,
  now: string,
): Node {
  const { projectId, parentId, kind, title, position } = given;
  return {
    id,
    projectId,
    parentId,
    kind,
    title,
    position,
    content: "",
    wordCount: 0,
    status: "draft",
    synopsis: null,
    targetWords: null,
    createdAt: now,
    updatedAt: now,
  };
}

export function freshEntity(
  id: string,
  given: Pick<Entity, "projectId" | "kind" | "name" | "fields">,
  now: string,
): Entity {
  const { projectId, kind, name, fields } = given;
  return {
    id,
    projectId,
    kind,
    name,
    summary: null,
    fields,
    tags: [],
    avatarPath: null,
    createdAt: now,
    updatedAt: now,
  };
}

export function freshNote(
  id: string,
  given: Pick<Note, "projectId" | "nodeId" | "anchorFrom" | "anchorTo" | "anchorText">,
  now: string,
): Note {
  const { projectId, nodeId, anchorFrom, anchorTo, anchorText } = given;
  return {
    id,
    projectId,
    title: null,
    body: "",
    color: null,
    nodeId,
    anchorFrom,
    anchorTo,
    anchorText,
    createdAt: now,
    updatedAt: now,
  };
}

// ---------------------------------------------------------------------------
// Entry fields as stored

function isPlainObject(value: unknown): value is Record<string, unknown> {
  if (value === null || typeof value !== "object" || Array.isArray(value)) return false;
  const proto = Object.getPrototypeOf(value);
  return proto === Object.prototype || proto === null;
}

/**
 * Reads an entry's stored fields. Anything but a JSON object (bad text, a list,
 * a number, null) reads as no fields, so one damaged row never hides the entry.
 * Values are texts; any other JSON value is shown as its text rather than
 * leaking a non-text into the editor's inputs.
 */
export function parseFields(stored: unknown): EntityFields {
  let parsed: unknown = stored;
  if (typeof stored === "string") {
    try {
      parsed = JSON.parse(stored);
    } catch {
      return {};
    }
  }
  if (!isPlainObject(parsed)) return {};
  const fields: EntityFields = {};
  for (const [label, value] of Object.entries(parsed)) {
    const text =
      typeof value === "string"
        ? value
        : value === null || value === undefined
          ? ""
          : typeof value === "object"
            ? JSON.stringify(value)
            : String(value);
    // Defined, not assigned: a label such as "__proto__" stays an ordinary field.
    Object.defineProperty(fields, label, { value: text, enumerable: true, writable: true, configurable: true });
  }
  return fields;
}
