import { describe, expect, it } from "vitest";
import { wholeTarget } from "../text";
import type { DropPlace } from "../tree";
import { DEV_STORE_KEY, DevStoreRepo } from "../devStoreRepo";
import { MemoryStorage } from "../testing/repoKit";
import { createBibleStore } from "./bibleStore";
import { ImportInterrupted, OTHER_WINDOW_TEXT, createManuscriptStore } from "./manuscriptStore";
import { freshStores, settle, type RepoMethod } from "./testing/testRepo";

/** A manuscript with the given top-level layout; answers the stores and node ids by title. */
async function manuscript(build: (add: (kind: "part" | "chapter" | "scene", parent: string | null) => Promise<string>) => Promise<void>) {
  const s = freshStores();
  await s.ms().createProject("Roman", { empty: true });
  await build(async (kind, parent) => (await s.ms().addNode(kind, parent))!);
  const id = (title: string) => s.ms().nodes.find((n) => n.title === title)!.id;
  const title = (nodeId: string | null) => s.ms().nodes.find((n) => n.id === nodeId)?.title ?? null;
  return { ...s, id, title };
}

describe("creating and opening manuscripts", () => {
  it("a new manuscript starts with Chapitre 1 open, or with nothing when asked empty", async () => {
    const s = freshStores();
    await s.ms().createProject("Premier");
    expect(s.ms().nodes.map((n) => [n.kind, n.title, n.parentId])).toEqual([["chapter", "Chapitre 1", null]]);
    expect(s.ms().nodeId).toBe(s.ms().nodes[0].id);

    await s.ms().createProject("Second", { empty: true });
    expect(s.ms().projects.map((p) => p.title)).toEqual(["Second", "Premier"]);
    expect(s.ms().nodes).toEqual([]);
    expect(s.ms().nodeId).toBeNull();
  });

  it("init lists the manuscripts and opens the one changed last", async () => {
    const s = freshStores();
    await s.base.createProject("Ancien");
    await new Promise((r) => setTimeout(r, 5));
    const recent = await s.base.createProject("Récent");
    await s.ms().init();
    expect(s.ms().ready).toBe(true);
    expect(s.ms().projectId).toBe(recent.id);
  });

  it("init that cannot list the manuscripts keeps why, stays not ready and writes nothing", async () => {
    const s = freshStores();
    const failure = 'cannot open the database file "/x/ardel.db": error returned from database: (code: 26) file is not a database';
    s.override("listProjects", async () => {
      throw failure;
    });
    await expect(s.ms().init()).rejects.toBe(failure);
    expect(s.ms().ready).toBe(false);
    expect(s.ms().loadError).toBe(failure);
    expect(s.calls.map((c) => c.method)).toEqual(["listProjects"]);
  });

  it("a manuscript whose chapters cannot be read is not opened as an empty one: why is kept and nothing is written", async () => {
    const s = freshStores();
    const project = await s.base.createProject("Abîmé");
    await s.base.createNode(project.id, null, "chapter", "Chapitre 1");
    const failure = "error returned from database: (code: 11) database disk image is malformed";
    s.override("listNodes", async () => {
      throw failure;
    });
    await expect(s.ms().init()).rejects.toBe(failure);
    expect(s.ms().loadError).toBe(failure);
    expect([s.ms().projectId, s.ms().nodeId, s.ms().nodes]).toEqual([null, null, []]);
    expect(s.calls.map((c) => c.method)).toEqual(["listProjects", "listNodes"]);
  });

  it("opens the first node that is not a part, whatever its level", async () => {
    const s = await manuscript(async (add) => {
      const part = await add("part", null);
      await add("chapter", part);
      await add("chapter", null);
    });
    const projectId = s.ms().projectId!;
    await s.ms().createProject("Autre", { empty: true });
    await s.ms().openProject(projectId);
    expect(s.title(s.ms().nodeId)).toBe("Chapitre 1");
  });

  it("answers of an opening that a later one overtook are dropped", async () => {
    const s = freshStores();
    const a = await s.base.createProject("A");
    await s.base.createNode(a.id, null, "chapter", "chapitre de A");
    await s.base.createEntity(a.id, "character", "Anne", {});
    const b = await s.base.createProject("B");
    await s.base.createNode(b.id, null, "chapter", "chapitre de B");
    await s.base.createEntity(b.id, "character", "Bruno", {});

    const held = s.hold("listNodes");
    const first = s.ms().openProject(a.id);
    await settle();
    s.restore("listNodes");
    await s.ms().openProject(b.id);
    held.release();
    await first;
    await settle();
    expect(s.ms().projectId).toBe(b.id);
    expect(s.ms().nodes.map((n) => n.title)).toEqual(["chapitre de B"]);
    expect(s.ms().nodes.find((n) => n.id === s.ms().nodeId)?.title).toBe("chapitre de B");
    expect(s.bs().entities.map((e) => e.name)).toEqual(["Bruno"]);
  });
});

