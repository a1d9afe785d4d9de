// One contract, two repositories: every case runs against SqlRepo over the real
// SQL bridge and migrations (the native test host) and against DevStoreRepo over
// a local-storage double. Where the two forms are meant to differ, the case says
// so through the subject's `kind`.

import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { DevStoreRepo } from "./devStoreRepo";
import type { FindingDraft, Node, Project } from "./records";
import type { Repo } from "./repoTypes";
import { SqlRepo, type SqlDatabase } from "./sqlRepo";
import { MemoryStorage, recordingDatabase, startHost, type HostSession, type Statement } from "./testing/repoKit";

type Kind = "sql" | "dev";

interface Session {
  repo: Repo;
  /** A second window on the same data: another instance on the database, another tab on the storage. */
  another(): Repo;
  /** Statements that changed data (SQL) or writes of the stored text (browser). */
  writes(): number;
  /** Runs raw SQL against the same database (SQL subject only). */
  raw?: SqlDatabase;
  statements?: Statement[];
}

interface Subject {
  kind: Kind;
  open(): Promise<Session>;
}

let host: HostSession | null = null;

const sqlSubject: Subject = {
  kind: "sql",
  async open() {
    const h = host!;
    const raw = await h.database();
    // Every case starts from an empty database: deleting the manuscripts cascades to the rest.
    await raw.execute("DELETE FROM project");
    const statements: Statement[] = [];
    const repo = new SqlRepo(async () => recordingDatabase(await h.database(), statements));
    return {
      repo,
      another: () => new SqlRepo(() => h.database()),
      raw,
      statements,
      writes: () => statements.filter((s) => !/^\s*SELECT/i.test(s.query)).length,
    };
  },
};

const devSubject: Subject = {
  kind: "dev",
  async open() {
    const storage = new MemoryStorage();
    return { repo: new DevStoreRepo(storage), another: () => new DevStoreRepo(storage), writes: () => storage.writes };
  },
};

// A clock the cases move by hand; nowIso reads it. Only Date is faked, so the
// host's pipes and timers run as usual.
const BASE = Date.parse("2025-03-10T09:00:00.000Z");
function setClock(ms: number) {
  vi.setSystemTime(new Date(ms));
}
function tick(ms = 1) {
  setClock(Date.now() + ms);
}

beforeAll(async () => {
  host = await startHost();
}, 30_000);

afterAll(async () => {
  await host?.stop();
});

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  setClock(BASE);
});

afterEach(() => {
  vi.useRealTimers();
});

const ISO = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$/;
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

