import { describe, expect, it, vi } from "vitest";
import { normaliseTags } from "./bibleStore";
import { freshStores, settle } from "./testing/testRepo";

async function withManuscript() {
  const s = freshStores();
  await s.ms().createProject("Roman");
  const projectId = s.ms().projectId!;
  const chapterId = s.ms().nodeId!;
  return { ...s, projectId, chapterId };
}

describe("loading", () => {
  it("a failing list loads empty, the others load, and its failure alone is reported", async () => {
    const s = await withManuscript();
    await s.bs().addEntity(s.projectId, "character");
    await s.bs().addEvent(s.projectId);
    await s.bs().addNote(s.projectId, null);
    s.override("listEvents", () => Promise.reject("database is locked"));
    await s.bs().load(s.projectId);
    expect(s.bs().events).toEqual([]);
    expect(s.bs().eventId).toBeNull();
    expect(s.bs().entities).toHaveLength(1);
    expect(s.bs().entityId).toBe(s.bs().entities[0].id);
    expect(s.bs().notes).toHaveLength(1);
    expect(s.bs().loadError).toBe("database is locked");

    s.override("listRelations", () => Promise.reject(new Error("no such table: relation")));
    await s.bs().load(s.projectId);
    expect(s.bs().loadError).toBe("no such table: relation · database is locked");

    s.restore();
    await s.bs().load(s.projectId);
    expect(s.bs().loadError).toBeNull();
  });

  it("only the latest load lays its lists down", async () => {
    const s = freshStores();
    const a = await s.base.createProject("A");
    await s.base.createEntity(a.id, "place", "Arles", {});
    const b = await s.base.createProject("B");
    await s.base.createEntity(b.id, "place", "Brest", {});
    const held = s.hold("listEntities");
    const slow = s.bs().load(a.id);
    await settle();
    s.restore("listEntities");
    await s.bs().load(b.id);
    held.release();
    await slow;
    expect(s.bs().entities.map((e) => e.name)).toEqual(["Brest"]);
    expect(s.bs().projectId).toBe(b.id);
  });

  it("clear empties everything and outlives a load in flight", async () => {
    const s = await withManuscript();
    await s.bs().addEntity(s.projectId, "object");
    const held = s.hold("listNotes");
    const loading = s.bs().load(s.projectId);
    await settle();
    s.bs().clear();
    held.release();
    await loading;
    expect(s.bs().entities).toEqual([]);
    expect(s.bs().entityId).toBeNull();
  });
});

describe("entries", () => {
  it("a third character is Personnage 3 with six empty fields, selected and fresh", async () => {
    const s = await withManuscript();
    await s.bs().addEntity(s.projectId, "character");
    await s.bs().addEntity(s.projectId, "place");
    await s.bs().addEntity(s.projectId, "character");
    await s.bs().addEntity(s.projectId, "character");
    const third = s.bs().entities.at(-1)!;
    expect(third.name).toBe("Personnage 3");
    expect(third.fields).toEqual({ Âge: "", Rôle: "", Apparence: "", Voix: "", Désir: "", Faille: "" });
    expect(Object.keys(third.fields)).toEqual(["Âge", "Rôle", "Apparence", "Voix", "Désir", "Faille"]);
    expect(s.bs().entityId).toBe(third.id);
    expect(s.bs().freshEntityId).toBe(third.id);
    s.bs().clearFresh();
    expect(s.bs().freshEntityId).toBeNull();
  });

  it("tags are trimmed, lower-cased, deduplicated and sorted by character code", async () => {
    const s = await withManuscript();
    await s.bs().addEntity(s.projectId, "character");
    const id = s.bs().entities[0].id;
    await s.bs().setTags(id, [" Héros", "héros", "", "zèle", "Élan", "  "]);
    expect(s.bs().entities[0].tags).toEqual(["zèle", "élan", "héros"].sort());
    expect(s.callsOf("setEntityTags").at(-1)).toEqual([id, ["héros", "zèle", "élan"]]);
    await s.bs().setTags(id, [" ", ""]);
    expect(s.bs().entities[0].tags).toEqual([]);
    expect(normaliseTags(["b", "a", "B"])).toEqual(["a", "b"]);
  });

  it("a patch lays its members over the entry; an empty patch changes nothing", async () => {
    const s = await withManuscript();
    await s.bs().addEntity(s.projectId, "faction");
    const before = s.bs().entities[0];
    await s.bs().patchEntity(before.id, {});
    expect(s.bs().entities[0]).toBe(before);
    await s.bs().patchEntity(before.id, { summary: "Une guilde", fields: { Nature: "secrète" } });
    expect(s.bs().entities[0]).toMatchObject({ name: "Faction 1", summary: "Une guilde", fields: { Nature: "secrète" } });
  });

  it("removing the selected entry selects the first remaining one; removing another keeps the selection", async () => {
    const s = await withManuscript();
    for (let i = 0; i < 3; i++) await s.bs().addEntity(s.projectId, "place");
    const [l1, l2, l3] = s.bs().entities.map((e) => e.id);
    await s.bs().addRelation(l1, l3, "voisin de");
    await s.bs().addRelation(l2, l1, "loin de");
    s.bs().selectEntity(l2);
    await s.bs().removeEntity(l3);
    expect(s.bs().entityId).toBe(l2);
    expect(s.bs().relations.map((r) => r.label)).toEqual(["loin de"]);
    await s.bs().removeEntity(l2);
    expect(s.bs().entityId).toBe(l1);
    expect(s.bs().relations).toEqual([]);
  });
});