describe("adding nodes", () => {
  it("numbers a new node after every node of its kind in the manuscript", async () => {
    const s = await manuscript(async (add) => {
      const c1 = await add("chapter", null);
      const c2 = await add("chapter", null);
      await add("scene", c1);
      await add("scene", c2);
    });
    const sceneId = await s.ms().addNode("scene", s.id("Chapitre 1"));
    expect(s.title(sceneId!)).toBe("Scène 3");
    expect(s.ms().nodeId).toBe(sceneId);
    // Titles may repeat after a deletion: they only count what exists.
    await s.ms().deleteNode(s.id("Chapitre 1"));
    expect(s.title((await s.ms().addNode("chapter", null))!)).toBe("Chapitre 2");
  });

  it("a new part is not opened", async () => {
    const s = await manuscript(async (add) => void (await add("chapter", null)));
    const open = s.ms().nodeId;
    const partId = await s.ms().addNode("part", null);
    expect(s.title(partId!)).toBe("Partie 1");
    expect(s.ms().nodeId).toBe(open);
  });

  it("does nothing without an open manuscript", async () => {
    const s = freshStores();
    expect(await s.ms().addNode("chapter", null)).toBeUndefined();
    expect(s.callsOf("createNode")).toEqual([]);
  });

  it("an autosave that lands while a node is being created is kept", async () => {
    const s = await manuscript(async (add) => void (await add("chapter", null)));
    const open = s.ms().nodeId!;
    const held = s.hold("createNode");
    const adding = s.ms().addNode("chapter", null);
    await settle();
    await s.ms().saveContent(open, "<p>Il pleuvait.</p>", 2);
    held.release();
    await adding;
    expect(s.ms().nodes.find((n) => n.id === open)!.content).toBe("<p>Il pleuvait.</p>");
    expect(s.ms().nodes).toHaveLength(2);
  });
});

describe("versions", () => {
  it("one version per departure from a changed node, none from an unchanged one", async () => {
    const s = await manuscript(async (add) => {
      await add("chapter", null);
      await add("chapter", null);
    });
    const [c1, c2] = [s.id("Chapitre 1"), s.id("Chapitre 2")];
    await s.ms().openNode(c1);
    await s.ms().openNode(c2);
    expect(s.callsOf("createSnapshot")).toEqual([]);

    await s.ms().saveContent(c2, "<p>Texte</p>", 1);
    // Two quick clicks elsewhere still make one departure.
    await Promise.all([s.ms().openNode(c1), s.ms().openNode(c1)]);
    expect(s.callsOf("createSnapshot")).toEqual([[c2, "<p>Texte</p>", 1]]);
    await s.ms().openNode(c2);
    await s.ms().openNode(c1);
    expect(s.callsOf("createSnapshot")).toHaveLength(1);
  });

  it("text still waiting for its save is handed on before the departure is judged", async () => {
    const s = await manuscript(async (add) => {
      await add("chapter", null);
      await add("chapter", null);
    });
    const c2 = s.id("Chapitre 2");
    const unregister = s.ms().registerPendingSave(() => s.ms().saveContent(c2, "<p>Tapé</p>", 1));
    await s.ms().openNode(s.id("Chapitre 1"));
    unregister();
    expect(s.callsOf("createSnapshot")).toEqual([[c2, "<p>Tapé</p>", 1]]);
  });

  it("restoring stores the current text as a version, then the restored text", async () => {
    const s = await manuscript(async (add) => void (await add("chapter", null)));
    const c1 = s.id("Chapitre 1");
    await s.ms().saveContent(c1, "<p>Ancien</p>", 1);
    await s.base.createSnapshot(c1, "<p>Ancien</p>", 1);
    await s.ms().saveContent(c1, "<p>Nouveau texte</p>", 2);
    await s.ms().loadSnapshots();
    const token = s.ms().reloadToken;
    s.calls.length = 0;

    await s.ms().restoreSnapshot(s.ms().snapshots[0].id);
    expect(s.callsOf("createSnapshot")).toEqual([[c1, "<p>Nouveau texte</p>", 2]]);
    expect(s.callsOf("updateNodeContent")).toEqual([[c1, "<p>Ancien</p>", 1]]);
    expect(s.ms().openedContent).toBe("<p>Ancien</p>");
    expect(s.ms().reloadToken).toBe(token + 1);
    expect(s.ms().snapshots.map((v) => v.content).sort()).toEqual(["<p>Ancien</p>", "<p>Nouveau texte</p>"]);
    // Leaving the restored text unchanged takes no further version.
    await s.ms().createProject("Autre", { empty: true });
    expect(s.callsOf("createSnapshot")).toHaveLength(1);
  });
});