describe.each([sqlSubject, devSubject])("Repo contract: $kind", (subject) => {
  let s: Session;
  let repo: Repo;

  beforeEach(async () => {
    s = await subject.open();
    repo = s.repo;
  });

  async function project(title = "Roman"): Promise<Project> {
    return repo.createProject(title);
  }

  async function chapterTree(projectId: string) {
    const part = await repo.createNode(projectId, null, "part", "Partie 1");
    const chapter = await repo.createNode(projectId, part.id, "chapter", "Chapitre 1");
    const scene = await repo.createNode(projectId, chapter.id, "scene", "Scène 1");
    return { part, chapter, scene };
  }

  // ---------------------------------------------------------------------------
  describe("manuscripts", () => {
    it("creates a manuscript with null optional fields and lists it", async () => {
      const p = await project("Les Saisons");
      expect(p).toEqual({
        id: expect.stringMatching(UUID),
        title: "Les Saisons",
        subtitle: null,
        genre: null,
        synopsis: null,
        targetWords: null,
        author: null,
        dailyTarget: null,
        createdAt: new Date(BASE).toISOString(),
        updatedAt: new Date(BASE).toISOString(),
      });
      expect(await repo.listProjects()).toEqual([p]);
    });

    it("lists the most recently created or renamed first; targets, author and text do not reorder", async () => {
      const a = await project("A");
      tick();
      const b = await project("B");
      tick();
      expect((await repo.listProjects()).map((p) => p.title)).toEqual(["B", "A"]);

      await repo.renameProject(a.id, "A bis");
      const renamed = (await repo.listProjects())[0];
      expect(renamed).toMatchObject({ id: a.id, title: "A bis", createdAt: a.createdAt });
      expect(renamed.updatedAt).toBe(new Date(BASE + 2).toISOString());

      tick();
      await repo.setProjectTarget(b.id, 80000);
      await repo.setProjectAuthor(b.id, "Claire d'Aubigné");
      await repo.setProjectDailyTarget(b.id, 500);
      const chapter = await repo.createNode(b.id, null, "chapter", "Un");
      await repo.updateNodeContent(chapter.id, "<p>texte</p>", 1);
      const listed = await repo.listProjects();
      expect(listed.map((p) => p.title)).toEqual(["A bis", "B"]);
      expect(listed[1]).toMatchObject({
        targetWords: 80000,
        author: "Claire d'Aubigné",
        dailyTarget: 500,
        updatedAt: b.updatedAt,
      });

      await repo.setProjectAuthor(b.id, null);
      await repo.setProjectTarget(b.id, null);
      await repo.setProjectDailyTarget(b.id, null);
      expect((await repo.listProjects())[1]).toMatchObject({ author: null, targetWords: null, dailyTarget: null });
    });

    it("keeps insertion order between manuscripts changed in the same millisecond", async () => {
      const titles = ["Un", "Deux", "Trois", "Quatre"];
      for (const t of titles) await project(t);
      expect((await repo.listProjects()).map((p) => p.title)).toEqual(titles);
    });

    it("deletes a manuscript with everything that belongs to it, and nothing else", async () => {
      const keep = await project("Garde");
      const keptNode = await repo.createNode(keep.id, null, "chapter", "Reste");
      const p = await project("Part");
      const { chapter } = await chapterTree(p.id);
      const e = await repo.createEntity(p.id, "character", "Jean", {});
      const e2 = await repo.createEntity(p.id, "place", "Paris", {});
      await repo.setEntityTags(e.id, ["héros"]);
      await repo.createRelation(e.id, e2.id, "habite");
      await repo.setMentions(chapter.id, [e.id]);
      const ev = await repo.createEvent(p.id, "Bataille");
      await repo.setEventNodes(ev.id, [chapter.id]);
      await repo.createNote(p.id, chapter.id);
      await repo.createSnapshot(chapter.id, "<p>v1</p>", 1);
      await repo.recordProgress(p.id, 100);
      await repo.replaceChunks(p.id, chapter.id, "h", [{ position: 0, text: "t", vector: "AAAA" }]);
      await repo.addFindings(p.id, [draft({ entityId: e.id, nodeId: chapter.id })]);

      await repo.deleteProject(p.id);

      expect((await repo.listProjects()).map((x) => x.id)).toEqual([keep.id]);
      for (const list of [
        repo.listNodes(p.id),
        repo.listEntities(p.id),
        repo.listRelations(p.id),
        repo.listMentions(p.id),
        repo.listEvents(p.id),
        repo.listEventLinks(p.id),
        repo.listNotes(p.id),
        repo.listSnapshots(chapter.id),
        repo.listProgress(p.id),
        repo.listChunks(p.id),
        repo.listFindings(p.id),
      ]) {
        expect(await list).toEqual([]);
      }
      expect(await repo.listIndexed(p.id)).toEqual({});
      expect((await repo.listNodes(keep.id)).map((n) => n.id)).toEqual([keptNode.id]);
    });
  });

  // ---------------------------------------------------------------------------
  describe("nodes", () => {
    it("creates a draft node last among its siblings, top level included", async () => {
      const p = await project();
      const first = await repo.createNode(p.id, null, "chapter", "Un");
      expect(first).toEqual({
        id: expect.stringMatching(UUID),
        projectId: p.id,
        parentId: null,
        kind: "chapter",
        title: "Un",
        position: 0,
        content: "",
        wordCount: 0,
        status: "draft",
        synopsis: null,
        targetWords: null,
        createdAt: new Date(BASE).toISOString(),
        updatedAt: new Date(BASE).toISOString(),
      });
      const part = await repo.createNode(p.id, null, "part", "Partie");
      const inPart = await repo.createNode(p.id, part.id, "chapter", "Dans la partie");
      const other = await project("Autre");
      const elsewhere = await repo.createNode(other.id, null, "chapter", "Ailleurs");
      expect([part.position, inPart.position, elsewhere.position]).toEqual([1, 0, 0]);
      expect(await repo.listNodes(p.id)).toEqual([first, inPart, part]);
    });

    it("never reuses a freed position", async () => {
      const p = await project();
      const [, middle] = [
        await repo.createNode(p.id, null, "chapter", "1"),
        await repo.createNode(p.id, null, "chapter", "2"),
        await repo.createNode(p.id, null, "chapter", "3"),
      ];
      await repo.deleteNode(middle.id);
      expect((await repo.createNode(p.id, null, "chapter", "4")).position).toBe(3);
      expect((await repo.listNodes(p.id)).map((n) => n.position)).toEqual([0, 2, 3]);
    });

    it("lists all levels interleaved by position, equal positions in insertion order", async () => {
      const p = await project();
      const { part, chapter, scene } = await chapterTree(p.id);
      const c2 = await repo.createNode(p.id, null, "chapter", "Hors partie");
      expect((await repo.listNodes(p.id)).map((n) => n.id)).toEqual([part.id, chapter.id, scene.id, c2.id]);
    });

    it("saves content, title and status, bumping the node's time", async () => {
      const p = await project();
      const n = await repo.createNode(p.id, null, "chapter", "Un");
      tick(5);
      await repo.updateNodeContent(n.id, "<p>Il était une fois</p>", 4);
      tick(5);
      await repo.renameNode(n.id, "Premier");
      tick(5);
      await repo.setNodeStatus(n.id, "revised");
      const [saved] = await repo.listNodes(p.id);
      expect(saved).toMatchObject({
        content: "<p>Il était une fois</p>",
        wordCount: 4,
        title: "Premier",
        status: "revised",
        createdAt: n.createdAt,
        updatedAt: new Date(BASE + 15).toISOString(),
      });
      tick(5);
      await repo.setNodeTarget(n.id, 3000);
      expect((await repo.listNodes(p.id))[0]).toMatchObject({ targetWords: 3000, updatedAt: saved.updatedAt });
      await repo.setNodeTarget(n.id, null);
      expect((await repo.listNodes(p.id))[0].targetWords).toBeNull();
    });

    it("moves nodes in list order with one time for the whole call", async () => {
      const p = await project();
      const part = await repo.createNode(p.id, null, "part", "P");
      const a = await repo.createNode(p.id, null, "chapter", "A");
      const b = await repo.createNode(p.id, null, "chapter", "B");
      tick(10);
      await repo.moveNodes([
        { id: b.id, parentId: part.id, position: 0 },
        { id: a.id, parentId: part.id, position: 1 },
        { id: b.id, parentId: part.id, position: 2 },
      ]);
      const nodes = await repo.listNodes(p.id);
      const byId = new Map(nodes.map((n) => [n.id, n]));
      expect(byId.get(b.id)).toMatchObject({ parentId: part.id, position: 2 });
      expect(byId.get(a.id)).toMatchObject({ parentId: part.id, position: 1 });
      expect(byId.get(a.id)!.updatedAt).toBe(new Date(BASE + 10).toISOString());
      expect(byId.get(b.id)!.updatedAt).toBe(byId.get(a.id)!.updatedAt);
      expect(byId.get(part.id)!.updatedAt).toBe(part.updatedAt);
    });

    it("deleting a node removes its subtree and what hangs on it, and detaches ideas, events and findings", async () => {
      const p = await project();
      const { part, chapter, scene } = await chapterTree(p.id);
      const other = await repo.createNode(p.id, null, "chapter", "Autre");
      const e = await repo.createEntity(p.id, "character", "Jean", {});
      await repo.setMentions(scene.id, [e.id]);
      await repo.setMentions(other.id, [e.id]);
      await repo.createSnapshot(chapter.id, "<p>v</p>", 1);
      const ev = await repo.createEvent(p.id, "Bataille");
      await repo.setEventNodes(ev.id, [chapter.id, other.id]);
      const note = await repo.createNote(p.id, scene.id, { from: 1, to: 4, text: "abc" });
      await repo.replaceChunks(p.id, chapter.id, "h1", [{ position: 0, text: "t", vector: "AAAA" }]);
      await repo.replaceChunks(p.id, other.id, "h2", [{ position: 0, text: "u", vector: "AAAA" }]);
      await repo.addFindings(p.id, [draft({ entityId: e.id, nodeId: chapter.id })]);

      await repo.deleteNode(part.id);

      expect((await repo.listNodes(p.id)).map((n) => n.id)).toEqual([other.id]);
      expect(await repo.listSnapshots(chapter.id)).toEqual([]);
      expect(await repo.listMentions(p.id)).toEqual([{ nodeId: other.id, entityId: e.id }]);
      expect(await repo.listEventLinks(p.id)).toEqual([{ eventId: ev.id, nodeId: other.id }]);
      expect(await repo.listEvents(p.id)).toHaveLength(1);
      expect(await repo.listNotes(p.id)).toEqual([{ ...note, nodeId: null }]);
      expect((await repo.listChunks(p.id)).map((c) => c.nodeId)).toEqual([other.id]);
      expect(await repo.listIndexed(p.id)).toEqual({ [other.id]: "h2" });
      const [finding] = await repo.listFindings(p.id);
      expect(finding).toMatchObject({ nodeId: null, entityId: e.id });
    });

    it("ignores updates and deletes of a node that does not exist", async () => {
      const p = await project();
      const n = await repo.createNode(p.id, null, "chapter", "Un");
      const missing = "00000000-0000-4000-8000-000000000000";
      await repo.updateNodeContent(missing, "<p>x</p>", 1);
      await repo.renameNode(missing, "x");
      await repo.deleteNode(missing);
      await repo.moveNodes([{ id: missing, parentId: null, position: 9 }]);
      expect(await repo.listNodes(p.id)).toEqual([n]);
    });
  });

  // ---------------------------------------------------------------------------
  describe("versions", () => {
    it("lists a node's versions newest first, same-millisecond ones in insertion order", async () => {
      const p = await project();
      const n = await repo.createNode(p.id, null, "chapter", "Un");
      await repo.createSnapshot(n.id, "<p>a</p>", 1);
      await repo.createSnapshot(n.id, "<p>b</p>", 2);
      tick();
      await repo.createSnapshot(n.id, "<p>c</p>", 3);
      const list = await repo.listSnapshots(n.id);
      expect(list.map((x) => x.content)).toEqual(["<p>c</p>", "<p>a</p>", "<p>b</p>"]);
      expect(list[0]).toEqual({
        id: expect.stringMatching(UUID),
        nodeId: n.id,
        content: "<p>c</p>",
        wordCount: 3,
        createdAt: new Date(BASE + 1).toISOString(),
      });
    });
  });

  // ---------------------------------------------------------------------------
  describe("two windows on one database", () => {
    const texts = async (nodeId: string) => (await repo.listSnapshots(nodeId)).map((v) => [v.content, v.wordCount]);

    it("a save over a text another window stored keeps that text as a version first", async () => {
      const p = await project();
      const n = await repo.createNode(p.id, null, "chapter", "Un");
      const b = s.another();
      await b.listNodes(p.id); // the second window opens the manuscript
      tick();
      expect(await repo.updateNodeContent(n.id, "<p>Texte de A</p>", 3)).toEqual({ keptOtherWindowText: false });
      tick();
      expect(await b.updateNodeContent(n.id, "<p>Texte de B</p>", 3)).toEqual({ keptOtherWindowText: true });
      expect((await repo.listNodes(p.id))[0]).toMatchObject({ content: "<p>Texte de B</p>", wordCount: 3 });
      expect(await texts(n.id)).toEqual([["<p>Texte de A</p>", 3]]);
      // Its own later saves keep nothing more.
      tick();
      expect(await b.updateNodeContent(n.id, "<p>Texte de B, suite</p>", 4)).toEqual({ keptOtherWindowText: false });
      // The first window, which never saw B's text, keeps it in turn: both texts are there.
      tick();
      expect(await repo.updateNodeContent(n.id, "<p>Texte de A, suite</p>", 4)).toEqual({ keptOtherWindowText: true });
      expect(await texts(n.id)).toEqual([
        ["<p>Texte de B, suite</p>", 4],
        ["<p>Texte de A</p>", 3],
      ]);
    });

    it("keeps nothing for a window's own writes, nor for a change of title, status or place elsewhere", async () => {
      const p = await project();
      const n = await repo.createNode(p.id, null, "chapter", "Un");
      const b = s.another();
      await b.listNodes(p.id);
      const steps: Array<() => Promise<unknown>> = [
        () => repo.updateNodeContent(n.id, "<p>un</p>", 1),
        () => repo.renameNode(n.id, "Premier"),
        () => repo.updateNodeContent(n.id, "<p>un deux</p>", 2),
        () => b.renameNode(n.id, "Le premier"),
        () => b.setNodeStatus(n.id, "revised"),
        () => repo.moveNodes([{ id: n.id, parentId: null, position: 4 }]),
        () => repo.updateNodeContent(n.id, "<p>un deux trois</p>", 3),
      ];
      for (const step of steps) {
        tick();
        const outcome = await step();
        if (outcome !== undefined) expect(outcome).toEqual({ keptOtherWindowText: false });
      }
      expect(await texts(n.id)).toEqual([]);
      // Another window's text equal to the one stored now is no loss either.
      await b.listNodes(p.id);
      tick();
      await b.updateNodeContent(n.id, "<p>même</p>", 1);
      tick();
      expect(await repo.updateNodeContent(n.id, "<p>même</p>", 1)).toEqual({ keptOtherWindowText: false });
      expect(await texts(n.id)).toEqual([]);
    });
  });

  // ---------------------------------------------------------------------------
  describe("progress", () => {
    it("keeps the day's highest total and starts a new point on the next UTC day", async () => {
      const p = await project();
      expect(await repo.listProgress(p.id)).toEqual([]);
      setClock(Date.parse("2025-03-10T23:59:59.000Z"));
      await repo.recordProgress(p.id, 1200);
      await repo.recordProgress(p.id, 1150);
      expect(await repo.listProgress(p.id)).toEqual([{ day: "2025-03-10", words: 1200 }]);
      await repo.recordProgress(p.id, 1300);
      setClock(Date.parse("2025-03-11T00:00:01.000Z"));
      await repo.recordProgress(p.id, 900);
      expect(await repo.listProgress(p.id)).toEqual([
        { day: "2025-03-10", words: 1300 },
        { day: "2025-03-11", words: 900 },
      ]);
      const other = await project("Autre");
      expect(await repo.listProgress(other.id)).toEqual([]);
    });
  });

  // ---------------------------------------------------------------------------
  describe("entries", () => {
    it("creates an entry with its fields and no tags", async () => {
      const p = await project();
      const fields = { Âge: "32", Rôle: "narratrice", "Citation « clé »": 'elle dit "non"' };
      const e = await repo.createEntity(p.id, "character", "Élise", fields);
      expect(e).toEqual({
        id: expect.stringMatching(UUID),
        projectId: p.id,
        kind: "character",
        name: "Élise",
        summary: null,
        fields,
        tags: [],
        avatarPath: null,
        createdAt: new Date(BASE).toISOString(),
        updatedAt: new Date(BASE).toISOString(),
      });
      const [listed] = await repo.listEntities(p.id);
      expect(listed).toEqual(e);
      expect(Object.keys(listed.fields)).toEqual(Object.keys(fields));
    });

    it("orders by kind, then by name: ASCII case folding in the database, French order in the browser", async () => {
      const p = await project();
      for (const name of ["Élise", "Emma", "anne", "Bruno"]) await repo.createEntity(p.id, "character", name, {});
      await repo.createEntity(p.id, "place", "Abbaye", {});
      await repo.createEntity(p.id, "faction", "Zélotes", {});
      await repo.createEntity(p.id, "object", "Épée", {});
      const names = (await repo.listEntities(p.id)).map((e) => `${e.kind}:${e.name}`);
      const characters =
        subject.kind === "sql" ? ["anne", "Bruno", "Emma", "Élise"] : ["anne", "Bruno", "Élise", "Emma"];
      expect(names).toEqual([
        ...characters.map((n) => `character:${n}`),
        "faction:Zélotes",
        "object:Épée",
        "place:Abbaye",
      ]);
    });

    it("keeps insertion order between entries of the same kind and name", async () => {
      const p = await project();
      const ids = [];
      for (let i = 0; i < 4; i++) ids.push((await repo.createEntity(p.id, "character", "Jean", { n: String(i) })).id);
      expect((await repo.listEntities(p.id)).map((e) => e.id)).toEqual(ids);
    });

    it("applies a partial update: present members only, null clears, the time moves", async () => {
      const p = await project();
      const e = await repo.createEntity(p.id, "character", "Jean", { Âge: "40" });
      tick(3);
      await repo.updateEntity(e.id, { summary: "Le frère" });
      tick(3);
      await repo.updateEntity(e.id, { name: "Jean d'Arc", fields: { Voix: "grave" } });
      let [listed] = await repo.listEntities(p.id);
      expect(listed).toMatchObject({
        name: "Jean d'Arc",
        summary: "Le frère",
        fields: { Voix: "grave" },
        updatedAt: new Date(BASE + 6).toISOString(),
      });
      tick(3);
      await repo.updateEntity(e.id, { summary: null });
      [listed] = await repo.listEntities(p.id);
      expect(listed).toMatchObject({ summary: null, updatedAt: new Date(BASE + 9).toISOString() });
    });

    it("an empty patch writes nothing and keeps the time; unknown members are ignored", async () => {
      const p = await project();
      const e = await repo.createEntity(p.id, "character", "Jean", {});
      tick(3);
      const before = s.writes();
      await repo.updateEntity(e.id, {});
      await repo.updateEntity(e.id, { name: undefined });
      expect(s.writes()).toBe(before);
      const hostile = { "name = 'x', kind": "object", id: "autre", projectId: "autre", summary: "ok" };
      await repo.updateEntity(e.id, hostile as never);
      const [listed] = await repo.listEntities(p.id);
      expect(listed).toMatchObject({ id: e.id, projectId: p.id, kind: "character", name: "Jean", summary: "ok" });
    });

    it("sets tags as a set: repeats dropped, old ones removed, time unchanged", async () => {
      const p = await project();
      const e = await repo.createEntity(p.id, "character", "Jean", {});
      const other = await repo.createEntity(p.id, "character", "Paul", {});
      tick();
      await repo.setEntityTags(e.id, ["famille", "héros", "famille"]);
      await repo.setEntityTags(other.id, ["rival"]);
      let list = await repo.listEntities(p.id);
      expect(list.map((x) => x.tags)).toEqual([["famille", "héros"], ["rival"]]);
      expect(list[0].updatedAt).toBe(e.updatedAt);
      await repo.setEntityTags(e.id, ["héros", "exil"]);
      list = await repo.listEntities(p.id);
      // The database answers tags in case-folded order; the browser keeps the given order.
      expect(list[0].tags).toEqual(subject.kind === "sql" ? ["exil", "héros"] : ["héros", "exil"]);
      await repo.setEntityTags(e.id, []);
      list = await repo.listEntities(p.id);
      expect(list.map((x) => x.tags)).toEqual([[], ["rival"]]);
    });

    it("deleting an entry removes its links at both ends, mentions, tags and findings", async () => {
      const p = await project();
      const n = await repo.createNode(p.id, null, "chapter", "Un");
      const a = await repo.createEntity(p.id, "character", "Anne", {});
      const b = await repo.createEntity(p.id, "character", "Bruno", {});
      const c = await repo.createEntity(p.id, "character", "Claire", {});
      await repo.setEntityTags(a.id, ["x"]);
      await repo.createRelation(a.id, b.id, "sœur de");
      await repo.createRelation(b.id, a.id, "frère de");
      const kept = await repo.createRelation(b.id, c.id, "ami de");
      await repo.setMentions(n.id, [a.id, c.id]);
      await repo.addFindings(p.id, [draft({ entityId: a.id }), draft({ entityId: c.id })]);
      await repo.deleteEntity(a.id);
      expect((await repo.listEntities(p.id)).map((e) => e.id)).toEqual([b.id, c.id]);
      expect(await repo.listRelations(p.id)).toEqual([kept]);
      expect(await repo.listMentions(p.id)).toEqual([{ nodeId: n.id, entityId: c.id }]);
      expect((await repo.listFindings(p.id)).map((f) => f.entityId)).toEqual([c.id]);
    });
  });

  // ---------------------------------------------------------------------------
  describe("links between entries", () => {
    it("lists the links whose first entry belongs to the manuscript, oldest first, with their own ids", async () => {
      const p = await project();
      const q = await project("Autre");
      const a = await repo.createEntity(p.id, "character", "Anne", {});
      const b = await repo.createEntity(p.id, "character", "Bruno", {});
      const x = await repo.createEntity(q.id, "character", "Xavier", {});
      tick();
      const r2 = await repo.createRelation(b.id, a.id, "frère de");
      const r3 = await repo.createRelation(a.id, b.id, "sœur de");
      setClock(BASE - 10);
      const r1 = await repo.createRelation(a.id, x.id, "connaît");
      await repo.createRelation(x.id, a.id, "ignore");
      expect(r1).toEqual({
        id: expect.stringMatching(UUID),
        fromEntity: a.id,
        toEntity: x.id,
        label: "connaît",
        createdAt: new Date(BASE - 10).toISOString(),
      });
      expect(await repo.listRelations(p.id)).toEqual([r1, r2, r3]);
      await repo.deleteRelation(r2.id);
      expect((await repo.listRelations(p.id)).map((r) => r.id)).toEqual([r1.id, r3.id]);
    });
  });

  // ---------------------------------------------------------------------------
  describe("mentions", () => {
    it("makes a node's mentions exactly the given set, keeping those already there", async () => {
      const p = await project();
      const n1 = await repo.createNode(p.id, null, "chapter", "Un");
      const n2 = await repo.createNode(p.id, null, "chapter", "Deux");
      const [a, b, c] = await Promise.all(
        ["Anne", "Bruno", "Claire"].map((name) => repo.createEntity(p.id, "character", name, {})),
      );
      await repo.setMentions(n1.id, [a.id, b.id, a.id]);
      await repo.setMentions(n2.id, [c.id]);
      await repo.setMentions(n1.id, [c.id, b.id]);
      expect(await repo.listMentions(p.id)).toEqual([
        { nodeId: n1.id, entityId: b.id },
        { nodeId: n2.id, entityId: c.id },
        { nodeId: n1.id, entityId: c.id },
      ]);
      await repo.setMentions(n1.id, []);
      expect(await repo.listMentions(p.id)).toEqual([{ nodeId: n2.id, entityId: c.id }]);
      const other = await project("Autre");
      expect(await repo.listMentions(other.id)).toEqual([]);
    });

    it("records an entry's mentions in every stored text, as a save would, and keeps the others' own", async () => {
      const p = await project();
      // Texts stored before the entry exists, as an import leaves them.
      const texts: Array<[string, string, boolean]> = [
        ["Partie", "<p>Prologue où JEANNE paraît.</p>", true],
        ["Un", "<p>Au matin,</p><p>l'Jeanne partit.</p>", true],
        ["Deux", "<p>Jeannette resta.</p>", false],
        ["Trois", "<p>Rien ici.</p>", false],
        ["Quatre", "<p>Jeanne&nbsp;revint, Jeanne encore.</p>", true],
      ];
      const nodes: Node[] = [];
      for (const [title, html] of texts) {
        const n = await repo.createNode(p.id, null, title === "Partie" ? "part" : "chapter", title);
        await repo.updateNodeContent(n.id, html, 3);
        nodes.push(n);
      }
      const other = await project("Autre");
      const elsewhere = await repo.createNode(other.id, null, "chapter", "Ailleurs");
      await repo.updateNodeContent(elsewhere.id, "<p>Jeanne aussi.</p>", 2);
      const bruno = await repo.createEntity(p.id, "character", "Bruno", {});
      await repo.setMentions(nodes[2].id, [bruno.id]);
      const jeanne = await repo.createEntity(p.id, "character", "Jeanne", {});
      // A stale mention (the name was another one when it was recorded) goes.
      await repo.setMentions(nodes[3].id, [jeanne.id, bruno.id]);

      const naming = nodes.filter((_, i) => texts[i][2]).map((n) => n.id);
      expect(await repo.recordEntityMentions(jeanne.id)).toEqual(naming);
      const listed = await repo.listMentions(p.id);
      expect(listed.filter((m) => m.entityId === jeanne.id).map((m) => m.nodeId).sort()).toEqual([...naming].sort());
      expect(listed.filter((m) => m.entityId === bruno.id).map((m) => m.nodeId).sort()).toEqual(
        [nodes[2].id, nodes[3].id].sort(),
      );
      expect(await repo.listMentions(other.id)).toEqual([]);

      // Nothing changed: nothing written.
      const before = s.writes();
      expect(await repo.recordEntityMentions(jeanne.id)).toEqual(naming);
      expect(s.writes()).toBe(before);

      // Renamed: the new name's nodes only.
      await repo.updateEntity(jeanne.id, { name: "Jeannette" });
      expect(await repo.recordEntityMentions(jeanne.id)).toEqual([nodes[2].id]);
      expect((await repo.listMentions(p.id)).filter((m) => m.entityId === jeanne.id)).toEqual([
        { nodeId: nodes[2].id, entityId: jeanne.id },
      ]);

      await repo.deleteEntity(jeanne.id);
      expect(await repo.recordEntityMentions(jeanne.id)).toEqual([]);
    });
  });

  // ---------------------------------------------------------------------------
  describe("timeline", () => {
    it("creates events last, orders by key, updates without touching time, reorders and links", async () => {
      const p = await project();
      const ch = await repo.createNode(p.id, null, "chapter", "Un");
      const ch2 = await repo.createNode(p.id, null, "chapter", "Deux");
      const e1 = await repo.createEvent(p.id, "Naissance");
      expect(e1).toEqual({
        id: expect.stringMatching(UUID),
        projectId: p.id,
        title: "Naissance",
        description: null,
        storyDate: null,
        sortKey: 0,
        createdAt: new Date(BASE).toISOString(),
      });
      const e2 = await repo.createEvent(p.id, "Exil");
      const e3 = await repo.createEvent(p.id, "Retour");
      expect([e2.sortKey, e3.sortKey]).toEqual([1, 2]);
      await repo.deleteEvent(e2.id);
      expect((await repo.createEvent(p.id, "Fin")).sortKey).toBe(3);

      tick(5);
      await repo.updateEvent(e1.id, { storyDate: "an 1204 du Cycle", description: "À l'aube" });
      await repo.updateEvent(e1.id, {});
      await repo.updateEvent(e1.id, { description: null, title: "Naissance d'Anne" });
      const [first] = await repo.listEvents(p.id);
      expect(first).toEqual({
        ...e1,
        title: "Naissance d'Anne",
        description: null,
        storyDate: "an 1204 du Cycle",
      });

      await repo.reorderEvents([
        { id: e3.id, sortKey: 0 },
        { id: e1.id, sortKey: 1 },
      ]);
      expect((await repo.listEvents(p.id)).map((e) => e.title)).toEqual(["Retour", "Naissance d'Anne", "Fin"]);

      await repo.setEventNodes(e1.id, [ch.id, ch2.id, ch.id]);
      await repo.setEventNodes(e3.id, [ch2.id]);
      await repo.setEventNodes(e1.id, [ch2.id]);
      expect(await repo.listEventLinks(p.id)).toEqual([
        { eventId: e1.id, nodeId: ch2.id },
        { eventId: e3.id, nodeId: ch2.id },
      ]);
      await repo.deleteEvent(e1.id);
      expect(await repo.listEventLinks(p.id)).toEqual([{ eventId: e3.id, nodeId: ch2.id }]);
    });

    it("keeps insertion order between events of equal key", async () => {
      const p = await project();
      const a = await repo.createEvent(p.id, "A");
      const b = await repo.createEvent(p.id, "B");
      const c = await repo.createEvent(p.id, "C");
      await repo.reorderEvents([a, b, c].map((e) => ({ id: e.id, sortKey: 7 })));
      expect((await repo.listEvents(p.id)).map((e) => e.title)).toEqual(["A", "B", "C"]);
    });
  });

  // ---------------------------------------------------------------------------
  describe("ideas", () => {
    it("creates ideas with or without an anchor and lists the most recently changed first", async () => {
      const p = await project();
      const n = await repo.createNode(p.id, null, "chapter", "Un");
      const free = await repo.createNote(p.id, null);
      expect(free).toEqual({
        id: expect.stringMatching(UUID),
        projectId: p.id,
        title: null,
        body: "",
        color: null,
        nodeId: null,
        anchorFrom: null,
        anchorTo: null,
        anchorText: null,
        createdAt: new Date(BASE).toISOString(),
        updatedAt: new Date(BASE).toISOString(),
      });
      const anchored = await repo.createNote(p.id, n.id, { from: 12, to: 30, text: "« un passage »" });
      expect(anchored).toMatchObject({ nodeId: n.id, anchorFrom: 12, anchorTo: 30, anchorText: "« un passage »" });
      expect(await repo.listNotes(p.id)).toEqual([free, anchored]);

      tick(4);
      await repo.updateNote(free.id, { title: "Idée", body: "Un corps" });
      expect((await repo.listNotes(p.id)).map((x) => x.id)).toEqual([free.id, anchored.id]);
      tick(4);
      await repo.updateNote(anchored.id, { nodeId: null, title: null });
      const before = s.writes();
      await repo.updateNote(free.id, {});
      expect(s.writes()).toBe(before);
      const notes = await repo.listNotes(p.id);
      expect(notes.map((x) => x.id)).toEqual([anchored.id, free.id]);
      expect(notes[0]).toMatchObject({
        nodeId: null,
        title: null,
        anchorText: "« un passage »",
        updatedAt: new Date(BASE + 8).toISOString(),
      });
      expect(notes[1]).toMatchObject({ title: "Idée", body: "Un corps", updatedAt: new Date(BASE + 4).toISOString() });
      await repo.deleteNote(free.id);
      expect((await repo.listNotes(p.id)).map((x) => x.id)).toEqual([anchored.id]);
    });
  });

  // ---------------------------------------------------------------------------
  describe("coherence reader", () => {
    it("replaces a node's fragments and records its hash last", async () => {
      const p = await project();
      const a = await repo.createNode(p.id, null, "chapter", "A");
      const b = await repo.createNode(p.id, null, "chapter", "B");
      expect(await repo.listIndexed(p.id)).toEqual({});
      await repo.replaceChunks(p.id, b.id, "0000abcd:10", [
        { position: 1, text: "deux", vector: "AAAAAA==" },
        { position: 0, text: "un", vector: "AACAPw==" },
      ]);
      await repo.replaceChunks(p.id, a.id, "first:1", [{ position: 0, text: "vieux", vector: "AAAA" }]);
      await repo.replaceChunks(p.id, a.id, "second:2", [{ position: 0, text: "neuf", vector: "AAAB" }]);
      const chunks = await repo.listChunks(p.id);
      // By node id, then position: the same order on every run.
      const expected = [
        [a.id, 0],
        [b.id, 0],
        [b.id, 1],
      ].sort((x, y) => (x[0] < y[0] ? -1 : x[0] > y[0] ? 1 : (x[1] as number) - (y[1] as number)));
      expect(chunks.map((c) => [c.nodeId, c.position])).toEqual(expected);
      expect(chunks.find((c) => c.nodeId === a.id)).toEqual({
        id: expect.stringMatching(UUID),
        nodeId: a.id,
        position: 0,
        text: "neuf",
        vector: "AAAB",
      });
      expect(await repo.listIndexed(p.id)).toEqual({ [a.id]: "second:2", [b.id]: "0000abcd:10" });

      await repo.replaceChunks(p.id, b.id, "empty:0", []);
      expect((await repo.listChunks(p.id)).map((c) => c.nodeId)).toEqual([a.id]);
      expect((await repo.listIndexed(p.id))[b.id]).toBe("empty:0");
    });

    it("stores a long chapter's fragments whole and in order, and nothing for a deleted node", async () => {
      const p = await project();
      const a = await repo.createNode(p.id, null, "chapter", "A");
      const gone = await repo.createNode(p.id, null, "chapter", "B");
      // More passages than one statement could bind with the old limit of 999 parameters.
      const drafts = Array.from({ length: 300 }, (_, i) => ({ position: i, text: `passage ${i} é`, vector: `AAAA${i}` }));
      const before = s.writes();
      await repo.replaceChunks(p.id, a.id, "long:1", drafts);
      if (subject.kind === "sql") expect(s.writes() - before).toBeLessThanOrEqual(3);
      const stored = await repo.listChunks(p.id);
      expect(stored.map(({ position, text, vector }) => ({ position, text, vector }))).toEqual(drafts);
      expect(new Set(stored.map((c) => c.id)).size).toBe(300);

      await repo.deleteNode(gone.id);
      await repo.replaceChunks(p.id, gone.id, "gone:1", [{ position: 0, text: "t", vector: "AAAA" }]);
      expect((await repo.listChunks(p.id)).filter((c) => c.nodeId === gone.id)).toEqual([]);
      expect(await repo.listIndexed(p.id)).toEqual({ [a.id]: "long:1" });
    });

    it("stores findings as if stored before a deletion: none about a deleted entry, no node for a deleted one", async () => {
      const p = await project();
      const kept = await repo.createNode(p.id, null, "chapter", "Gardé");
      const gone = await repo.createNode(p.id, null, "chapter", "Supprimé");
      const jean = await repo.createEntity(p.id, "character", "Jean", {});
      const paul = await repo.createEntity(p.id, "character", "Paul", {});
      await repo.deleteNode(gone.id);
      await repo.deleteEntity(paul.id);
      await repo.addFindings(p.id, [
        draft({ entityId: jean.id, nodeId: kept.id, excerpt: "a" }),
        draft({ entityId: jean.id, nodeId: gone.id, excerpt: "b" }),
        draft({ entityId: paul.id, nodeId: kept.id, excerpt: "c" }),
        { kind: "redite", entityId: null, nodeId: gone.id, claim: null, excerpt: "d", detail: "e" },
      ]);
      const listed = await repo.listFindings(p.id);
      expect(listed.map((f) => [f.excerpt, f.entityId, f.nodeId]).sort()).toEqual([
        ["a", jean.id, kept.id],
        ["b", jean.id, null],
        ["d", null, null],
      ]);
    });

    it("adds findings with a time each, keeps dismissed ones across a clear", async () => {
      const p = await project();
      const n = await repo.createNode(p.id, null, "chapter", "Un");
      const e = await repo.createEntity(p.id, "character", "Jean", {});
      await repo.addFindings(p.id, [
        draft({ entityId: e.id, nodeId: n.id, claim: "Jean a 40 ans", excerpt: "Jean, vingt ans" }),
        { kind: "redite", entityId: null, nodeId: n.id, claim: null, excerpt: "la mer", detail: "la mer encore" },
      ]);
      const listed = await repo.listFindings(p.id);
      expect(listed).toHaveLength(2);
      const contradiction = listed.find((f) => f.kind === "contradiction")!;
      expect(contradiction).toEqual({
        id: expect.stringMatching(UUID),
        projectId: p.id,
        kind: "contradiction",
        entityId: e.id,
        nodeId: n.id,
        claim: "Jean a 40 ans",
        excerpt: "Jean, vingt ans",
        detail: "détail",
        dismissed: false,
        createdAt: expect.stringMatching(ISO),
      });
      await repo.setFindingDismissed(contradiction.id, true);
      await repo.clearFindings(p.id);
      expect(await repo.listFindings(p.id)).toEqual([{ ...contradiction, dismissed: true }]);
      await repo.setFindingDismissed(contradiction.id, false);
      await repo.clearFindings(p.id);
      expect(await repo.listFindings(p.id)).toEqual([]);
    });

    it("lists findings newest first, same-millisecond ones in insertion order", async () => {
      const p = await project();
      await repo.addFindings(p.id, [draft({ excerpt: "a" }), draft({ excerpt: "b" })]);
      tick();
      await repo.addFindings(p.id, [draft({ excerpt: "c" })]);
      expect((await repo.listFindings(p.id)).map((f) => f.excerpt)).toEqual(["c", "a", "b"]);
    });

    it("takes a new time for each finding", async () => {
      const p = await project();
      // Each reading of the clock moves it by a millisecond.
      const RealDate = Date;
      let t = BASE;
      class TickingDate extends RealDate {
        constructor(...args: []) {
          super(...(args.length ? args : [t++]) as []);
        }
      }
      vi.stubGlobal("Date", TickingDate);
      try {
        await repo.addFindings(p.id, [draft({ excerpt: "a" }), draft({ excerpt: "b" }), draft({ excerpt: "c" })]);
      } finally {
        vi.unstubAllGlobals();
      }
      const listed = await repo.listFindings(p.id);
      expect(listed.map((f) => f.excerpt)).toEqual(["c", "b", "a"]);
      expect(new Set(listed.map((f) => f.createdAt)).size).toBe(3);
    });
  });

  // ---------------------------------------------------------------------------
  describe("answers", () => {
    it("are the caller's own copies", async () => {
      const p = await project();
      const fields = { Âge: "12" };
      const e = await repo.createEntity(p.id, "character", "Jean", fields);
      fields.Âge = "99";
      e.fields.Âge = "98";
      e.tags.push("x");
      const [listed] = await repo.listEntities(p.id);
      expect(listed.fields).toEqual({ Âge: "12" });
      listed.name = "changé";
      listed.fields.Âge = "0";
      const n = await repo.createNode(p.id, null, "chapter", "Un");
      (n as Node).title = "changé";
      await repo.recordProgress(p.id, 10);
      (await repo.listProgress(p.id))[0].words = 0;
      expect((await repo.listEntities(p.id))[0]).toMatchObject({ name: "Jean", fields: { Âge: "12" }, tags: [] });
      expect((await repo.listNodes(p.id))[0].title).toBe("Un");
      expect((await repo.listProgress(p.id))[0].words).toBe(10);
    });
  });
});

function draft(over: Partial<FindingDraft> = {}): FindingDraft {
  return {
    kind: "contradiction",
    entityId: null,
    nodeId: null,
    claim: "affirmation",
    excerpt: "extrait",
    detail: "détail",
    ...over,
  };
}