describe("mentions", () => {
  it("writes only when the named entries change, and drops a mention no longer named", async () => {
    const s = await withManuscript();
    await s.bs().addEntity(s.projectId, "character");
    await s.bs().addEntity(s.projectId, "character");
    const [jean, marie] = s.bs().entities.map((e) => e.id);
    await s.bs().patchEntity(jean, { name: "Jean" });
    await s.bs().patchEntity(marie, { name: "Marie Curie" });

    await s.ms().saveContent(s.chapterId, "<p>Jean regarde Curie.</p><p>Puis il part.</p>", 6);
    expect(s.callsOf("setMentions")).toEqual([[s.chapterId, [jean, marie]]]);
    await s.ms().saveContent(s.chapterId, "<p>Curie et Jean, encore.</p><p>Puis il part.</p>", 6);
    expect(s.callsOf("setMentions")).toHaveLength(1);

    await s.ms().saveContent(s.chapterId, "<p>Puis il part.</p>", 3);
    expect(s.callsOf("setMentions").at(-1)).toEqual([s.chapterId, []]);
    expect(s.bs().mentions).toEqual([]);
    expect(await s.base.listMentions(s.projectId)).toEqual([]);
  });

  it("overlapping writes of one node land in order: the database ends as memory does", async () => {
    const s = await withManuscript();
    await s.bs().addEntity(s.projectId, "character");
    await s.bs().addEntity(s.projectId, "character");
    const [jean, marie] = s.bs().entities.map((e) => e.id);
    await s.bs().patchEntity(jean, { name: "Jean" });
    await s.bs().patchEntity(marie, { name: "Marie" });
    // The first write is slow; without ordering the second would land first and be undone.
    let first = true;
    s.override("setMentions", async (real, ...args) => {
      if (first) {
        first = false;
        await new Promise((r) => setTimeout(r, 30));
      }
      return real(...args);
    });
    await Promise.all([
      s.bs().syncMentions(s.chapterId, "<p>Jean seul.</p>"),
      s.bs().syncMentions(s.chapterId, "<p>Marie seule.</p>"),
    ]);
    const stored = (await s.base.listMentions(s.projectId)).map((m) => m.entityId);
    expect(stored).toEqual([marie]);
    expect(s.bs().mentions.map((m) => m.entityId)).toEqual([marie]);
  });

  it("finds an entry created or renamed after an import in every chapter that names it", async () => {
    const s = await withManuscript();
    const chapters = [
      { title: "Un", html: "<p>Jeanne ouvrit la porte.</p>" },
      { title: "Deux", html: "<p>Un personnage passa.</p>" },
      { title: "Trois", html: "<p>Le soir,</p><p>JEANNE dormait.</p>" },
      { title: "Quatre", html: "<p>Jeannette chantait.</p>" },
      { title: "Cinq", html: "<p>« Jeanne ! » cria-t-il.</p>" },
    ];
    await s.ms().importChapters(s.projectId, chapters);
    const id = (title: string) => s.ms().nodes.find((n) => n.title === title)!.id;
    const mentioned = async (entityId: string) => {
      const inMemory = s.bs().mentions.filter((m) => m.entityId === entityId).map((m) => m.nodeId);
      const stored = (await s.base.listMentions(s.projectId)).filter((m) => m.entityId === entityId).map((m) => m.nodeId);
      expect([...inMemory].sort()).toEqual([...stored].sort());
      return [...inMemory].sort();
    };

    // Created: its default name is looked for at once.
    await s.bs().addEntity(s.projectId, "character");
    const entity = s.bs().entities[0];
    expect(entity.name).toBe("Personnage 1");
    expect(await mentioned(entity.id)).toEqual([id("Deux")]);

    await s.bs().patchEntity(entity.id, { name: "Jeanne" });
    expect(await mentioned(entity.id)).toEqual([id("Un"), id("Trois"), id("Cinq")].sort());

    // Other changes leave the texts unread.
    const passes = s.callsOf("recordEntityMentions").length;
    await s.bs().patchEntity(entity.id, { summary: "L'aînée." });
    expect(s.callsOf("recordEntityMentions")).toHaveLength(passes);
  });

  it("a save that lands during an entry's pass over the texts is not undone by it", async () => {
    const s = await withManuscript();
    await s.ms().saveContent(s.chapterId, "<p>Jeanne attend.</p>", 2);
    await s.bs().addEntity(s.projectId, "character");
    const jeanne = s.bs().entities[0].id;
    // The pass reads the texts, then its answer comes late: meanwhile the chapter loses the name.
    let release!: () => void;
    const late = new Promise<void>((r) => (release = r));
    s.override("recordEntityMentions", async (real, ...args) => {
      const answer = await real(...args);
      await late;
      return answer;
    });
    const renamed = s.bs().patchEntity(jeanne, { name: "Jeanne" });
    await vi.waitFor(() => expect(s.callsOf("recordEntityMentions")).toHaveLength(2));
    const saved = s.ms().saveContent(s.chapterId, "<p>Personne.</p>", 1);
    await settle();
    release();
    await Promise.all([renamed, saved]);

    expect(s.bs().mentions).toEqual([]);
    expect(await s.base.listMentions(s.projectId)).toEqual([]);
  });

  it("does nothing without entries", async () => {
    const s = await withManuscript();
    await s.ms().saveContent(s.chapterId, "<p>Jean</p>", 1);
    expect(s.callsOf("setMentions")).toEqual([]);
  });
});

