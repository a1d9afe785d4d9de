// The page's one data-access contract. Every read and write of the manuscript
// goes through an object of this shape: `SqlRepo` inside the desktop shell,
// `DevStoreRepo` in an ordinary browser. Both answer the same way, so stores
// and screens never know which one they talk to. The contract has three domains,
// and each repository has one file per domain.

import type {
  ChunkDraft,
  ChunkRecord,
  Entity,
  EntityFields,
  EntityKind,
  EntityPatch,
  Event,
  EventLink,
  EventOrder,
  EventPatch,
  Finding,
  FindingDraft,
  IndexedHashes,
  Mention,
  Node,
  NodeKind,
  NodePlacement,
  NodeStatus,
  Note,
  NoteAnchor,
  NotePatch,
  ProgressPoint,
  Project,
  Relation,
  Snapshot,
} from "./records";

/** What storing a node's text found. */
export interface ContentSaved {
  /**
   * Another window (another instance on the same database, another tab on the same
   * storage) had stored a different text for the node since this one last read or wrote
   * it: that text was kept as a version of the node before being replaced.
   */
  keptOtherWindowText: boolean;
  /**
   * How many of the node's oldest versions were dropped to make room for its text (the
   * browser's storage was full); absent when none were.
   */
  droppedVersions?: number;
}

/** Manuscripts, their tree of parts, chapters and scenes, versions and daily progress. */
export interface ManuscriptRepo {
  // Manuscripts
  /** Every manuscript, most recently created or renamed first. */
  listProjects(): Promise<Project[]>;
  createProject(title: string): Promise<Project>;
  renameProject(id: string, title: string): Promise<void>;
  /** Deletes the manuscript and everything that belongs to it. */
  deleteProject(id: string): Promise<void>;
  setProjectTarget(projectId: string, words: number | null): Promise<void>;
  setProjectAuthor(projectId: string, name: string | null): Promise<void>;
  setProjectDailyTarget(projectId: string, words: number | null): Promise<void>;

  // Tree of parts, chapters and scenes
  /** The manuscript's nodes, flat, all levels interleaved, by position. */
  listNodes(projectId: string): Promise<Node[]>;
  /** Creates a node last among its future siblings. */
  createNode(projectId: string, parentId: string | null, kind: NodeKind, title: string): Promise<Node>;
  /**
   * Stores the node's text. A text another window stored meanwhile is never replaced
   * unseen: it is first kept as a version of the node (see `ContentSaved`).
   */
  updateNodeContent(id: string, html: string, wordCount: number): Promise<ContentSaved>;
  renameNode(id: string, title: string): Promise<void>;
  setNodeStatus(id: string, status: NodeStatus): Promise<void>;
  /** Deletes the node and its descendants; ideas, events and findings that pointed at them are detached. */
  deleteNode(id: string): Promise<void>;
  /** Applies each placement in list order, with one time for the whole call. */
  moveNodes(placements: NodePlacement[]): Promise<void>;
  setNodeTarget(nodeId: string, words: number | null): Promise<void>;

  // Versions
  createSnapshot(nodeId: string, content: string, wordCount: number): Promise<void>;
  /** The node's versions, newest first. */
  listSnapshots(nodeId: string): Promise<Snapshot[]>;

  // Progress
  /** Keeps, for today's UTC day, the highest manuscript total reached. */
  recordProgress(projectId: string, words: number): Promise<void>;
  /** The manuscript's days, oldest first. */
  listProgress(projectId: string): Promise<ProgressPoint[]>;
}

/** The story bible: entries and their tags, links between entries, mentions, the timeline and ideas. */
export interface BibleRepo {
  // Story bible: entries and tags
  listEntities(projectId: string): Promise<Entity[]>;
  createEntity(projectId: string, kind: EntityKind, name: string, fields: EntityFields): Promise<Entity>;
  /** Changes the members present in the patch; an empty patch changes nothing. */
  updateEntity(id: string, patch: EntityPatch): Promise<void>;
  /** Makes the entry's tags exactly the given set (repeats dropped). */
  setEntityTags(entityId: string, tags: string[]): Promise<void>;
  deleteEntity(id: string): Promise<void>;

  // Links between entries
  /** Links whose first entry belongs to the manuscript, oldest first. */
  listRelations(projectId: string): Promise<Relation[]>;
  createRelation(fromEntity: string, toEntity: string, label: string): Promise<Relation>;
  deleteRelation(id: string): Promise<void>;

  // Mentions
  listMentions(projectId: string): Promise<Mention[]>;
  /** Makes the node's mentions exactly the given entries (repeats dropped). */
  setMentions(nodeId: string, entityIds: string[]): Promise<void>;
  /**
   * Brings one entry's mentions up to date in every node of its manuscript, from the stored
   * texts and with the matcher that a save uses (an entry created or renamed after the text
   * was written). Answers the nodes that name it, in position order; none for an entry
   * that no longer exists.
   */
  recordEntityMentions(entityId: string): Promise<string[]>;

  // Timeline
  listEvents(projectId: string): Promise<Event[]>;
  /** Creates an event last on the timeline. */
  createEvent(projectId: string, title: string): Promise<Event>;
  updateEvent(id: string, patch: EventPatch): Promise<void>;
  deleteEvent(id: string): Promise<void>;
  reorderEvents(orders: EventOrder[]): Promise<void>;
  listEventLinks(projectId: string): Promise<EventLink[]>;
  /** Makes the event's nodes exactly the given ones (repeats dropped). */
  setEventNodes(eventId: string, nodeIds: string[]): Promise<void>;

  // Ideas
  /** The manuscript's ideas, most recently changed first. */
  listNotes(projectId: string): Promise<Note[]>;
  createNote(projectId: string, nodeId: string | null, anchor?: NoteAnchor): Promise<Note>;
  updateNote(id: string, patch: NotePatch): Promise<void>;
  deleteNote(id: string): Promise<void>;
}

/** The coherence reader's fragments, the hashes they were made from, and its findings. */
export interface CoherenceRepo {
  // Coherence reader
  /** The manuscript's fragments, by node id then position. */
  listChunks(projectId: string): Promise<ChunkRecord[]>;
  /** Node id to the hash of the text its fragments were made from; never-indexed nodes are absent. */
  listIndexed(projectId: string): Promise<IndexedHashes>;
  /**
   * Replaces the node's fragments, then records the hash (last, so a failure leaves the node
   * changed). A node deleted meanwhile gets neither.
   */
  replaceChunks(projectId: string, nodeId: string, hash: string, chunks: ChunkDraft[]): Promise<void>;
  /** The manuscript's findings, newest first. */
  listFindings(projectId: string): Promise<Finding[]>;
  /**
   * Stores each draft as it would have been stored before whatever was deleted meanwhile: a
   * draft about a deleted entry is left out, one whose node is gone is kept without a node.
   */
  addFindings(projectId: string, drafts: FindingDraft[]): Promise<void>;
  /** Deletes the findings that were not set aside. */
  clearFindings(projectId: string): Promise<void>;
  setFindingDismissed(id: string, dismissed: boolean): Promise<void>;
}

export interface Repo extends ManuscriptRepo, BibleRepo, CoherenceRepo {}
