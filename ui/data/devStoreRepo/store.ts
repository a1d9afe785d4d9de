// What the browser-mode repository keeps: the whole manuscript database as one object in
// memory, written whole to local storage after every change, and the coherence reader's
// fragments and hashes in memory only. The domain files read and change it; only this
// file reads or writes the storage. Another tab may write the same storage: each call of
// the repository starts from what is stored (`refresh`), so that no write of one tab
// replaces what another stored meanwhile with an older copy.

import {
  parseFields,
  type ChunkRecord,
  type Entity,
  type Event,
  type EventLink,
  type Finding,
  type Mention,
  type Node,
  type Note,
  type ProgressPoint,
  type Project,
  type Relation,
  type Snapshot,
} from "../records";

/** Local-storage key of the stored database. */
export const DEV_STORE_KEY = "ardel:dev-store";
/** Where an unreadable stored database is kept before anything overwrites it. */
export const DEV_STORE_BACKUP_KEY = "ardel:dev-store:illisible";

/** The start of the error of a write that the browser's storage has no room for. */
export const STORAGE_FULL = "stockage du navigateur plein";

/** A write the browser's storage refused for want of room; its message is the writer's sentence. */
export class StorageFullError extends Error {
  constructor(cause: unknown) {
    const message = (cause as { message?: unknown } | null)?.message;
    super(`${STORAGE_FULL} : ${typeof message === "string" ? message : String(cause)}`, { cause });
    this.name = "StorageFullError";
  }
}

/** Whether the storage refused a write because it is full (the names browsers give it). */
function isQuotaError(err: unknown): boolean {
  return (
    err instanceof DOMException &&
    (err.name === "QuotaExceededError" || err.name === "NS_ERROR_DOM_QUOTA_REACHED" || err.code === 22)
  );
}

/** The stored layout: records in insertion order, progress by project. */
export interface DevStoreData {
  projects: Project[];
  nodes: Node[];
  snapshots: Snapshot[];
  entities: Entity[];
  relations: Relation[];
  mentions: Mention[];
  events: Event[];
  eventLinks: EventLink[];
  notes: Note[];
  progress: Record<string, ProgressPoint[]>;
  findings: Finding[];
}

/** The part of the Web Storage interface the store uses. */
export type KeyValueStorage = Pick<Storage, "getItem" | "setItem">;

/** A fragment with the manuscript it belongs to. */
export interface StoredChunk extends ChunkRecord {
  projectId: string;
}

const LIST_MEMBERS = [
  "projects",
  "nodes",
  "snapshots",
  "entities",
  "relations",
  "mentions",
  "events",
  "eventLinks",
  "notes",
  "findings",
] as const;

function emptyData(): DevStoreData {
  return {
    projects: [],
    nodes: [],
    snapshots: [],
    entities: [],
    relations: [],
    mentions: [],
    events: [],
    eventLinks: [],
    notes: [],
    progress: {},
    findings: [],
  };
}

/** Records are plain JSON data, so a JSON round trip is a faithful deep copy. */
export function clone<T>(value: T): T {
  return JSON.parse(JSON.stringify(value)) as T;
}

/** Orders ISO times newest first. */
export function newestFirst(a: string, b: string): number {
  return a < b ? 1 : a > b ? -1 : 0;
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

export function defaultStorage(): KeyValueStorage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    // Storage can be refused outright (sandboxed frames, some file:// pages).
    return null;
  }
}

/**
 * Parses the stored text. Answers null when it cannot be used as a database: bad
 * JSON, not an object, or a member of the wrong shape. Partial salvage would
 * silently drop records on the next write, so the whole text is kept aside instead.
 */
function parseStored(raw: string): DevStoreData | null {
  let parsed: unknown;
  try {
    parsed = JSON.parse(raw);
  } catch {
    return null;
  }
  if (!isPlainObject(parsed)) return null;
  const data = emptyData();
  for (const member of LIST_MEMBERS) {
    const value = parsed[member];
    if (value === undefined) continue;
    if (!Array.isArray(value) || !value.every(isPlainObject)) return null;
    (data[member] as unknown[]) = value;
  }
  if (parsed.progress !== undefined) {
    if (!isPlainObject(parsed.progress)) return null;
    for (const points of Object.values(parsed.progress)) {
      if (!Array.isArray(points) || !points.every(isPlainObject)) return null;
    }
    data.progress = parsed.progress as Record<string, ProgressPoint[]>;
  }
  // Records written by earlier versions lack later fields.
  for (const node of data.nodes) node.targetWords ??= null;
  for (const note of data.notes) {
    note.anchorFrom ??= null;
    note.anchorTo ??= null;
    note.anchorText ??= null;
  }
  for (const entity of data.entities) {
    if (!Array.isArray(entity.tags)) entity.tags = [];
    entity.fields = parseFields(entity.fields);
  }
  return data;
}