describe("deleting nodes", () => {
  it("deleting another node keeps the open one, and leaving it unchanged takes no version", async () => {
    const s = await manuscript(async (add) => {
      await add("chapter", null);
      await add("chapter", null);
    });
    const c2 = s.id("Chapitre 2");
    await s.ms().deleteNode(s.id("Chapitre 1"));
    expect(s.ms().nodeId).toBe(c2);
    await s.ms().addNode("chapter", null);
    expect(s.callsOf("createSnapshot")).toEqual([]);
  });

  it("deleting the open node opens the first remaining non-part, or none", async () => {
    const s = await manuscript(async (add) => {
      const part = await add("part", null);
      const chapter = await add("chapter", part);
      await add("scene", chapter);
      await add("chapter", null);
    });
    await s.ms().openNode(s.id("Scène 1"));
    await s.ms().deleteNode(s.id("Partie 1"));
    expect(s.ms().nodes.map((n) => n.title)).toEqual(["Chapitre 2"]);
    expect(s.title(s.ms().nodeId)).toBe("Chapitre 2");
    await s.ms().deleteNode(s.id("Chapitre 2"));
    expect(s.ms().nodeId).toBeNull();
    expect(s.ms().openedContent).toBe("");
  });

  it("the bible forgets the mentions, event links and idea ties of the removed nodes", async () => {
    const s = await manuscript(async (add) => {
      const c1 = await add("chapter", null);
      await add("scene", c1);
      await add("chapter", null);
    });
    const projectId = s.ms().projectId!;
    const [c1, scene, c2] = [s.id("Chapitre 1"), s.id("Scène 1"), s.id("Chapitre 2")];
    await s.bs().addEntity(projectId, "character");
    await s.bs().patchEntity(s.bs().entities[0].id, { name: "Jean" });
    await s.ms().saveContent(scene, "<p>Jean entre.</p>", 2);
    await s.ms().saveContent(c2, "<p>Jean sort.</p>", 2);
    await s.bs().addEvent(projectId);
    const eventId = s.bs().events[0].id;
    await s.bs().toggleEventNode(eventId, scene);
    await s.bs().toggleEventNode(eventId, c2);
    const noteId = (await s.bs().addNote(projectId, scene))!;

    await s.ms().deleteNode(c1);
    expect(s.bs().mentions).toEqual([{ nodeId: c2, entityId: s.bs().entities[0].id }]);
    expect(s.bs().eventLinks).toEqual([{ eventId, nodeId: c2 }]);
    expect(s.bs().notes.find((n) => n.id === noteId)!.nodeId).toBeNull();

    // A later toggle sends only nodes that still exist.
    s.calls.length = 0;
    await s.bs().toggleEventNode(eventId, s.id("Chapitre 2"));
    expect(s.callsOf("setEventNodes")).toEqual([[eventId, []]]);
  });
});