describe("timeline", () => {
  it("new events are numbered and selected; removing the selected one selects the first", async () => {
    const s = await withManuscript();
    for (let i = 0; i < 4; i++) await s.bs().addEvent(s.projectId);
    expect(s.bs().events.map((e) => e.title)).toEqual(["Événement 1", "Événement 2", "Événement 3", "Événement 4"]);
    expect(s.bs().eventId).toBe(s.bs().events[3].id);
    await s.bs().toggleEventNode(s.bs().events[3].id, s.chapterId);
    await s.bs().removeEvent(s.bs().events[3].id);
    expect(s.bs().eventId).toBe(s.bs().events[0].id);
    expect(s.bs().eventLinks).toEqual([]);
  });

  it("toggling links and unlinks a chapter", async () => {
    const s = await withManuscript();
    await s.bs().addEvent(s.projectId);
    const eventId = s.bs().eventId!;
    await s.bs().toggleEventNode(eventId, s.chapterId);
    expect(s.bs().eventLinks).toEqual([{ eventId, nodeId: s.chapterId }]);
    await s.bs().toggleEventNode(eventId, s.chapterId);
    expect(s.bs().eventLinks).toEqual([]);
    expect(await s.base.listEventLinks(s.projectId)).toEqual([]);
  });

  it("moving the last event before the first renumbers all of them in the new order", async () => {
    const s = await withManuscript();
    for (let i = 0; i < 4; i++) await s.bs().addEvent(s.projectId);
    const [e1, e2, e3, e4] = s.bs().events.map((e) => e.id);
    await s.bs().moveEvent(e4, e1, false);
    expect(s.callsOf("reorderEvents")).toEqual([
      [
        [
          { id: e4, sortKey: 0 },
          { id: e1, sortKey: 1 },
          { id: e2, sortKey: 2 },
          { id: e3, sortKey: 3 },
        ],
      ],
    ]);
    // The list keeps its order; readers sort by the keys.
    expect(s.bs().events.map((e) => [e.id, e.sortKey])).toEqual([
      [e1, 1],
      [e2, 2],
      [e3, 3],
      [e4, 0],
    ]);
    await s.bs().moveEvent(e1, e3, true);
    const order = [...s.bs().events].sort((a, b) => a.sortKey - b.sortKey).map((e) => e.id);
    expect(order).toEqual([e4, e2, e3, e1]);
  });

  it("a move onto itself, of an unknown event or onto a target that is not listed does nothing", async () => {
    const s = await withManuscript();
    for (let i = 0; i < 3; i++) await s.bs().addEvent(s.projectId);
    const [e1, , e3] = s.bs().events.map((e) => e.id);
    const before = s.bs().events;
    await s.bs().moveEvent(e1, e1, true);
    await s.bs().moveEvent("inconnu", e1, false);
    await s.bs().moveEvent(e1, "supprimé", false);
    await s.bs().moveEvent(e3, "supprimé", true);
    expect(s.callsOf("reorderEvents")).toEqual([]);
    expect(s.bs().events).toBe(before);
  });
});

describe("ideas", () => {
  it("a new idea comes first; editing one does not move it", async () => {
    const s = await withManuscript();
    const first = await s.bs().addNote(s.projectId, null);
    const second = await s.bs().addNote(s.projectId, s.chapterId, { from: 3, to: 9, text: "passage" });
    expect(s.bs().notes.map((n) => n.id)).toEqual([second, first]);
    expect(s.bs().notes[0]).toMatchObject({ anchorFrom: 3, anchorTo: 9, anchorText: "passage" });
    await s.bs().patchNote(first!, { title: "Fin", body: "Changer la fin" });
    expect(s.bs().notes.map((n) => n.id)).toEqual([second, first]);
    expect(s.bs().notes[1]).toMatchObject({ title: "Fin", body: "Changer la fin" });
    await s.bs().removeNote(second!);
    expect(s.bs().notes.map((n) => n.id)).toEqual([first]);
  });

  it("a new record of a manuscript that is no longer shown stays out of the lists", async () => {
    const s = await withManuscript();
    const left = s.projectId;
    const held = s.hold("createNote");
    const adding = s.bs().addNote(left, null);
    await settle();
    s.restore("createNote");
    await s.ms().createProject("Autre");
    held.release();
    await adding;
    expect(s.bs().projectId).not.toBe(left);
    expect(s.bs().notes).toEqual([]);
  });
});
