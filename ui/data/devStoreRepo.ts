// The browser-mode repository: the whole manuscript database as one object in
// memory, written whole to local storage after every change. It lets the page be
// built and tried in an ordinary browser, without the native side, and answers
// exactly as the SQL form does (the few differences are noted where they occur).

import type { Repo } from "./repoTypes";
import {
  dayOf,
  freshEntity,
  freshNode,
  freshNote,
  freshProject,
  newId,
  nowIso,
  parseFields,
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
  type Snapshot,
} from "./records";

/** Local-storage key of the stored database. */
export const DEV_STORE_KEY = "ardel:dev-store";
/** Where an unreadable stored database is kept before anything overwrites it. */
export const DEV_STORE_BACKUP_KEY = "ardel:dev-store:illisible";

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

interface StoredChunk extends ChunkRecord {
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
function clone<T>(value: T): T {
  return JSON.parse(JSON.stringify(value)) as T;
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

/** Keeps the first of each repeated member, in list order. */
function unique(items: readonly string[]): string[] {
  return [...new Set(items)];
}

function newestFirst(a: string, b: string): number {
  return a < b ? 1 : a > b ? -1 : 0;
}

/** Takes the members the patch gives, among the ones the record allows to change. */
function present<P extends object>(patch: P, members: readonly (keyof P)[]): (keyof P)[] {
  return members.filter(
    (m) => Object.prototype.hasOwnProperty.call(patch, m) && patch[m] !== undefined,
  );
}

// French order for entry names, ignoring case and accents (élise before Emma).
const frenchNames = new Intl.Collator("fr", { sensitivity: "base" });

function defaultStorage(): KeyValueStorage | null {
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

export class DevStoreRepo implements Repo {
  private readonly storage: KeyValueStorage | null;
  private data: DevStoreData;
  /** The unreadable stored text, until it is safely kept under the backup key. */
  private unreadable: string | null = null;
  // Fragments and index hashes are cheap to rebuild and large: memory only.
  private chunks: StoredChunk[] = [];
  private hashes: Record<string, string> = {};

  constructor(storage: KeyValueStorage | null = defaultStorage()) {
    this.storage = storage;
    this.data = emptyData();
    let raw: string | null = null;
    try {
      raw = storage ? storage.getItem(DEV_STORE_KEY) : null;
    } catch {
      raw = null;
    }
    if (raw === null) return;
    const parsed = parseStored(raw);
    if (parsed) {
      this.data = parsed;
      return;
    }
    this.unreadable = raw;
    try {
      this.keepUnreadable();
    } catch {
      // Retried before the first write; the write fails rather than overwrite it.
    }
  }

  private keepUnreadable(): void {
    if (this.unreadable === null || !this.storage) return;
    // Written once: an earlier backup is never replaced.
    if (this.storage.getItem(DEV_STORE_BACKUP_KEY) === null) {
      this.storage.setItem(DEV_STORE_BACKUP_KEY, this.unreadable);
    }
    this.unreadable = null;
  }

  private write(): void {
    if (!this.storage) return;
    this.keepUnreadable();
    this.storage.setItem(DEV_STORE_KEY, JSON.stringify(this.data));
  }

  private project(id: string): Project | undefined {
    return this.data.projects.find((p) => p.id === id);
  }

  private node(id: string): Node | undefined {
    return this.data.nodes.find((n) => n.id === id);
  }

  private projectNodeIds(projectId: string): Set<string> {
    return new Set(this.data.nodes.filter((n) => n.projectId === projectId).map((n) => n.id));
  }

  // -------------------------------------------------------------------------
  // Manuscripts

  async listProjects(): Promise<Project[]> {
    return clone(this.data.projects)
      .map((p) => ({ ...p, author: p.author ?? null, dailyTarget: p.dailyTarget ?? null }))
      .sort((a, b) => newestFirst(a.updatedAt, b.updatedAt));
  }

  async createProject(title: string): Promise<Project> {
    const project = freshProject(newId(), title, nowIso());
    this.data.projects.push(project);
    this.write();
    return clone(project);
  }

  async renameProject(id: string, title: string): Promise<void> {
    const project = this.project(id);
    if (!project) return;
    project.title = title;
    project.updatedAt = nowIso();
    this.write();
  }

  async deleteProject(id: string): Promise<void> {
    if (!this.project(id)) return;
    const d = this.data;
    const nodeIds = this.projectNodeIds(id);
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
    this.chunks = this.chunks.filter((c) => c.projectId !== id);
    for (const nodeId of nodeIds) delete this.hashes[nodeId];
    this.write();
  }

  async setProjectTarget(projectId: string, words: number | null): Promise<void> {
    const project = this.project(projectId);
    if (!project) return;
    project.targetWords = words;
    this.write();
  }

  async setProjectAuthor(projectId: string, name: string | null): Promise<void> {
    const project = this.project(projectId);
    if (!project) return;
    project.author = name;
    this.write();
  }

  async setProjectDailyTarget(projectId: string, words: number | null): Promise<void> {
    const project = this.project(projectId);
    if (!project) return;
    project.dailyTarget = words;
    this.write();
  }

  // -------------------------------------------------------------------------
  // Tree

  async listNodes(projectId: string): Promise<Node[]> {
    return clone(this.data.nodes.filter((n) => n.projectId === projectId)).sort(
      (a, b) => a.position - b.position,
    );
  }

  async createNode(
    projectId: string,
    parentId: string | null,
    kind: NodeKind,
    title: string,
  ): Promise<Node> {
    let position = 0;
    for (const n of this.data.nodes) {
      if (n.projectId === projectId && n.parentId === parentId && n.position + 1 > position) {
        position = n.position + 1;
      }
    }
    const node = freshNode(newId(), { projectId, parentId, kind, title, position }, nowIso());
    this.data.nodes.push(node);
    this.write();
    return clone(node);
  }

  async updateNodeContent(id: string, html: string, wordCount: number): Promise<void> {
    const node = this.node(id);
    if (!node) return;
    node.content = html;
    node.wordCount = wordCount;
    node.updatedAt = nowIso();
    this.write();
  }

  async renameNode(id: string, title: string): Promise<void> {
    const node = this.node(id);
    if (!node) return;
    node.title = title;
    node.updatedAt = nowIso();
    this.write();
  }

  async setNodeStatus(id: string, status: NodeStatus): Promise<void> {
    const node = this.node(id);
    if (!node) return;
    node.status = status;
    node.updatedAt = nowIso();
    this.write();
  }

  async deleteNode(id: string): Promise<void> {
    if (!this.node(id)) return;
    const d = this.data;
    // Gather the descendants pass by pass, as the database's cascade does.
    const removed = new Set([id]);
    for (let grown = true; grown; ) {
      grown = false;
      for (const n of d.nodes) {
        if (n.parentId !== null && removed.has(n.parentId) && !removed.has(n.id)) {
          removed.add(n.id);
          grown = true;
        }
      }
    }
    d.nodes = d.nodes.filter((n) => !removed.has(n.id));
    d.snapshots = d.snapshots.filter((s) => !removed.has(s.nodeId));
    d.mentions = d.mentions.filter((m) => !removed.has(m.nodeId));
    d.eventLinks = d.eventLinks.filter((l) => !removed.has(l.nodeId));
    for (const note of d.notes) if (note.nodeId !== null && removed.has(note.nodeId)) note.nodeId = null;
    for (const f of d.findings) if (f.nodeId !== null && removed.has(f.nodeId)) f.nodeId = null;
    this.chunks = this.chunks.filter((c) => !removed.has(c.nodeId));
    for (const nodeId of removed) delete this.hashes[nodeId];
    this.write();
  }

  async moveNodes(placements: NodePlacement[]): Promise<void> {
    const now = nowIso();
    let changed = false;
    for (const placement of placements) {
      const node = this.node(placement.id);
      if (!node) continue;
      node.parentId = placement.parentId;
      node.position = placement.position;
      node.updatedAt = now;
      changed = true;
    }
    if (changed) this.write();
  }

  async setNodeTarget(nodeId: string, words: number | null): Promise<void> {
    const node = this.node(nodeId);
    if (!node) return;
    node.targetWords = words;
    this.write();
  }

  // -------------------------------------------------------------------------
  // Versions

  async createSnapshot(nodeId: string, content: string, wordCount: number): Promise<void> {
    if (!this.node(nodeId)) return;
    this.data.snapshots.push({ id: newId(), nodeId, content, wordCount, createdAt: nowIso() });
    this.write();
  }

  async listSnapshots(nodeId: string): Promise<Snapshot[]> {
    return clone(this.data.snapshots.filter((s) => s.nodeId === nodeId)).sort((a, b) =>
      newestFirst(a.createdAt, b.createdAt),
    );
  }

  // -------------------------------------------------------------------------
  // Progress

  async recordProgress(projectId: string, words: number): Promise<void> {
    if (!this.project(projectId)) return;
    const day = dayOf(nowIso());
    const points = this.data.progress[projectId] ?? [];
    const today = points.find((p) => p.day === day);
    if (today) today.words = Math.max(today.words, words);
    else points.push({ day, words });
    points.sort((a, b) => (a.day < b.day ? -1 : a.day > b.day ? 1 : 0));
    this.data.progress[projectId] = points;
    this.write();
  }

  async listProgress(projectId: string): Promise<ProgressPoint[]> {
    return clone(this.data.progress[projectId] ?? []);
  }

  // -------------------------------------------------------------------------
  // Entries and tags

  async listEntities(projectId: string): Promise<Entity[]> {
    // Unlike the database (which folds ASCII letters only), names sort in French
    // order here: accents and case ignored.
    return clone(this.data.entities.filter((e) => e.projectId === projectId)).sort(
      (a, b) =>
        (a.kind < b.kind ? -1 : a.kind > b.kind ? 1 : 0) || frenchNames.compare(a.name, b.name),
    );
  }

  async createEntity(
    projectId: string,
    kind: EntityKind,
    name: string,
    fields: EntityFields,
  ): Promise<Entity> {
    const entity = freshEntity(newId(), { projectId, kind, name, fields: clone(fields) }, nowIso());
    this.data.entities.push(entity);
    this.write();
    return clone(entity);
  }

  async updateEntity(id: string, patch: EntityPatch): Promise<void> {
    const entity = this.data.entities.find((e) => e.id === id);
    const members = present(patch, ["name", "summary", "fields"]);
    if (!entity || members.length === 0) return;
    for (const m of members) {
      if (m === "name") entity.name = patch.name!;
      else if (m === "summary") entity.summary = patch.summary ?? null;
      else entity.fields = clone(patch.fields!);
    }
    entity.updatedAt = nowIso();
    this.write();
  }

  async setEntityTags(entityId: string, tags: string[]): Promise<void> {
    const entity = this.data.entities.find((e) => e.id === entityId);
    if (!entity) return;
    entity.tags = unique(tags);
    this.write();
  }

  async deleteEntity(id: string): Promise<void> {
    const d = this.data;
    if (!d.entities.some((e) => e.id === id)) return;
    d.entities = d.entities.filter((e) => e.id !== id);
    d.relations = d.relations.filter((r) => r.fromEntity !== id && r.toEntity !== id);
    d.mentions = d.mentions.filter((m) => m.entityId !== id);
    d.findings = d.findings.filter((f) => f.entityId !== id);
    this.write();
  }

  // -------------------------------------------------------------------------
  // Links between entries

  async listRelations(projectId: string): Promise<Relation[]> {
    const entityIds = new Set(
      this.data.entities.filter((e) => e.projectId === projectId).map((e) => e.id),
    );
    // Oldest first like the database; records of one millisecond keep insertion order.
    return clone(this.data.relations.filter((r) => entityIds.has(r.fromEntity))).sort((a, b) =>
      newestFirst(b.createdAt, a.createdAt),
    );
  }

  async createRelation(fromEntity: string, toEntity: string, label: string): Promise<Relation> {
    const relation: Relation = { id: newId(), fromEntity, toEntity, label, createdAt: nowIso() };
    this.data.relations.push(relation);
    this.write();
    return clone(relation);
  }

  async deleteRelation(id: string): Promise<void> {
    if (!this.data.relations.some((r) => r.id === id)) return;
    this.data.relations = this.data.relations.filter((r) => r.id !== id);
    this.write();
  }

  // -------------------------------------------------------------------------
  // Mentions

  async listMentions(projectId: string): Promise<Mention[]> {
    const nodeIds = this.projectNodeIds(projectId);
    return clone(this.data.mentions.filter((m) => nodeIds.has(m.nodeId)));
  }

  async setMentions(nodeId: string, entityIds: string[]): Promise<void> {
    if (!this.node(nodeId)) return;
    // Same final order as the database: kept links stay where they were, new
    // ones come after.
    const wanted = unique(entityIds);
    const kept = new Set<string>();
    this.data.mentions = this.data.mentions.filter((m) => {
      if (m.nodeId !== nodeId) return true;
      if (!wanted.includes(m.entityId)) return false;
      kept.add(m.entityId);
      return true;
    });
    for (const entityId of wanted) if (!kept.has(entityId)) this.data.mentions.push({ nodeId, entityId });
    this.write();
  }

  // -------------------------------------------------------------------------
  // Timeline

  async listEvents(projectId: string): Promise<Event[]> {
    return clone(this.data.events.filter((e) => e.projectId === projectId)).sort(
      (a, b) => a.sortKey - b.sortKey,
    );
  }

  async createEvent(projectId: string, title: string): Promise<Event> {
    let sortKey = 0;
    for (const e of this.data.events) {
      if (e.projectId === projectId && e.sortKey + 1 > sortKey) sortKey = e.sortKey + 1;
    }
    const event: Event = {
      id: newId(),
      projectId,
      title,
      description: null,
      storyDate: null,
      sortKey,
      createdAt: nowIso(),
    };
    this.data.events.push(event);
    this.write();
    return clone(event);
  }

  async updateEvent(id: string, patch: EventPatch): Promise<void> {
    const event = this.data.events.find((e) => e.id === id);
    const members = present(patch, ["title", "description", "storyDate"]);
    if (!event || members.length === 0) return;
    for (const m of members) {
      if (m === "title") event.title = patch.title!;
      else if (m === "description") event.description = patch.description ?? null;
      else event.storyDate = patch.storyDate ?? null;
    }
    this.write();
  }

  async deleteEvent(id: string): Promise<void> {
    if (!this.data.events.some((e) => e.id === id)) return;
    this.data.events = this.data.events.filter((e) => e.id !== id);
    this.data.eventLinks = this.data.eventLinks.filter((l) => l.eventId !== id);
    this.write();
  }

  async reorderEvents(orders: EventOrder[]): Promise<void> {
    let changed = false;
    for (const order of orders) {
      const event = this.data.events.find((e) => e.id === order.id);
      if (!event) continue;
      event.sortKey = order.sortKey;
      changed = true;
    }
    if (changed) this.write();
  }

  async listEventLinks(projectId: string): Promise<EventLink[]> {
    const eventIds = new Set(
      this.data.events.filter((e) => e.projectId === projectId).map((e) => e.id),
    );
    return clone(this.data.eventLinks.filter((l) => eventIds.has(l.eventId)));
  }

  async setEventNodes(eventId: string, nodeIds: string[]): Promise<void> {
    if (!this.data.events.some((e) => e.id === eventId)) return;
    const wanted = unique(nodeIds);
    const kept = new Set<string>();
    this.data.eventLinks = this.data.eventLinks.filter((l) => {
      if (l.eventId !== eventId) return true;
      if (!wanted.includes(l.nodeId)) return false;
      kept.add(l.nodeId);
      return true;
    });
    for (const nodeId of wanted) if (!kept.has(nodeId)) this.data.eventLinks.push({ eventId, nodeId });
    this.write();
  }

  // -------------------------------------------------------------------------
  // Ideas

  async listNotes(projectId: string): Promise<Note[]> {
    return clone(this.data.notes.filter((n) => n.projectId === projectId)).sort((a, b) =>
      newestFirst(a.updatedAt, b.updatedAt),
    );
  }

  async createNote(projectId: string, nodeId: string | null, anchor?: NoteAnchor): Promise<Note> {
    const anchorFrom = anchor?.from ?? null;
    const anchorTo = anchor?.to ?? null;
    const anchorText = anchor?.text ?? null;
    const note = freshNote(newId(), { projectId, nodeId, anchorFrom, anchorTo, anchorText }, nowIso());
    this.data.notes.push(note);
    this.write();
    return clone(note);
  }

  async updateNote(id: string, patch: NotePatch): Promise<void> {
    const note = this.data.notes.find((n) => n.id === id);
    const members = present(patch, ["title", "body", "nodeId"]);
    if (!note || members.length === 0) return;
    for (const m of members) {
      if (m === "title") note.title = patch.title ?? null;
      else if (m === "body") note.body = patch.body!;
      else note.nodeId = patch.nodeId ?? null;
    }
    note.updatedAt = nowIso();
    this.write();
  }

  async deleteNote(id: string): Promise<void> {
    if (!this.data.notes.some((n) => n.id === id)) return;
    this.data.notes = this.data.notes.filter((n) => n.id !== id);
    this.write();
  }

  // -------------------------------------------------------------------------
  // Coherence reader (fragments and hashes in memory only)

  async listChunks(projectId: string): Promise<ChunkRecord[]> {
    return this.chunks
      .filter((c) => c.projectId === projectId)
      .map(({ id, nodeId, position, text, vector }) => ({ id, nodeId, position, text, vector }))
      .sort((a, b) => (a.nodeId < b.nodeId ? -1 : a.nodeId > b.nodeId ? 1 : a.position - b.position));
  }

  async listIndexed(projectId: string): Promise<IndexedHashes> {
    const out: IndexedHashes = {};
    for (const nodeId of this.projectNodeIds(projectId)) {
      const hash = this.hashes[nodeId];
      if (hash !== undefined) out[nodeId] = hash;
    }
    return out;
  }

  async replaceChunks(
    projectId: string,
    nodeId: string,
    hash: string,
    chunks: ChunkDraft[],
  ): Promise<void> {
    if (!this.node(nodeId)) return;
    this.chunks = this.chunks.filter((c) => c.nodeId !== nodeId);
    for (const c of chunks) {
      this.chunks.push({
        id: newId(),
        projectId,
        nodeId,
        position: c.position,
        text: c.text,
        vector: c.vector,
      });
    }
    this.hashes[nodeId] = hash;
  }

  async listFindings(projectId: string): Promise<Finding[]> {
    return clone(this.data.findings.filter((f) => f.projectId === projectId)).sort((a, b) =>
      newestFirst(a.createdAt, b.createdAt),
    );
  }

  async addFindings(projectId: string, drafts: FindingDraft[]): Promise<void> {
    if (!this.project(projectId) || drafts.length === 0) return;
    for (const draft of drafts) {
      this.data.findings.push({
        id: newId(),
        projectId,
        kind: draft.kind,
        entityId: draft.entityId ?? null,
        nodeId: draft.nodeId ?? null,
        claim: draft.claim ?? null,
        excerpt: draft.excerpt,
        detail: draft.detail,
        dismissed: false,
        createdAt: nowIso(),
      });
    }
    this.write();
  }

  async clearFindings(projectId: string): Promise<void> {
    const before = this.data.findings.length;
    this.data.findings = this.data.findings.filter((f) => f.projectId !== projectId || f.dismissed);
    if (this.data.findings.length !== before) this.write();
  }

  async setFindingDismissed(id: string, dismissed: boolean): Promise<void> {
    const finding = this.data.findings.find((f) => f.id === id);
    if (!finding) return;
    finding.dismissed = dismissed;
    this.write();
  }
}