describe("drag and drop", () => {
  async function layout() {
    return manuscript(async (add) => {
      const part = await add("part", null); // Partie 1
      const pc = await add("chapter", part); // Chapitre 1, in the part
      await add("scene", pc); // Scène 1
      await add("chapter", null); // Chapitre 2
      const c3 = await add("chapter", null); // Chapitre 3
      await add("scene", c3); // Scène 2
    });
  }

  it.each<[string, string, DropPlace, boolean]>([
    ["Chapitre 2", "Chapitre 3", "inside", false],
    ["Scène 2", "Chapitre 2", "before", false],
    ["Partie 1", "Chapitre 1", "inside", false],
    ["Partie 1", "Chapitre 2", "inside", false],
    ["Chapitre 2", "Scène 1", "inside", false],
    ["Chapitre 2", "Chapitre 2", "before", false],
    ["Chapitre 2", "Partie 1", "inside", true],
    ["Chapitre 2", "Chapitre 1", "before", true],
    ["Scène 2", "Chapitre 2", "inside", true],
    ["Scène 2", "Scène 1", "after", true],
    ["Chapitre 1", "Chapitre 2", "after", true],
  ])("%s %s %s: %s", async (dragged, target, place, allowed) => {
    const s = await layout();
    expect(s.ms().canDrop(s.id(dragged), s.id(target), place)).toBe(allowed);
    const before = s.ms().nodes;
    await s.ms().moveNode(s.id(dragged), s.id(target), place);
    if (!allowed) {
      expect(s.ms().nodes).toBe(before);
      expect(s.callsOf("moveNodes")).toEqual([]);
    } else {
      expect(s.callsOf("moveNodes")).toHaveLength(1);
    }
  });

  it("inside a part puts the chapter last, numbered from 0; before a chapter renumbers its siblings", async () => {
    const s = await layout();
    await s.ms().moveNode(s.id("Chapitre 3"), s.id("Partie 1"), "inside");
    const children = (parent: string | null) =>
      s
        .ms()
        .nodes.filter((n) => n.parentId === parent)
        .sort((a, b) => a.position - b.position)
        .map((n) => [n.title, n.position]);
    expect(children(s.id("Partie 1"))).toEqual([
      ["Chapitre 1", 0],
      ["Chapitre 3", 1],
    ]);

    await s.ms().moveNode(s.id("Chapitre 2"), s.id("Chapitre 1"), "before");
    expect(children(s.id("Partie 1"))).toEqual([
      ["Chapitre 2", 0],
      ["Chapitre 1", 1],
      ["Chapitre 3", 2],
    ]);
    expect(children(null)).toEqual([["Partie 1", 0]]);
    // What the store shows is what a reload reads back.
    const stored = await s.base.listNodes(s.ms().projectId!);
    expect(stored.map((n) => [n.id, n.parentId, n.position]).sort()).toEqual(
      s
        .ms()
        .nodes.map((n) => [n.id, n.parentId, n.position])
        .sort(),
    );
  });
});