/** The node's oldest version other than `spare` (the first stored among equal times). */
function oldestVersion(versions: readonly Snapshot[], nodeId: string, spare?: string): Snapshot | undefined {
  let oldest: Snapshot | undefined;
  for (const v of versions) {
    if (v.nodeId !== nodeId || v.id === spare) continue;
    if (!oldest || v.createdAt < oldest.createdAt) oldest = v;
  }
  return oldest;
}

export class DevStore {
  readonly #storage: KeyValueStorage | null;
  /** The unreadable stored text, until it is safely kept under the backup key. */
  #unreadable: string | null = null;
  /** The stored text `data` was last read from or written as. */
  #lastRaw: string | null = null;
  /** The database, written whole by `write`. */
  data: DevStoreData;
  // Fragments and index hashes are cheap to rebuild and large: memory only.
  chunks: StoredChunk[] = [];
  hashes: Record<string, string> = {};

  constructor(storage: KeyValueStorage | null) {
    this.#storage = storage;
    let raw: string | null = null;
    try {
      raw = storage ? storage.getItem(DEV_STORE_KEY) : null;
    } catch {
      raw = null;
    }
    this.data = emptyData();
    this.#take(raw);
  }

  /** Reads the storage again when another tab has written it since. */
  refresh(): void {
    let raw: string | null;
    try {
      raw = this.#storage ? this.#storage.getItem(DEV_STORE_KEY) : null;
    } catch {
      return;
    }
    if (raw !== null && raw !== this.#lastRaw) this.#take(raw);
  }

  /** Makes the stored text the data; an unreadable one is kept aside, and the data stays. */
  #take(raw: string | null): void {
    this.#lastRaw = raw;
    const parsed = raw === null ? null : parseStored(raw);
    if (parsed) this.data = parsed;
    if (raw === null || parsed) return;
    this.#unreadable = raw;
    try {
      this.#keepUnreadable();
    } catch {
      // Retried before the first write; the write fails rather than overwrite it.
    }
  }

  #keepUnreadable(): void {
    if (this.#unreadable === null || !this.#storage) return;
    // Written once: an earlier backup is never replaced.
    if (this.#storage.getItem(DEV_STORE_BACKUP_KEY) === null) {
      this.#storage.setItem(DEV_STORE_BACKUP_KEY, this.#unreadable);
    }
    this.#unreadable = null;
  }

  /** Stores the whole database; a full storage throws a `StorageFullError`, anything else what it throws. */
  write(): void {
    if (!this.#storage) return;
    try {
      this.#keepUnreadable();
      const raw = JSON.stringify(this.data);
      this.#storage.setItem(DEV_STORE_KEY, raw);
      this.#lastRaw = raw;
    } catch (err) {
      throw isQuotaError(err) ? new StorageFullError(err) : err;
    }
  }

  /**
   * Stores the whole database for a change of a node's text. When the storage is full, the
   * node's oldest versions (except `spare`) are dropped one at a time until the database
   * fits: the text is kept, never a version in its place. Answers how many were dropped.
   * When it does not fit even without them, they are all kept and the write fails.
   */
  writeMakingRoom(nodeId: string, spare?: string): number {
    const before = this.data.snapshots;
    let dropped = 0;
    for (;;) {
      try {
        this.write();
        return dropped;
      } catch (err) {
        if (!(err instanceof StorageFullError)) throw err;
        const oldest = oldestVersion(this.data.snapshots, nodeId, spare);
        if (!oldest) {
          this.data.snapshots = before;
          throw err;
        }
        this.data.snapshots = this.data.snapshots.filter((v) => v !== oldest);
        dropped++;
      }
    }
  }

  project(id: string): Project | undefined {
    return this.data.projects.find((p) => p.id === id);
  }

  node(id: string): Node | undefined {
    return this.data.nodes.find((n) => n.id === id);
  }

  projectNodeIds(projectId: string): Set<string> {
    return new Set(this.data.nodes.filter((n) => n.projectId === projectId).map((n) => n.id));
  }
}
