// What only the browser form has: the stored text, reloading, older stored
// layouts, an unreadable stored value, and a storage that refuses to write.

import { describe, expect, it } from "vitest";
import { DEV_STORE_BACKUP_KEY, DEV_STORE_KEY, DevStoreRepo, StorageFullError } from "./index";
import { MemoryStorage } from "../testing/repoKit";

function stored(storage: MemoryStorage): Record<string, unknown> {
  return JSON.parse(storage.getItem(DEV_STORE_KEY)!) as Record<string, unknown>;
}

describe("DevStoreRepo storage", () => {
  it("starts empty in a fresh profile and finds its manuscript again after a reload", async () => {
    const storage = new MemoryStorage();
    const first = new DevStoreRepo(storage);
    expect(await first.listProjects()).toEqual([]);
    expect(storage.writes).toBe(0);
    const p = await first.createProject("Roman");
    const n = await first.createNode(p.id, null, "chapter", "Un");
    await first.recordProgress(p.id, 10);
    const again = new DevStoreRepo(storage);
    expect(await again.listProjects()).toEqual([p]);
    expect(await again.listNodes(p.id)).toEqual([n]);
    expect(await again.listProgress(p.id)).toHaveLength(1);
  });

  it("stores one compact JSON object with every list, progress by manuscript", async () => {
    const storage = new MemoryStorage();
    const repo = new DevStoreRepo(storage);
    const p = await repo.createProject("Roman");
    await repo.recordProgress(p.id, 10);
    const text = storage.getItem(DEV_STORE_KEY)!;
    expect(text).not.toMatch(/\n|": /);
    expect(Object.keys(stored(storage))).toEqual([
      "projects",
      "nodes",
      "snapshots",
      "entities",
      "relations",
      "mentions",
      "events",
      "eventLinks",
      "notes",
      "progress",
      "findings",
    ]);
    expect(stored(storage).progress).toEqual({ [p.id]: [{ day: expect.any(String), words: 10 }] });
  });

  it("keeps fragments and index hashes in memory only: after a reload every chapter reads as changed", async () => {
    const storage = new MemoryStorage();
    const repo = new DevStoreRepo(storage);
    const p = await repo.createProject("Roman");
    const n = await repo.createNode(p.id, null, "chapter", "Un");
    const writes = storage.writes;
    await repo.replaceChunks(p.id, n.id, "h:1", [{ position: 0, text: "t", vector: "AAAA" }]);
    expect(storage.writes).toBe(writes);
    expect(await repo.listIndexed(p.id)).toEqual({ [n.id]: "h:1" });
    const again = new DevStoreRepo(storage);
    expect(await again.listChunks(p.id)).toEqual([]);
    expect(await again.listIndexed(p.id)).toEqual({});
  });

  it("brings records of earlier layouts up to date", async () => {
    const storage = new MemoryStorage();
    const base = { createdAt: "2024-01-01T00:00:00.000Z", updatedAt: "2024-01-01T00:00:00.000Z" };
    storage.items.set(
      DEV_STORE_KEY,
      JSON.stringify({
        projects: [{ id: "p", title: "Ancien", subtitle: null, genre: null, synopsis: null, targetWords: null, ...base }],
        nodes: [
          {
            id: "n",
            projectId: "p",
            parentId: null,
            kind: "chapter",
            title: "Un",
            position: 0,
            content: "",
            wordCount: 0,
            status: "draft",
            synopsis: null,
            ...base,
          },
        ],
        notes: [{ id: "i", projectId: "p", title: null, body: "", color: null, nodeId: null, ...base }],
        entities: [
          { id: "e", projectId: "p", kind: "place", name: "Ici", summary: null, fields: [1], avatarPath: null, ...base },
        ],
      }),
    );
    const repo = new DevStoreRepo(storage);
    expect((await repo.listProjects())[0]).toMatchObject({ author: null, dailyTarget: null });
    expect((await repo.listNodes("p"))[0].targetWords).toBeNull();
    expect((await repo.listNotes("p"))[0]).toMatchObject({ anchorFrom: null, anchorTo: null, anchorText: null });
    expect((await repo.listEntities("p"))[0]).toMatchObject({ tags: [], fields: {} });
    expect(await repo.listEvents("p")).toEqual([]);
    expect(await repo.listFindings("p")).toEqual([]);
  });

  it.each([
    ["not JSON", "{pas du json"],
    ["not an object", "[1,2,3]"],
    ["null", "null"],
    ["a list of the wrong shape", '{"projects":{"id":"p"}}'],
    ["progress of the wrong shape", '{"progress":[1]}'],
  ])("keeps an unreadable stored value (%s) aside before anything overwrites it", async (_what, text) => {
    const storage = new MemoryStorage();
    storage.items.set(DEV_STORE_KEY, text);
    const repo = new DevStoreRepo(storage);
    expect(await repo.listProjects()).toEqual([]);
    expect(storage.getItem(DEV_STORE_BACKUP_KEY)).toBe(text);
    expect(storage.getItem(DEV_STORE_KEY)).toBe(text);
    await repo.createProject("Neuf");
    expect(storage.getItem(DEV_STORE_BACKUP_KEY)).toBe(text);
    expect((stored(storage).projects as unknown[]).length).toBe(1);
  });

  it("writes the backup once: a later unreadable value never replaces it", async () => {
    const storage = new MemoryStorage();
    storage.items.set(DEV_STORE_KEY, "premier dégât");
    new DevStoreRepo(storage);
    storage.items.set(DEV_STORE_KEY, "second dégât");
    new DevStoreRepo(storage);
    expect(storage.getItem(DEV_STORE_BACKUP_KEY)).toBe("premier dégât");
  });

  it("never overwrites an unreadable value it could not keep aside", async () => {
    const storage = new MemoryStorage();
    storage.items.set(DEV_STORE_KEY, "dégât");
    storage.failWrites = true;
    const repo = new DevStoreRepo(storage);
    await expect(repo.createProject("Neuf")).rejects.toThrow(/quota/i);
    expect(storage.getItem(DEV_STORE_KEY)).toBe("dégât");
    storage.failWrites = false;
    await repo.createProject("Encore");
    expect(storage.getItem(DEV_STORE_BACKUP_KEY)).toBe("dégât");
    expect((await new DevStoreRepo(storage).listProjects()).map((p) => p.title).sort()).toEqual(["Encore", "Neuf"]);
  });

  it("fails a change the storage refuses, keeps it in memory, and stores everything at the next write", async () => {
    const storage = new MemoryStorage();
    const repo = new DevStoreRepo(storage);
    const p = await repo.createProject("Roman");
    storage.failWrites = true;
    await expect(repo.renameProject(p.id, "Refusé")).rejects.toThrow(/quota/i);
    expect((await repo.listProjects())[0].title).toBe("Refusé");
    expect((await new DevStoreRepo(storage).listProjects())[0].title).toBe("Roman");
    storage.failWrites = false;
    await repo.createNode(p.id, null, "chapter", "Un");
    const reloaded = new DevStoreRepo(storage);
    expect((await reloaded.listProjects())[0].title).toBe("Refusé");
    expect(await reloaded.listNodes(p.id)).toHaveLength(1);
  });

  it("a full storage: a node's text makes room by dropping that node's oldest versions, never the text", async () => {
    const storage = new MemoryStorage();
    const repo = new DevStoreRepo(storage);
    const p = await repo.createProject("Roman");
    const one = await repo.createNode(p.id, null, "chapter", "Un");
    const two = await repo.createNode(p.id, null, "chapter", "Deux");
    const page = (n: number, letter: string) => `<p>${letter.repeat(n)}</p>`;
    await repo.updateNodeContent(one.id, page(1000, "a"), 1);
    for (const [at, letter] of [["2026-01-01", "v"], ["2026-01-02", "w"], ["2026-01-03", "x"]]) {
      await repo.createSnapshot(one.id, page(1000, letter), 1);
      // Versions are told apart by their time: each is stored a day after the other.
      const stored = JSON.parse(storage.getItem(DEV_STORE_KEY)!);
      stored.snapshots.at(-1).createdAt = `${at}T00:00:00.000Z`;
      storage.items.set(DEV_STORE_KEY, JSON.stringify(stored));
    }
    await repo.createSnapshot(two.id, page(1000, "z"), 1);
    // The text grows by 2,000 units, with room for 500 more: two of the node's versions must go.
    storage.quota = storage.used() + 500;

    const saved = await repo.updateNodeContent(one.id, page(3000, "b"), 1);
    expect(saved).toEqual({ keptOtherWindowText: false, droppedVersions: 2 });
    const reloaded = new DevStoreRepo(storage);
    expect((await reloaded.listNodes(p.id)).find((n) => n.id === one.id)!.content).toBe(page(3000, "b"));
    expect((await reloaded.listSnapshots(one.id)).map((v) => v.content)).toEqual([page(1000, "x")]);
    expect((await reloaded.listSnapshots(two.id)).map((v) => v.content)).toEqual([page(1000, "z")]);
    // With room, nothing is dropped.
    storage.quota = null;
    expect(await repo.updateNodeContent(one.id, page(3001, "b"), 1)).toEqual({ keptOtherWindowText: false });
  });

  it("a full storage: a version it has no room for is refused, and the older ones stay", async () => {
    const storage = new MemoryStorage();
    const repo = new DevStoreRepo(storage);
    const p = await repo.createProject("Roman");
    const node = await repo.createNode(p.id, null, "chapter", "Un");
    await repo.createSnapshot(node.id, "<p>ancienne</p>", 1);
    storage.quota = storage.used() + 100;
    const refused = repo.createSnapshot(node.id, `<p>${"n".repeat(200)}</p>`, 1);
    await expect(refused).rejects.toBeInstanceOf(StorageFullError);
    await expect(refused).rejects.toThrow("stockage du navigateur plein : The quota has been exceeded.");
    expect((await repo.listSnapshots(node.id)).map((v) => v.content)).toEqual(["<p>ancienne</p>"]);
    storage.quota = null;
    await repo.renameNode(node.id, "Premier");
    expect((await new DevStoreRepo(storage).listSnapshots(node.id)).map((v) => v.content)).toEqual(["<p>ancienne</p>"]);
  });

  it("a full storage: a text that does not fit even without its node's versions fails, and they all stay", async () => {
    const storage = new MemoryStorage();
    const repo = new DevStoreRepo(storage);
    const p = await repo.createProject("Roman");
    const node = await repo.createNode(p.id, null, "chapter", "Un");
    await repo.createSnapshot(node.id, "<p>une</p>", 1);
    await repo.createSnapshot(node.id, "<p>deux</p>", 1);
    storage.quota = storage.used() + 50;
    await expect(repo.updateNodeContent(node.id, `<p>${"t".repeat(500)}</p>`, 1)).rejects.toBeInstanceOf(StorageFullError);
    expect(await repo.listSnapshots(node.id)).toHaveLength(2);
    expect(await new DevStoreRepo(storage).listSnapshots(node.id)).toHaveLength(2);
  });

  it("writes once per change and not at all when the target is missing or the patch empty", async () => {
    const storage = new MemoryStorage();
    const repo = new DevStoreRepo(storage);
    const p = await repo.createProject("Roman");
    const e = await repo.createEntity(p.id, "character", "Jean", {});
    const ev = await repo.createEvent(p.id, "E");
    const note = await repo.createNote(p.id, null);
    expect(storage.writes).toBe(4);
    await repo.updateEntity(e.id, { name: "Jeanne", summary: "x" });
    expect(storage.writes).toBe(5);
    const missing = "absent";
    await Promise.all([
      repo.renameProject(missing, "x"),
      repo.renameNode(missing, "x"),
      repo.updateNodeContent(missing, "x", 1),
      repo.deleteNode(missing),
      repo.deleteEntity(missing),
      repo.deleteEvent(missing),
      repo.deleteNote(missing),
      repo.deleteRelation(missing),
      repo.setEntityTags(missing, ["x"]),
      repo.setMentions(missing, ["x"]),
      repo.setEventNodes(missing, ["x"]),
      repo.setFindingDismissed(missing, true),
      repo.updateEntity(e.id, {}),
      repo.updateEvent(ev.id, {}),
      repo.updateNote(note.id, {}),
      repo.moveNodes([]),
      repo.reorderEvents([]),
    ]);
    expect(storage.writes).toBe(5);
  });

  it("works without any storage, in memory", async () => {
    const repo = new DevStoreRepo(null);
    const p = await repo.createProject("Roman");
    expect(await repo.listProjects()).toEqual([p]);
  });

  it("answers copies, never its own records", async () => {
    const storage = new MemoryStorage();
    const repo = new DevStoreRepo(storage);
    const p = await repo.createProject("Roman");
    p.title = "changé";
    const [listed] = await repo.listProjects();
    listed.title = "changé aussi";
    const note = await repo.createNote(p.id, null, { from: 1, to: 2, text: "a" });
    note.anchorText = "b";
    await repo.replaceChunks(p.id, (await repo.createNode(p.id, null, "chapter", "C")).id, "h", [
      { position: 0, text: "t", vector: "v" },
    ]);
    (await repo.listChunks(p.id))[0].text = "changé";
    (await repo.listIndexed(p.id))["x"] = "y";
    expect((await repo.listProjects())[0].title).toBe("Roman");
    expect((await repo.listNotes(p.id))[0].anchorText).toBe("a");
    expect((await repo.listChunks(p.id))[0].text).toBe("t");
    expect(Object.keys(await repo.listIndexed(p.id))).toHaveLength(1);
  });
});