describe("saving", () => {
  it("records the day's total and reloads the progress", async () => {
    const s = await manuscript(async (add) => {
      await add("chapter", null);
      await add("chapter", null);
    });
    await s.ms().saveContent(s.id("Chapitre 1"), "<p>un deux trois</p>", 3);
    await s.ms().saveContent(s.id("Chapitre 2"), "<p>quatre</p>", 1);
    expect(s.ms().progress.map((p) => p.words)).toEqual([4]);
  });

  it("a late save of a node from the manuscript left behind leaves this bible alone", async () => {
    const s = await manuscript(async (add) => void (await add("chapter", null)));
    const left = s.id("Chapitre 1");
    await s.ms().createProject("Autre");
    await s.bs().addEntity(s.ms().projectId!, "character");
    await s.bs().patchEntity(s.bs().entities[0].id, { name: "Jean" });
    s.calls.length = 0;

    await s.ms().saveContent(left, "<p>Jean revient.</p>", 2);
    expect(s.callsOf("updateNodeContent")).toHaveLength(1);
    expect(s.callsOf("setMentions")).toEqual([]);
    expect(s.bs().mentions).toEqual([]);
  });

  it("a failed save is told with its cause until that node's text is stored, never silently", async () => {
    const s = await manuscript(async (add) => {
      await add("chapter", null);
      await add("chapter", null);
    });
    const [one, two] = [s.id("Chapitre 1"), s.id("Chapitre 2")];
    const causes: unknown[] = ["error returned from database: (code: 13) database or disk is full", new Error("disque plein")];
    for (const cause of causes) {
      s.override("updateNodeContent", async () => {
        throw cause;
      });
      await expect(s.ms().saveContent(one, "<p>gardé</p>", 1)).rejects.toBe(cause);
    }
    expect(s.ms().saveNotice).toEqual({ nodeId: one, kind: "failed", text: "enregistrement impossible : disque plein" });
    // The text is not taken for stored.
    expect(s.ms().nodes.find((n) => n.id === one)!.content).toBe("");

    s.restore("updateNodeContent");
    await s.ms().saveContent(two, "<p>autre</p>", 1);
    expect(s.ms().saveNotice?.nodeId).toBe(one); // another chapter's save says nothing of this one
    await s.ms().saveContent(one, "<p>gardé</p>", 1);
    expect(s.ms().saveNotice).toBeNull();
    expect((await s.base.listNodes(s.ms().projectId!)).find((n) => n.id === one)!.content).toBe("<p>gardé</p>");
  });

  it("a save over another window's text says so, shows that text among the versions, and keeps saying it until another node opens", async () => {
    const s = await manuscript(async (add) => {
      await add("chapter", null);
      await add("chapter", null);
    });
    const [one, two] = [s.id("Chapitre 1"), s.id("Chapitre 2")];
    await s.ms().openNode(one);
    // Another tab on the same storage writes the open chapter.
    const other = new DevStoreRepo(localStorage);
    await new Promise((r) => setTimeout(r, 2));
    await other.updateNodeContent(one, "<p>texte de l'autre fenêtre</p>", 4);
    await new Promise((r) => setTimeout(r, 2));

    await s.ms().saveContent(one, "<p>le mien</p>", 2);
    expect(s.ms().saveNotice).toEqual({ nodeId: one, kind: "otherWindow", text: OTHER_WINDOW_TEXT });
    expect(s.ms().snapshots.map((v) => v.content)).toEqual(["<p>texte de l'autre fenêtre</p>"]);
    await s.ms().saveContent(one, "<p>le mien, suite</p>", 3);
    expect(s.ms().saveNotice?.kind).toBe("otherWindow");
    await s.ms().openNode(two);
    expect(s.ms().saveNotice).toBeNull();
  });

  it("a deleted node's failed save is no longer told", async () => {
    const s = await manuscript(async (add) => void (await add("chapter", null)));
    const id = s.id("Chapitre 1");
    s.override("updateNodeContent", async () => {
      throw "base verrouillée";
    });
    await expect(s.ms().saveContent(id, "<p>x</p>", 1)).rejects.toBe("base verrouillée");
    await s.ms().deleteNode(id);
    expect(s.ms().saveNotice).toBeNull();
  });
});

describe("manuscript settings", () => {
  it("a blank author is stored as null, a name trimmed", async () => {
    const s = await manuscript(async () => {});
    await s.ms().setProjectAuthor("   ");
    expect(s.callsOf("setProjectAuthor").at(-1)).toEqual([s.ms().projectId, null]);
    await s.ms().setProjectAuthor("  Marguerite Y. ");
    expect(s.ms().projects[0].author).toBe("Marguerite Y.");
    expect((await s.base.listProjects())[0].author).toBe("Marguerite Y.");
  });

  it.each([
    [1500.5, 1501],
    [-3, 0],
    [2000, 2000],
    [null, null],
    [Number.NaN, null],
  ])("a target typed as %s is stored as %s", async (typed, stored) => {
    expect(wholeTarget(typed)).toBe(stored);
    const s = await manuscript(async (add) => void (await add("chapter", null)));
    await s.ms().setProjectTarget(typed);
    await s.ms().setDailyTarget(typed);
    await s.ms().setNodeTarget(s.ms().nodeId!, typed);
    const [project] = await s.base.listProjects();
    expect([project.targetWords, project.dailyTarget]).toEqual([stored, stored]);
    expect((await s.base.listNodes(project.id))[0].targetWords).toBe(stored);
    expect(s.ms().projects[0].targetWords).toBe(stored);
  });

  it("renaming a manuscript trims the title and ignores a blank one", async () => {
    const s = await manuscript(async () => {});
    await s.ms().renameProject("   ");
    expect(s.callsOf("renameProject")).toEqual([]);
    await s.ms().renameProject("  Les Vagues ");
    expect(s.ms().projects[0].title).toBe("Les Vagues");
  });
});

