// The story bible of the open manuscript: entries with their tags, links between
// entries, which entry is named in which node, the timeline with its chapters,
// and the ideas; plus the selected entry and event.
//
// Every action writes through the repository first and only then replaces what
// changed (a new list, a new copy of a record). Actions interleave at each await,
// so each one applies its change to the state as it is after its wait, never to
// the state it saw before it.

import { create } from "zustand";
import type { Repo } from "../repoTypes";
import { repo as defaultRepo } from "../repo";
import {
  nowIso,
  type Entity,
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
import { ENTITY_KIND_LABELS, templateFields } from "../kinds";
import { detectMentions, htmlToText } from "../text";

export interface BibleState {
  entities: Entity[];
  relations: Relation[];
  mentions: Mention[];
  /** Loaded in timeline order; a reorder changes `sortKey` values, not the list order. */
  events: Event[];
  eventLinks: EventLink[];
  /** Most recently changed first when loaded; a new idea comes first; edits do not move one. */
  notes: Note[];
  entityId: string | null;
  eventId: string | null;
  /** Why some lists failed to load, or null. */
  loadError: string | null;
  /** The entry just created, until its sheet has put the cursor in its name. */
  freshEntityId: string | null;
  /** The manuscript whose bible the lists hold (null before the first load). */
  projectId: string | null;

  load(projectId: string): Promise<void>;
  clear(): void;
  selectEntity(id: string | null): void;
  clearFresh(): void;
  selectEvent(id: string | null): void;
  addEntity(projectId: string, kind: EntityKind): Promise<void>;
  patchEntity(id: string, patch: EntityPatch): Promise<void>;
  setTags(id: string, tags: string[]): Promise<void>;
  removeEntity(id: string): Promise<void>;
  addRelation(fromEntity: string, toEntity: string, label: string): Promise<void>;
  removeRelation(id: string): Promise<void>;
  /** Records which entries a node names; `text`, when given, is the plain text of `html`. */
  syncMentions(nodeId: string, html: string, text?: string): Promise<void>;
  addEvent(projectId: string): Promise<void>;
  patchEvent(id: string, patch: EventPatch): Promise<void>;
  removeEvent(id: string): Promise<void>;
  toggleEventNode(eventId: string, nodeId: string): Promise<void>;
  moveEvent(movedId: string, targetId: string, after: boolean): Promise<void>;
  addNote(projectId: string, nodeId: string | null, anchor?: NoteAnchor): Promise<string | undefined>;
  patchNote(id: string, patch: NotePatch): Promise<void>;
  removeNote(id: string): Promise<void>;
  /**
   * Forgets what pointed at nodes that were just deleted: their mentions and event
   * links go, and ideas tied to them are untied. The database did the same by its
   * cascades; keeping stale links here would make a later write send them back.
   */
  forgetNodes(nodeIds: readonly string[]): void;
}

/** The text of a failure, whatever was thrown: the repository rejects with texts. */
export function failureText(err: unknown): string {
  if (typeof err === "string") return err;
  if (err instanceof Error) return err.message;
  return String(err);
}

/** Tags as stored: trimmed, lower case, no empties, no repeats, in character-code order. */
export function normaliseTags(tags: readonly string[]): string[] {
  const seen = new Set<string>();
  for (const raw of tags) {
    const tag = raw.trim().toLowerCase();
    if (tag) seen.add(tag);
  }
  return [...seen].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

function hasMembers(patch: object): boolean {
  return Object.values(patch).some((v) => v !== undefined);
}

function sameMembers(a: readonly string[], b: readonly string[]): boolean {
  if (a.length !== b.length) return false;
  const x = [...a].sort();
  const y = [...b].sort();
  return x.every((v, i) => v === y[i]);
}

const EMPTY = {
  entities: [] as Entity[],
  relations: [] as Relation[],
  mentions: [] as Mention[],
  events: [] as Event[],
  eventLinks: [] as EventLink[],
  notes: [] as Note[],
  entityId: null,
  eventId: null,
  loadError: null,
  freshEntityId: null,
  projectId: null,
};

export function createBibleStore(repo: Repo) {
  // Each load takes a number; only the latest one may lay its lists down, so a slow
  // answer for the manuscript just left never lands over the one just opened.
  let loadTicket = 0;
  // Mention writes run one after the other: two overlapping saves of a node would otherwise
  // each compare against the same old set and could leave the database with the earlier
  // list while memory holds the later one; and an entry's pass over every text would
  // otherwise cross a save's write of one node's set.
  let mentionWrites: Promise<unknown> = Promise.resolve();
  const inTurn = <T>(write: () => Promise<T>): Promise<T> => {
    const run = mentionWrites.catch(() => undefined).then(write);
    mentionWrites = run;
    return run;
  };

  return create<BibleState>()((set, get) => {
    /** New records belong in the lists only while the bible shown is their manuscript's. */
    const holds = (projectId: string) => {
      const held = get().projectId;
      return held === null || held === projectId;
    };

    /**
     * Records where an entry is named across the stored texts of its manuscript (created or
     * renamed after they were written), and shows it, unless the entry or the manuscript
     * shown changed meanwhile.
     */
    const recordEntity = (projectId: string, entityId: string) =>
      inTurn(async () => {
        const naming = await repo.recordEntityMentions(entityId);
        if (!holds(projectId) || !get().entities.some((e) => e.id === entityId)) return;
        set((s) => ({
          mentions: [
            ...s.mentions.filter((m) => m.entityId !== entityId),
            ...naming.map((nodeId) => ({ nodeId, entityId })),
          ],
        }));
      });

    return {
      ...EMPTY,

      async load(projectId) {
        const ticket = ++loadTicket;
        const results = await Promise.allSettled([
          repo.listEntities(projectId),
          repo.listRelations(projectId),
          repo.listMentions(projectId),
          repo.listEvents(projectId),
          repo.listEventLinks(projectId),
          repo.listNotes(projectId),
        ] as const);
        if (ticket !== loadTicket) return;
        const failures: string[] = [];
        const value = <T>(r: PromiseSettledResult<T[]>): T[] => {
          if (r.status === "fulfilled") return r.value;
          failures.push(failureText(r.reason));
          return [];
        };
        const [entities, relations, mentions, events, eventLinks, notes] = [
          value(results[0]),
          value(results[1]),
          value(results[2]),
          value(results[3]),
          value(results[4]),
          value(results[5]),
        ] as const;
        set({
          entities,
          relations,
          mentions,
          events,
          eventLinks,
          notes,
          entityId: entities[0]?.id ?? null,
          eventId: events[0]?.id ?? null,
          loadError: failures.length ? failures.join(" · ") : null,
          projectId,
        });
      },

      clear() {
        loadTicket++;
        set({ ...EMPTY });
      },

      selectEntity(id) {
        set({ entityId: id });
      },

      clearFresh() {
        set({ freshEntityId: null });
      },

      selectEvent(id) {
        set({ eventId: id });
      },

      async addEntity(projectId, kind) {
        const count = get().entities.filter((e) => e.kind === kind).length;
        const name = `${ENTITY_KIND_LABELS[kind]} ${count + 1}`;
        const entity = await repo.createEntity(projectId, kind, name, templateFields(kind));
        if (!holds(projectId)) return;
        set((s) => ({ entities: [...s.entities, entity], entityId: entity.id, freshEntityId: entity.id }));
        await recordEntity(projectId, entity.id);
      },

      async patchEntity(id, patch) {
        await repo.updateEntity(id, patch);
        if (!hasMembers(patch)) return;
        const updatedAt = nowIso();
        set((s) => ({
          entities: s.entities.map((e) => (e.id === id ? { ...e, ...definedMembers(patch), updatedAt } : e)),
        }));
        const entity = get().entities.find((e) => e.id === id);
        if (patch.name !== undefined && entity) await recordEntity(entity.projectId, id);
      },

      async setTags(id, tags) {
        const normalised = normaliseTags(tags);
        await repo.setEntityTags(id, normalised);
        set((s) => ({ entities: s.entities.map((e) => (e.id === id ? { ...e, tags: normalised } : e)) }));
      },

      async removeEntity(id) {
        await repo.deleteEntity(id);
        set((s) => {
          const entities = s.entities.filter((e) => e.id !== id);
          return {
            entities,
            relations: s.relations.filter((r) => r.fromEntity !== id && r.toEntity !== id),
            mentions: s.mentions.filter((m) => m.entityId !== id),
            entityId: s.entityId === id ? (entities[0]?.id ?? null) : s.entityId,
            freshEntityId: s.freshEntityId === id ? null : s.freshEntityId,
          };
        });
      },

      async addRelation(fromEntity, toEntity, label) {
        const relation = await repo.createRelation(fromEntity, toEntity, label);
        set((s) => ({ relations: [...s.relations, relation] }));
      },

      async removeRelation(id) {
        await repo.deleteRelation(id);
        set((s) => ({ relations: s.relations.filter((r) => r.id !== id) }));
      },

      async syncMentions(nodeId, html, text) {
        const write = async () => {
          const entities = get().entities;
          if (entities.length === 0) return;
          const found = detectMentions(text ?? htmlToText(html), entities);
          const current = get()
            .mentions.filter((m) => m.nodeId === nodeId)
            .map((m) => m.entityId);
          if (sameMembers(found, current)) return;
          await repo.setMentions(nodeId, found);
          set((s) => ({
            mentions: [...s.mentions.filter((m) => m.nodeId !== nodeId), ...found.map((entityId) => ({ nodeId, entityId }))],
          }));
        };
        await inTurn(write);
      },

      async addEvent(projectId) {
        const title = `Événement ${get().events.length + 1}`;
        const event = await repo.createEvent(projectId, title);
        if (!holds(projectId)) return;
        set((s) => ({ events: [...s.events, event], eventId: event.id }));
      },

      async patchEvent(id, patch) {
        await repo.updateEvent(id, patch);
        if (!hasMembers(patch)) return;
        set((s) => ({ events: s.events.map((e) => (e.id === id ? { ...e, ...definedMembers(patch) } : e)) }));
      },

      async removeEvent(id) {
        await repo.deleteEvent(id);
        set((s) => {
          const events = s.events.filter((e) => e.id !== id);
          return {
            events,
            eventLinks: s.eventLinks.filter((l) => l.eventId !== id),
            eventId: s.eventId === id ? (events[0]?.id ?? null) : s.eventId,
          };
        });
      },

      async toggleEventNode(eventId, nodeId) {
        const isLink = (l: EventLink) => l.eventId === eventId && l.nodeId === nodeId;
        const links = get().eventLinks;
        const linked = links.some(isLink);
        const next = linked ? links.filter((l) => !isLink(l)) : [...links, { eventId, nodeId }];
        await repo.setEventNodes(
          eventId,
          next.filter((l) => l.eventId === eventId).map((l) => l.nodeId),
        );
        // The same toggle, laid over the links as they are now.
        set((s) => {
          if (linked) return { eventLinks: s.eventLinks.filter((l) => !isLink(l)) };
          return s.eventLinks.some(isLink) ? {} : { eventLinks: [...s.eventLinks, { eventId, nodeId }] };
        });
      },

      async moveEvent(movedId, targetId, after) {
        if (movedId === targetId) return;
        const events = get().events;
        const moved = events.find((e) => e.id === movedId);
        // A target that is not on the timeline (deleted meanwhile) gives no place to go.
        if (!moved || !events.some((e) => e.id === targetId)) return;
        const order = [...events].sort((a, b) => a.sortKey - b.sortKey).filter((e) => e.id !== movedId);
        const at = order.findIndex((e) => e.id === targetId) + (after ? 1 : 0);
        order.splice(at, 0, moved);
        const orders: EventOrder[] = order.map((e, i) => ({ id: e.id, sortKey: i }));
        await repo.reorderEvents(orders);
        const keys = new Map(orders.map((o) => [o.id, o.sortKey]));
        set((s) => ({
          events: s.events.map((e) => {
            const sortKey = keys.get(e.id);
            return sortKey === undefined || sortKey === e.sortKey ? e : { ...e, sortKey };
          }),
        }));
      },

      async addNote(projectId, nodeId, anchor) {
        const note = await repo.createNote(projectId, nodeId, anchor);
        if (holds(projectId)) set((s) => ({ notes: [note, ...s.notes] }));
        return note.id;
      },

      async patchNote(id, patch) {
        await repo.updateNote(id, patch);
        if (!hasMembers(patch)) return;
        const updatedAt = nowIso();
        set((s) => ({ notes: s.notes.map((n) => (n.id === id ? { ...n, ...definedMembers(patch), updatedAt } : n)) }));
      },

      async removeNote(id) {
        await repo.deleteNote(id);
        set((s) => ({ notes: s.notes.filter((n) => n.id !== id) }));
      },

      forgetNodes(nodeIds) {
        if (nodeIds.length === 0) return;
        const gone = new Set(nodeIds);
        set((s) => ({
          mentions: s.mentions.some((m) => gone.has(m.nodeId))
            ? s.mentions.filter((m) => !gone.has(m.nodeId))
            : s.mentions,
          eventLinks: s.eventLinks.some((l) => gone.has(l.nodeId))
            ? s.eventLinks.filter((l) => !gone.has(l.nodeId))
            : s.eventLinks,
          notes: s.notes.some((n) => n.nodeId !== null && gone.has(n.nodeId))
            ? s.notes.map((n) => (n.nodeId !== null && gone.has(n.nodeId) ? { ...n, nodeId: null } : n))
            : s.notes,
        }));
      },
    };
  });
}

/** The patch's members that are given (an absent member leaves the field as it is). */
function definedMembers<P extends object>(patch: P): Partial<P> {
  const out: Partial<P> = {};
  for (const [key, value] of Object.entries(patch)) {
    if (value !== undefined) (out as Record<string, unknown>)[key] = value;
  }
  return out;
}

export type BibleStore = ReturnType<typeof createBibleStore>;

/** The page's one story-bible store. */
export const useBibleStore: BibleStore = createBibleStore(defaultRepo);
