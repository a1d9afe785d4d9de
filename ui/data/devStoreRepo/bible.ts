// The browser-mode repository's story bible: entries and their tags, links between
// entries, mentions, the timeline and ideas.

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
import { clone, newestFirst, type DevStore } from "./store";
import { nodesNaming } from "../text";

/** Keeps the first of each repeated member, in list order. */
function unique(items: readonly string[]): string[] {
  return [...new Set(items)];
}

/** Takes the members the patch gives, among the ones the record allows to change. */
function present<P extends object>(patch: P, members: readonly (keyof P)[]): (keyof P)[] {
  return members.filter(
    (m) => Object.prototype.hasOwnProperty.call(patch, m) && patch[m] !== undefined,
  );
}

// French order for entry names, ignoring case and accents (élise before Emma).
const frenchNames = new Intl.Collator("fr", { sensitivity: "base" });

export function bibleRecords(store: DevStore): BibleRepo {
  return {
    // Entries and tags

    async listEntities(projectId: string): Promise<Entity[]> {
      // Unlike the database (which folds ASCII letters only), names sort in French
      // order here: accents and case ignored.
      return clone(store.data.entities.filter((e) => e.projectId === projectId)).sort(
        (a, b) =>
          (a.kind < b.kind ? -1 : a.kind > b.kind ? 1 : 0) || frenchNames.compare(a.name, b.name),
      );
    },

    async createEntity(
      projectId: string,
      kind: EntityKind,
      name: string,
      fields: EntityFields,
    ): Promise<Entity> {
      const entity = freshEntity(newId(), { projectId, kind, name, fields: clone(fields) }, nowIso());
      store.data.entities.push(entity);
      store.write();
      return clone(entity);
    },

    async updateEntity(id: string, patch: EntityPatch): Promise<void> {
      const entity = store.data.entities.find((e) => e.id === id);
      const members = present(patch, ["name", "summary", "fields"]);
      if (!entity || members.length === 0) return;
      for (const m of members) {
        if (m === "name") entity.name = patch.name!;
        else if (m === "summary") entity.summary = patch.summary ?? null;
        else entity.fields = clone(patch.fields!);
      }
      entity.updatedAt = nowIso();
      store.write();
    },

    async setEntityTags(entityId: string, tags: string[]): Promise<void> {
      const entity = store.data.entities.find((e) => e.id === entityId);
      if (!entity) return;
      entity.tags = unique(tags);
      store.write();
    },

    async deleteEntity(id: string): Promise<void> {
      const d = store.data;
      if (!d.entities.some((e) => e.id === id)) return;
      d.entities = d.entities.filter((e) => e.id !== id);
      d.relations = d.relations.filter((r) => r.fromEntity !== id && r.toEntity !== id);
      d.mentions = d.mentions.filter((m) => m.entityId !== id);
      d.findings = d.findings.filter((f) => f.entityId !== id);
      store.write();
    },

    // Links between entries

    async listRelations(projectId: string): Promise<Relation[]> {
      const entityIds = new Set(
        store.data.entities.filter((e) => e.projectId === projectId).map((e) => e.id),
      );
      // Oldest first like the database; records of one millisecond keep insertion order.
      return clone(store.data.relations.filter((r) => entityIds.has(r.fromEntity))).sort((a, b) =>
        newestFirst(b.createdAt, a.createdAt),
      );
    },

    async createRelation(fromEntity: string, toEntity: string, label: string): Promise<Relation> {
      const relation: Relation = { id: newId(), fromEntity, toEntity, label, createdAt: nowIso() };
      store.data.relations.push(relation);
      store.write();
      return clone(relation);
    },

    async deleteRelation(id: string): Promise<void> {
      if (!store.data.relations.some((r) => r.id === id)) return;
      store.data.relations = store.data.relations.filter((r) => r.id !== id);
      store.write();
    },

    // Mentions

    async listMentions(projectId: string): Promise<Mention[]> {
      const nodeIds = store.projectNodeIds(projectId);
      return clone(store.data.mentions.filter((m) => nodeIds.has(m.nodeId)));
    },

    async setMentions(nodeId: string, entityIds: string[]): Promise<void> {
      if (!store.node(nodeId)) return;
      // Same final order as the database: kept links stay where they were, new
      // ones come after.
      const wanted = unique(entityIds);
      const kept = new Set<string>();
      store.data.mentions = store.data.mentions.filter((m) => {
        if (m.nodeId !== nodeId) return true;
        if (!wanted.includes(m.entityId)) return false;
        kept.add(m.entityId);
        return true;
      });
      for (const entityId of wanted) if (!kept.has(entityId)) store.data.mentions.push({ nodeId, entityId });
      store.write();
    },

    async recordEntityMentions(entityId: string): Promise<string[]> {
      const entity = store.data.entities.find((e) => e.id === entityId);
      if (!entity) return [];
      // Position order, insertion order among equals, as the manuscript lists its nodes.
      const nodes = store.data.nodes
        .filter((n) => n.projectId === entity.projectId)
        .sort((a, b) => a.position - b.position);
      const naming = nodesNaming(entity, nodes);
      const names = new Set(naming);
      const recorded = new Set<string>();
      let changed = false;
      const nodeIds = new Set(nodes.map((n) => n.id));
      store.data.mentions = store.data.mentions.filter((m) => {
        if (m.entityId !== entityId || !nodeIds.has(m.nodeId)) return true;
        if (names.has(m.nodeId)) {
          recorded.add(m.nodeId);
          return true;
        }
        changed = true;
        return false;
      });
      for (const nodeId of naming) {
        if (recorded.has(nodeId)) continue;
        store.data.mentions.push({ nodeId, entityId });
        changed = true;
      }
      if (changed) store.write();
      return naming;
    },

    // Timeline

    async listEvents(projectId: string): Promise<Event[]> {
      return clone(store.data.events.filter((e) => e.projectId === projectId)).sort(
        (a, b) => a.sortKey - b.sortKey,
      );
    },

    async createEvent(projectId: string, title: string): Promise<Event> {
      let sortKey = 0;
      for (const e of store.data.events) {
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
      store.data.events.push(event);
      store.write();
      return clone(event);
    },

    async updateEvent(id: string, patch: EventPatch): Promise<void> {
      const event = store.data.events.find((e) => e.id === id);
      const members = present(patch, ["title", "description", "storyDate"]);
      if (!event || members.length === 0) return;
      for (const m of members) {
        if (m === "title") event.title = patch.title!;
        else if (m === "description") event.description = patch.description ?? null;
        else event.storyDate = patch.storyDate ?? null;
      }
      store.write();
    },

    async deleteEvent(id: string): Promise<void> {
      if (!store.data.events.some((e) => e.id === id)) return;
      store.data.events = store.data.events.filter((e) => e.id !== id);
      store.data.eventLinks = store.data.eventLinks.filter((l) => l.eventId !== id);
      store.write();
    },

    async reorderEvents(orders: EventOrder[]): Promise<void> {
      let changed = false;
      for (const order of orders) {
        const event = store.data.events.find((e) => e.id === order.id);
        if (!event) continue;
        event.sortKey = order.sortKey;
        changed = true;
      }
      if (changed) store.write();
    },

    async listEventLinks(projectId: string): Promise<EventLink[]> {
      const eventIds = new Set(
        store.data.events.filter((e) => e.projectId === projectId).map((e) => e.id),
      );
      return clone(store.data.eventLinks.filter((l) => eventIds.has(l.eventId)));
    },

    async setEventNodes(eventId: string, nodeIds: string[]): Promise<void> {
      if (!store.data.events.some((e) => e.id === eventId)) return;
      const wanted = unique(nodeIds);
      const kept = new Set<string>();
      store.data.eventLinks = store.data.eventLinks.filter((l) => {
        if (l.eventId !== eventId) return true;
        if (!wanted.includes(l.nodeId)) return false;
        kept.add(l.nodeId);
        return true;
      });
      for (const nodeId of wanted) if (!kept.has(nodeId)) store.data.eventLinks.push({ eventId, nodeId });
      store.write();
    },

    // Ideas

    async listNotes(projectId: string): Promise<Note[]> {
      return clone(store.data.notes.filter((n) => n.projectId === projectId)).sort((a, b) =>
        newestFirst(a.updatedAt, b.updatedAt),
      );
    },

    async createNote(projectId: string, nodeId: string | null, anchor?: NoteAnchor): Promise<Note> {
      const anchorFrom = anchor?.from ?? null;
      const anchorTo = anchor?.to ?? null;
      const anchorText = anchor?.text ?? null;
      const note = freshNote(newId(), { projectId, nodeId, anchorFrom, anchorTo, anchorText }, nowIso());
      store.data.notes.push(note);
      store.write();
      return clone(note);
    },

    async updateNote(id: string, patch: NotePatch): Promise<void> {
      const note = store.data.notes.find((n) => n.id === id);
      const members = present(patch, ["title", "body", "nodeId"]);
      if (!note || members.length === 0) return;
      for (const m of members) {
        if (m === "title") note.title = patch.title ?? null;
        else if (m === "body") note.body = patch.body!;
        else note.nodeId = patch.nodeId ?? null;
      }
      note.updatedAt = nowIso();
      store.write();
    },

    async deleteNote(id: string): Promise<void> {
      if (!store.data.notes.some((n) => n.id === id)) return;
      store.data.notes = store.data.notes.filter((n) => n.id !== id);
      store.write();
    },
  };
}