describe("importing chapters", () => {
  it("cuts titles to 120 characters on code points and counts the words of the HTML", async () => {
    const s = await manuscript(async () => {});
    const long = "é".repeat(119) + "😀" + "x".repeat(180);
    await s.ms().importChapters(s.ms().projectId!, [
      { title: long, html: "<p>Un&nbsp;deux <em>trois</em></p><p>quatre</p>" },
      { title: "Deux", html: "" },
    ]);
    const [first, second] = s.ms().nodes;
    expect(Array.from(first.title)).toHaveLength(120);
    expect(first.title.endsWith("😀")).toBe(true);
    expect([first.wordCount, second.wordCount]).toEqual([3, 0]);
    expect(s.ms().nodeId).toBe(first.id);
    expect((await s.base.listNodes(s.ms().projectId!)).map((n) => n.wordCount)).toEqual([3, 0]);
  });

  it("records where the entries already in the bible are named in the imported chapters", async () => {
    const s = await manuscript(async () => {});
    const projectId = s.ms().projectId!;
    await s.bs().addEntity(projectId, "character");
    const jeanne = s.bs().entities[0].id;
    await s.bs().patchEntity(jeanne, { name: "Jeanne" });
    await s.ms().importChapters(projectId, [
      { title: "Un", html: "<p>Jeanne partit.</p>" },
      { title: "Deux", html: "<p>Jeannette resta.</p>" },
      { title: "Trois", html: "<p>On attendait JEANNE.</p>" },
    ]);
    const naming = [s.id("Un"), s.id("Trois")].sort();
    expect(s.bs().mentions.map((m) => m.nodeId).sort()).toEqual(naming);
    expect((await s.base.listMentions(projectId)).map((m) => m.nodeId).sort()).toEqual(naming);
  });

  const quota = () => new DOMException("Setting the value of 'ardel:dev-store' exceeded the quota.", "QuotaExceededError");
  it.each<[string, RepoMethod, number, () => unknown, boolean, string, string[]]>([
    [
      "the store is full while the third text is written",
      "updateNodeContent",
      3,
      quota,
      true,
      "import interrompu : 2 chapitres sur 5 enregistrés, plus de place pour enregistrer la suite : QuotaExceededError: Setting the value of 'ardel:dev-store' exceeded the quota.",
      ["Un", "Deux"],
    ],
    [
      "the first chapter cannot be created",
      "createNode",
      1,
      () => "database is locked",
      true,
      "import interrompu : aucun des 5 chapitres enregistré, l'enregistrement de la suite a échoué : database is locked",
      [],
    ],
    [
      "the second text fails and its empty chapter cannot be taken back",
      "updateNodeContent",
      2,
      () => "database or disk is full",
      false,
      "import interrompu : 1 chapitre sur 5 enregistré, plus de place pour enregistrer la suite : database or disk is full",
      ["Un", "Deux"],
    ],
  ])("an import cut short when %s says so, keeps what was stored and shows it at once", async (_, method, failing, cause, undo, message, titles) => {
    const s = await manuscript(async () => {});
    const projectId = s.ms().projectId!;
    const chapters = ["Un", "Deux", "Trois", "Quatre", "Cinq"].map((title) => ({ title, html: `<p>Texte de ${title}.</p>` }));
    let calls = 0;
    s.override(method, async (real, ...args) => {
      if (++calls === failing) throw cause();
      return real(...args);
    });
    if (!undo) s.override("deleteNode", async () => Promise.reject("database or disk is full"));
    const failure = await s.ms().importChapters(projectId, chapters).catch((err: unknown) => err);
    expect(failure).toBeInstanceOf(ImportInterrupted);
    expect((failure as Error).message).toBe(message);
    const stored = await s.base.listNodes(projectId);
    expect(stored.map((n) => n.title)).toEqual(titles);
    // No chapter stands empty for a lost one, unless it could not be taken back.
    expect(stored.filter((n) => n.content === "").length).toBe(undo ? 0 : 1);
    expect(s.ms().nodes.map((n) => n.title)).toEqual(titles);
    expect(s.ms().nodeId).toBe(titles.length > 0 ? stored[0]!.id : null);
  });

  it("records where the bible's entries are named in the chapters stored before a failure", async () => {
    const s = await manuscript(async () => {});
    const projectId = s.ms().projectId!;
    await s.bs().addEntity(projectId, "character");
    const jeanne = s.bs().entities[0]!.id;
    await s.bs().patchEntity(jeanne, { name: "Jeanne" });
    let calls = 0;
    s.override("updateNodeContent", async (real, ...args) => {
      if (++calls === 3) throw "database or disk is full";
      return real(...args);
    });
    const chapters = ["Un", "Deux", "Trois"].map((title) => ({ title, html: `<p>Jeanne, chapitre ${title}.</p>` }));
    await expect(s.ms().importChapters(projectId, chapters)).rejects.toBeInstanceOf(ImportInterrupted);
    const naming = [s.id("Un"), s.id("Deux")].sort();
    expect(s.bs().mentions.map((m) => m.nodeId).sort()).toEqual(naming);
    expect((await s.base.listMentions(projectId)).map((m) => m.nodeId).sort()).toEqual(naming);
  });
});

describe("a full browser storage", () => {
  it("never keeps the writer on a chapter: the switch happens, the text is stored, and why versions are lost is told", async () => {
    const storage = new MemoryStorage();
    const repo = new DevStoreRepo(storage);
    const ms = createManuscriptStore(repo, createBibleStore(repo));
    await ms.getState().createProject("Roman", { empty: true });
    const long = (await ms.getState().addNode("chapter", null))!;
    const other = (await ms.getState().addNode("chapter", null))!;
    const text = (letter: string, length = 5000) => `<p>${letter.repeat(length)}</p>`;
    // Room for the chapter's text and about five of its versions.
    storage.quota = storage.used() + 6 * 5300;

    for (const letter of "abcdefghij") {
      await ms.getState().openNode(long);
      await ms.getState().saveContent(long, text(letter), 1);
      await ms.getState().openNode(other);
      expect(ms.getState().nodeId).toBe(other);
      const stored = await new DevStoreRepo(storage).listNodes(ms.getState().projectId!);
      expect(stored.find((n) => n.id === long)!.content).toBe(text(letter));
    }
    expect(ms.getState().storageNotice).toBe(
      "stockage du navigateur plein : la version de « Chapitre 1 » n'est pas gardée, son texte l'est",
    );
    // The chapter's versions in the order they were stored.
    const storedVersions = () =>
      (JSON.parse(storage.getItem(DEV_STORE_KEY)!) as { snapshots: Array<{ id: string; nodeId: string }> }).snapshots
        .filter((v) => v.nodeId === long)
        .map((v) => v.id);
    const kept = storedVersions();
    expect(kept.length).toBeGreaterThan(2);

    // A longer text takes the room of the chapter's oldest versions, and says so.
    await ms.getState().openNode(long);
    await ms.getState().saveContent(long, text("k", 5000 + 2 * 5100), 1);
    expect(ms.getState().storageNotice).toBe(
      "stockage du navigateur plein : 2 anciennes versions de « Chapitre 1 » retirées pour garder son texte",
    );
    expect(storedVersions()).toEqual(kept.slice(2));
  });

  it("a version that the database refuses does not keep the writer on the chapter either", async () => {
    const s = await manuscript(async (add) => {
      await add("chapter", null);
      await add("chapter", null);
    });
    const [c1, c2] = [s.id("Chapitre 1"), s.id("Chapitre 2")];
    await s.ms().openNode(c1);
    await s.ms().saveContent(c1, "<p>Texte</p>", 1);
    s.override("createSnapshot", async () => {
      throw "error returned from database: (code: 13) database or disk is full";
    });
    await s.ms().openNode(c2);
    expect(s.ms().nodeId).toBe(c2);
    expect(s.ms().storageNotice).toBe(
      "version de « Chapitre 1 » non gardée : error returned from database: (code: 13) database or disk is full",
    );
  });
});
