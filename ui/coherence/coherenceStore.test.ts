import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { NOT_INSTALLED, STILL_STARTING, useAssistantStore } from "../assistant/assistantStore";
import type { EngineStatus, ModelEntry, Request } from "../assistant/engineClient";
import type { Entity, Finding, Mention, Node } from "../data/records";
import { SqlRepo } from "../data/sqlRepo";
import { testRepo, type TestRepo } from "../data/stores/testing/testRepo";
import { startHost, type HostSession } from "../data/testing/repoKit";
import type { InvokeArgs } from "../shell/ipc";
import { useFakeShell, type FakeShell } from "../shell/testing/fakeShell";
import { changeHash } from "./chunking";
import { fakeVector } from "./testing/fakeVector";
import {
  createCoherenceStore,
  ECO_REFUSAL,
  EMBED_BATCH,
  runsOnEco,
  type CoherenceStore,
  type RunStep,
} from "./coherenceStore";
import { VECTOR_UNREADABLE } from "./vectors";

const shell = useFakeShell();

function model(id: string, profile: ModelEntry["profile"], installed = true): ModelEntry {
  return { id, label: id, repo: "r", file: `${id}.gguf`, profile, approxGb: 5, installed, recommended: profile === "standard", partialBytes: 0, sizeBytes: 5 };
}
const MODELS = [model("ministral-3b", "eco"), model("ministral-8b", "standard"), model("ministral-14b", "ample", false)];
const RUNNING: EngineStatus = { status: "running", modelId: "ministral-8b" };

const CONTRAIRE = "PASSAGE : « Marie avait les yeux bleus »\nSOURCE : RECIT\nVERDICT : CONTRAIRE";
const ACCORD = "PASSAGE : RIEN\nSOURCE : RECIT\nVERDICT : ACCORD";
const MARIE = "<p>Marie avait les yeux bleus, dit le narrateur.</p>";
const RAIN = "<p>La pluie tombait sur le port depuis trois jours et personne ne sortait plus.</p>";

interface Engine {
  fake: FakeShell;
  /** Texts of each embedding call, in order. */
  embeds: string[][];
  /** Requests of each verdict, in order. */
  verdicts: Request[];
  /** Runs inside a command's answer, before it is given (to stop a reading there, ...). */
  during: Map<string, (args: InvokeArgs | undefined) => void>;
}

/** The desktop shell's engine: embeddings from `fakeVector`, a verdict by the passage. */
function engine(): Engine {
  const fake = shell();
  const e: Engine = { fake, embeds: [], verdicts: [], during: new Map() };
  const hook = (cmd: string, args: InvokeArgs | undefined) => e.during.get(cmd)?.(args);
  fake
    .on("engine_embedder", () => ({ installed: true, partialBytes: 0, approxGb: 0.3 }))
    .on("engine_embed", (args) => {
      const texts = args?.texts as string[];
      e.embeds.push(texts);
      hook("engine_embed", args);
      return texts.map(fakeVector);
    })
    .on("engine_complete", (args) => {
      const request = args?.request as Request;
      e.verdicts.push(request);
      hook("engine_complete", args);
      return request.messages[0].content.includes("yeux bleus") ? CONTRAIRE : ACCORD;
    })
    .on("engine_release_embedder", () => null)
    .on("engine_start", (args) => {
      const status: EngineStatus = { status: "running", modelId: String(args?.modelId) };
      return status;
    });
  return e;
}

interface Book {
  projectId: string;
  nodes: Node[];
  entities: Entity[];
  mentions: Mention[];
}

/** A manuscript in the browser-mode repository; `chapters` are titles and HTML. */
async function book(t: TestRepo, chapters: Array<[string, string, Node["kind"]?]>, entries: Array<{ name: string; summary?: string; fields: Record<string, string>; in: string[] }>): Promise<Book> {
  const project = await t.base.createProject("La Lagune");
  for (const [title, html, kind] of chapters) {
    const node = await t.base.createNode(project.id, null, kind ?? "chapter", title);
    await t.base.updateNodeContent(node.id, html, 1);
  }
  const nodes = await t.base.listNodes(project.id);
  const byTitle = (title: string) => nodes.find((n) => n.title === title)!.id;
  const inNode = new Map<string, string[]>();
  for (const entry of entries) {
    const entity = await t.base.createEntity(project.id, "character", entry.name, entry.fields);
    if (entry.summary) await t.base.updateEntity(entity.id, { summary: entry.summary });
    for (const title of entry.in) inNode.set(byTitle(title), [...(inNode.get(byTitle(title)) ?? []), entity.id]);
  }
  for (const [nodeId, ids] of inNode) await t.base.setMentions(nodeId, ids);
  return {
    projectId: project.id,
    nodes,
    entities: await t.base.listEntities(project.id),
    mentions: await t.base.listMentions(project.id),
  };
}

/** The plain text of a one-paragraph chapter. */
const htmlText = (html: string) => html.replace(/<\/?p>/g, "");

const STANDARD_BOOK: Array<[string, string]> = [
  ["Chapitre 1", MARIE],
  ["Chapitre 2", RAIN],
  ["Chapitre 3", RAIN],
];
const MARIE_ENTRY = { name: "Marie", fields: { Yeux: "verts" }, in: ["Chapitre 1"] };

let t: TestRepo;
let store: CoherenceStore;
const state = () => store.getState();
const run = (b: Book) => state().run(b.projectId, b.nodes, b.entities, b.mentions);
const commands = (e: Engine) => e.fake.calls.map((c) => c.cmd);

/** The labels (with done and total) that `step` took, in order, null for the end. */
function recordSteps(): Array<RunStep | null> {
  const steps: Array<RunStep | null> = [];
  store.subscribe((s, prev) => {
    if (s.step !== prev.step) steps.push(s.step);
  });
  return steps;
}

/** The embedder was let go once per reading, last. */
function expectReleasedLast(e: Engine, readings = 1): void {
  expect(commands(e).at(-1)).toBe("engine_release_embedder");
  expect(commands(e).filter((c) => c === "engine_release_embedder")).toHaveLength(readings);
}

beforeEach(() => {
  t = testRepo();
  store = createCoherenceStore(t.repo);
  useAssistantStore.setState({ ...useAssistantStore.getInitialState(), runtime: true, ready: true, models: MODELS, status: RUNNING }, true);
});

describe("a reading", () => {
  it("goes through its steps in order and stores what it found", async () => {
    const e = engine();
    const b = await book(t, STANDARD_BOOK, [MARIE_ENTRY, { name: "Yves", summary: "Le frère.", fields: {}, in: ["Chapitre 2"] }, { name: "Nul", fields: {}, in: ["Chapitre 3"] }]);
    const steps = recordSteps();
    await run(b);

    expect(steps).toEqual([
      { label: "préparation", done: 0, total: 1 },
      { label: "lecture du manuscrit", done: 0, total: 3 },
      { label: "lecture du manuscrit", done: 1, total: 3 },
      { label: "lecture du manuscrit", done: 2, total: 3 },
      { label: "relecture de Marie", done: 0, total: 2 },
      { label: "relecture de Yves", done: 1, total: 2 },
      { label: "recherche des redites", done: 0, total: 1 },
      null,
    ]);
    expect(state().error).toBeNull();
    expectReleasedLast(e);

    // Three chapters read one by one, then one call per entry with its facts.
    expect(e.embeds).toEqual([
      ["passage: Marie avait les yeux bleus, dit le narrateur."],
      ["passage: La pluie tombait sur le port depuis trois jours et personne ne sortait plus."],
      ["passage: La pluie tombait sur le port depuis trois jours et personne ne sortait plus."],
      ["query: Yeux : verts"],
      ["query: En résumé : Le frère."],
    ]);
    const marie = b.entities.find((x) => x.name === "Marie")!;
    const yves = b.entities.find((x) => x.name === "Yves")!;
    expect(e.verdicts.map((r) => [r.id, r.temperature, r.maxTokens, r.messages.length, r.messages[0].role])).toEqual([
      [`audit-${marie.id}-0`, 0.1, 200, 1, "user"],
      [`audit-${yves.id}-0`, 0.1, 200, 1, "user"],
    ]);

    const stored = await t.base.listFindings(b.projectId);
    expect(state().findings).toEqual(stored);
    expect(stored.map(({ kind, entityId, nodeId, claim, excerpt, detail, dismissed }) => ({ kind, entityId, nodeId, claim, excerpt, detail, dismissed }))).toEqual(
      expect.arrayContaining([
        {
          kind: "contradiction",
          entityId: marie.id,
          nodeId: b.nodes[0].id,
          claim: "Yeux : verts",
          excerpt: "Marie avait les yeux bleus, dit le narrateur.",
          detail: "Marie avait les yeux bleus",
          dismissed: false,
        },
        expect.objectContaining({ kind: "redite", excerpt: "La pluie tombait sur le port depuis trois jours et personne ne sortait plus." }),
      ]),
    );
    expect(stored).toHaveLength(2);
    // Each chapter's hash is its plain text's.
    expect(await t.base.listIndexed(b.projectId)).toEqual(Object.fromEntries(b.nodes.map((n) => [n.id, changeHash(n.content.replace(/<\/?p>/g, ""))])));
  });

  it("compares each fact with its two closest passages, under one request id", async () => {
    const e = engine();
    const paragraphs = ["Marie marchait.", "Marie avait les yeux bleus."].map((p) => `<p>${p} ${"mot ".repeat(150)}</p>`).join("");
    const b = await book(t, [["Chapitre 1", paragraphs]], [{ name: "Marie", summary: "Une marcheuse.", fields: { Yeux: "verts" }, in: ["Chapitre 1"] }]);
    await run(b);
    const id = b.entities[0].id;
    expect(e.embeds.at(-1)).toEqual(["query: En résumé : Une marcheuse.", "query: Yeux : verts"]);
    expect(e.verdicts.map((r) => r.id)).toEqual([`audit-${id}-0`, `audit-${id}-0`, `audit-${id}-1`, `audit-${id}-1`]);
    // Two facts found the same passage saying otherwise.
    expect(state().findings.map((f) => f.claim).sort()).toEqual(["En résumé : Une marcheuse.", "Yeux : verts"]);
  });

  it("embeds a chapter of 70 passages in calls of 32, 32 and 6", async () => {
    const e = engine();
    const html = Array.from({ length: 70 }, (_, i) => `<p>${`passage${i} `.repeat(150)}</p>`).join("");
    const b = await book(t, [["Long", html]], []);
    await run(b);
    expect(EMBED_BATCH).toBe(32);
    expect(e.embeds.map((texts) => texts.length)).toEqual([32, 32, 6]);
    expect((await t.base.listChunks(b.projectId)).map((c) => c.position)).toEqual(Array.from({ length: 70 }, (_, i) => i));
  });

  it("reads again only what changed; with nothing to read and nothing to check, embeds nothing", async () => {
    const e = engine();
    const b = await book(t, STANDARD_BOOK, [MARIE_ENTRY]);
    await run(b);
    e.embeds.length = 0;
    e.verdicts.length = 0;

    const steps = recordSteps();
    await run(b);
    expect(steps.map((s) => s?.label ?? null)).toEqual(["préparation", "relecture de Marie", "recherche des redites", null]);
    expect(e.embeds).toEqual([["query: Yeux : verts"]]);
    expect(e.verdicts).toHaveLength(1);

    // One chapter changed: only it is read.
    const changed = b.nodes.map((n, i) => (i === 1 ? { ...n, content: "<p>Le vent se leva.</p>" } : n));
    await t.base.updateNodeContent(b.nodes[1].id, changed[1].content, 4);
    e.embeds.length = 0;
    await state().run(b.projectId, changed, [], []);
    expect(e.embeds).toEqual([["passage: Le vent se leva."]]);
    expectReleasedLast(e, 3);
  });

  it("keeps an emptied chapter's passages and never reads a part", async () => {
    const e = engine();
    const b = await book(t, [["Partie", "<p>Texte de partie.</p>", "part"], ...STANDARD_BOOK], []);
    await run(b);
    expect(e.embeds.flat()).not.toContain("passage: Texte de partie.");
    expect(state().findings.filter((f) => f.kind === "redite")).toHaveLength(1);

    // Chapter 3 is emptied: not read again, its passage still makes the near repeat.
    e.embeds.length = 0;
    const emptied = b.nodes.map((n) => (n.title === "Chapitre 3" ? { ...n, content: "<p> </p>" } : n));
    await state().run(b.projectId, emptied, [], []);
    expect(e.embeds).toEqual([]);
    expect(state().findings.filter((f) => f.kind === "redite")).toHaveLength(1);
  });

  it("names an entry whose chapters have no passage, and asks nothing about it", async () => {
    const e = engine();
    const b = await book(t, [["Vide", "<h1>Titre seul</h1>"], ["Chapitre 1", MARIE]], [{ name: "Alice", fields: { Âge: "40" }, in: ["Vide"] }, MARIE_ENTRY]);
    const steps = recordSteps();
    await run(b);
    expect(steps.map((s) => s && `${s.label} ${s.done}/${s.total}`)).toContain("relecture de Alice 0/2");
    expect(e.embeds.flat()).not.toContain("query: Âge : 40");
    expect(e.verdicts.map((r) => r.id)).toEqual([`audit-${b.entities.find((x) => x.name === "Marie")!.id}-0`]);
  });
});

describe("stopping a reading", () => {
  it("while the third of five chapters is embedded keeps the three and reads the two next time", async () => {
    const e = engine();
    const chapters: Array<[string, string]> = Array.from({ length: 5 }, (_, i) => [`Chapitre ${i + 1}`, `<p>Texte du chapitre ${i + 1}.</p>`]);
    const b = await book(t, chapters, []);
    await t.base.addFindings(b.projectId, [{ kind: "redite", entityId: null, nodeId: null, claim: null, excerpt: "ancien", detail: "ancien" }]);
    const before = await t.base.listFindings(b.projectId);
    await state().refresh(b.projectId);
    e.during.set("engine_embed", (args) => {
      if ((args?.texts as string[])[0].includes("chapitre 3")) state().cancel();
    });
    await run(b);

    expect(state().step).toBeNull();
    expect(state().error).toBeNull();
    expect(e.embeds.map((x) => x[0])).toEqual([1, 2, 3].map((i) => `passage: Texte du chapitre ${i}.`));
    expect(Object.keys(await t.base.listIndexed(b.projectId)).sort()).toEqual(b.nodes.slice(0, 3).map((n) => n.id).sort());
    expect(await t.base.listFindings(b.projectId)).toEqual(before);
    expect(state().findings).toEqual(before);
    expectReleasedLast(e);

    e.during.clear();
    e.embeds.length = 0;
    await run(b);
    expect(e.embeds.map((x) => x[0])).toEqual([4, 5].map((i) => `passage: Texte du chapitre ${i}.`));
  });

  // Where the stop is asked for, and the last step the reading showed before it ended.
  it.each([
    { at: "the first verdict", cmd: "engine_complete", nth: 1, lastStep: "relecture de Marie", verdicts: 1 },
    { at: "the facts' embedding (before the first fact)", cmd: "engine_embed", nth: 4, lastStep: "relecture de Marie", verdicts: 0 },
    { at: "the last verdict (before the near repeats)", cmd: "engine_complete", nth: 2, lastStep: "relecture de Yves", verdicts: 2 },
  ])("at $at leaves the stored findings untouched", async ({ cmd, nth, lastStep, verdicts }) => {
    const e = engine();
    const b = await book(t, STANDARD_BOOK, [MARIE_ENTRY, { name: "Yves", fields: { Âge: "40" }, in: ["Chapitre 2"] }]);
    await t.base.addFindings(b.projectId, [{ kind: "redite", entityId: null, nodeId: null, claim: null, excerpt: "ancien", detail: "ancien" }]);
    const before = await t.base.listFindings(b.projectId);
    await state().refresh(b.projectId);
    let calls = 0;
    e.during.set(cmd, () => {
      if (++calls === nth) state().cancel();
    });
    const steps = recordSteps();
    await run(b);

    expect(steps.at(-2)?.label).toBe(lastStep);
    expect(steps.at(-1)).toBeNull();
    expect(state().error).toBeNull();
    expect(e.verdicts).toHaveLength(verdicts);
    expect(await t.base.listFindings(b.projectId)).toEqual(before);
    expect(state().findings).toEqual(before);
    // The chapters read before the stop keep their passages.
    expect(Object.keys(await t.base.listIndexed(b.projectId))).toHaveLength(3);
    expectReleasedLast(e);
  });

  it("a stopped or failed reading leaves no time; one that goes to its end keeps its own, by manuscript", async () => {
    const e = engine();
    const b = await book(t, STANDARD_BOOK, []);
    await state().refresh(b.projectId);
    e.during.set("engine_embed", () => state().cancel());
    await run(b);
    expect(state().readAt).toBeNull();
    e.during.clear();
    e.fake.on("engine_release_embedder", () => null);
    const before = Date.now();
    await run(b);
    const readAt = state().readAt!;
    expect(Date.parse(readAt)).toBeGreaterThanOrEqual(before);
    expect(Date.parse(readAt)).toBeLessThanOrEqual(Date.now());

    const other = await t.base.createProject("Autre");
    await state().refresh(other.id);
    expect(state().readAt).toBeNull();
    await state().refresh(b.projectId);
    expect(state().readAt).toBe(readAt);

    // A reading that fails keeps the time of the last one that finished.
    t.override("clearFindings", () => Promise.reject("database is locked"));
    await run(b);
    expect(state().error).toBe("database is locked");
    expect(state().readAt).toBe(readAt);
  });

  it("is forgotten when the next reading starts", async () => {
    const e = engine();
    const b = await book(t, STANDARD_BOOK, [MARIE_ENTRY]);
    state().cancel();
    await run(b);
    expect(e.embeds).toHaveLength(4);
    expect(state().findings).toHaveLength(2);
  });
});

describe("a reading that cannot go on", () => {
  const failures: Array<{
    name: string;
    arrange: (e: Engine, t: TestRepo) => void;
    error: string | RegExp;
    /** Whether chapters were read before the failure. */
    read: boolean;
  }> = [
    {
      name: "the small chat model runs",
      arrange: () => useAssistantStore.setState({ status: { status: "running", modelId: "ministral-3b" } }),
      error: ECO_REFUSAL,
      read: false,
    },
    {
      name: "no chat model is installed",
      arrange: () => useAssistantStore.setState({ status: { status: "off" }, models: MODELS.map((m) => ({ ...m, installed: false })) }),
      error: NOT_INSTALLED,
      read: false,
    },
    {
      name: "the chat model is still starting",
      arrange: () => useAssistantStore.setState({ status: { status: "starting", modelId: "ministral-8b" } }),
      error: STILL_STARTING,
      read: false,
    },
    {
      name: "the chat model fails to start",
      arrange: (e) => {
        useAssistantStore.setState({ status: { status: "off" } });
        e.fake.on("engine_start", () => {
          throw "le moteur n'a pas démarré : plus de mémoire";
        });
      },
      error: "le moteur n'a pas démarré : plus de mémoire",
      read: false,
    },
    {
      name: "the embedding model is missing",
      arrange: (e) =>
        e.fake.on("engine_embed", () => {
          throw "le lecteur de cohérence n'est pas installé";
        }),
      error: "le lecteur de cohérence n'est pas installé",
      read: true,
    },
    {
      name: "a verdict fails",
      arrange: (e) =>
        e.fake.on("engine_complete", () => {
          throw "le moteur ne répond pas : error sending request for url (http://127.0.0.1:1/v1/chat/completions)";
        }),
      error: "le moteur ne répond pas : error sending request for url (http://127.0.0.1:1/v1/chat/completions)",
      read: true,
    },
    {
      name: "a stored vector is unreadable",
      arrange: (_e, t) => t.override("listChunks", async (real, ...args) => [...((await real(...args)) as object[]), { id: "x", nodeId: "y", position: 0, text: "t", vector: btoa("abc") }]),
      error: `${VECTOR_UNREADABLE} : 3 octets, pas un multiple de 4`,
      read: true,
    },
    {
      name: "the database refuses",
      arrange: (_e, t) => t.override("clearFindings", () => Promise.reject("database is locked")),
      error: "database is locked",
      read: true,
    },
  ];
  it.each(failures)("when $name ends with its text and lets the embedder go", async ({ arrange, error, read }) => {
    const e = engine();
    const b = await book(t, STANDARD_BOOK, [MARIE_ENTRY]);
    await t.base.addFindings(b.projectId, [{ kind: "redite", entityId: null, nodeId: null, claim: null, excerpt: "ancien", detail: "ancien" }]);
    const before = await t.base.listFindings(b.projectId);
    await state().refresh(b.projectId);
    arrange(e, t);
    await run(b);

    expect(state().error).toBe(error);
    expect(state().step).toBeNull();
    expect(state().findings).toEqual(before);
    expect(await t.base.listFindings(b.projectId)).toEqual(before);
    expect(t.callsOf("listIndexed")).toHaveLength(read ? 1 : 0);
    expectReleasedLast(e);
  });

  it("clears the last error when a new reading starts", async () => {
    const e = engine();
    const b = await book(t, STANDARD_BOOK, []);
    useAssistantStore.setState({ status: { status: "running", modelId: "ministral-3b" } });
    await run(b);
    expect(state().error).toBe(ECO_REFUSAL);
    useAssistantStore.setState({ status: RUNNING });
    const errors: Array<string | null> = [];
    store.subscribe((s) => errors.push(s.error));
    await run(b);
    expect(errors[0]).toBeNull();
    expect(state().error).toBeNull();
    expect(commands(e).filter((c) => c === "engine_release_embedder")).toHaveLength(2);
  });

  it("lets the embedder go before it shows the reading as over", async () => {
    const e = engine();
    const b = await book(t, STANDARD_BOOK, []);
    let stepAtRelease: unknown = "not released";
    e.fake.on("engine_release_embedder", () => {
      stepAtRelease = state().step;
      return null;
    });
    await run(b);
    expect(stepAtRelease).not.toBeNull();
    expect(state().step).toBeNull();
  });

  it("offers no second reading while one is under way", async () => {
    const e = engine();
    const b = await book(t, STANDARD_BOOK, []);
    const held = t.hold("listIndexed");
    const first = run(b);
    await run(b);
    await vi.waitFor(() => expect(held.waiting()).toBe(1));
    held.release();
    await first;
    expect(t.callsOf("listIndexed")).toHaveLength(1);
    expectReleasedLast(e);
  });
});

describe("a chapter or an entry deleted during a reading, over the database", () => {
  let host: HostSession;
  beforeAll(async () => {
    host = await startHost();
  }, 30_000);
  afterAll(async () => {
    await host?.stop();
  });

  // What is deleted, and when: while its own passages are embedded, or once the verdicts are asked.
  it.each([
    { what: "the chapter being read", during: "engine_embed", gone: "Chapitre 2", findings: [["contradiction", "Chapitre 1"]] },
    { what: "the chapter of a contradiction, while its verdict is asked", during: "engine_complete", gone: "Chapitre 1", findings: [["contradiction", null], ["redite", "Chapitre 2 ou 3"]] },
    { what: "the entry under review", during: "engine_complete", gone: "Marie", findings: [["redite", "Chapitre 2 ou 3"]] },
  ])("$what: the reading skips it and finishes", async ({ during, gone, findings }) => {
    const db = await host.database();
    await db.execute("DELETE FROM project");
    const repo = new SqlRepo(() => host.database());
    const e = engine();
    const project = await repo.createProject("La Lagune");
    for (const [title, html] of STANDARD_BOOK) {
      const node = await repo.createNode(project.id, null, "chapter", title);
      await repo.updateNodeContent(node.id, html, 1);
    }
    const nodes = await repo.listNodes(project.id);
    const marie = await repo.createEntity(project.id, "character", "Marie", { Yeux: "verts" });
    await repo.setMentions(nodes[0].id, [marie.id]);
    const target = gone === "Marie" ? null : nodes.find((n) => n.title === gone)!;
    let deleted: Promise<void> | null = null;
    e.during.set(during, (args) => {
      const texts = (args?.texts as string[] | undefined) ?? [];
      const hit = during === "engine_complete" || texts.some((t) => t.includes(htmlText(target!.content)));
      if (hit && !deleted) deleted = target ? repo.deleteNode(target.id) : repo.deleteEntity(marie.id);
    });
    const sqlStore = createCoherenceStore(repo);
    await sqlStore.getState().run(project.id, nodes, [{ ...marie }], await repo.listMentions(project.id));
    await deleted;

    expect(sqlStore.getState().error).toBeNull();
    expect(sqlStore.getState().step).toBeNull();
    const titles = new Map(nodes.map((n) => [n.id, n.title]));
    const stored = await repo.listFindings(project.id);
    // A near repeat is told by its first passage, of either chapter (fragments come by node id).
    const where = (f: Finding) => {
      const title = f.nodeId && titles.get(f.nodeId);
      return f.kind === "redite" && (title === "Chapitre 2" || title === "Chapitre 3") ? "Chapitre 2 ou 3" : title;
    };
    expect(stored.map((f) => [f.kind, where(f)]).sort()).toEqual(findings);
    expect(sqlStore.getState().findings).toEqual(stored);
    const indexed = Object.keys(await repo.listIndexed(project.id)).map((id) => titles.get(id));
    expect(indexed.sort()).toEqual(["Chapitre 1", "Chapitre 2", "Chapitre 3"].filter((t) => t !== gone));
    expectReleasedLast(e);
  });
});

describe("set-aside findings", () => {
  it("stay with their id and time, are not reported again, and come back once brought back", async () => {
    const e = engine();
    const b = await book(t, STANDARD_BOOK, [MARIE_ENTRY]);
    await state().refresh(b.projectId);
    await run(b);
    const redite = state().findings.find((f) => f.kind === "redite")!;
    const contradiction = state().findings.find((f) => f.kind === "contradiction")!;

    const order = state().findings.map((f) => f.id);
    await state().dismiss(redite.id, true);
    // Replaced in place: same order, the one finding changed.
    expect(state().findings.map((f) => f.id)).toEqual(order);
    expect(state().findings.map((f) => f.dismissed)).toEqual(order.map((id) => id === redite.id));
    expect(await t.base.listFindings(b.projectId)).toContainEqual({ ...redite, dismissed: true });

    await run(b);
    const second = await t.base.listFindings(b.projectId);
    expect(second).toHaveLength(2);
    expect(second).toContainEqual({ ...redite, dismissed: true });
    const again = second.find((f) => f.kind === "contradiction")!;
    expect(again.id).not.toBe(contradiction.id);
    expect(state().findings).toEqual(second);

    await state().dismiss(redite.id, false);
    await run(b);
    const third = await t.base.listFindings(b.projectId);
    expect(third.filter((f) => f.kind === "redite")).toHaveLength(1);
    expect(third.find((f) => f.kind === "redite")!.id).not.toBe(redite.id);
    expect(third.every((f) => !f.dismissed)).toBe(true);
    expect(commands(e).filter((c) => c === "engine_release_embedder")).toHaveLength(3);
  });

  it("a failed write changes nothing and reaches the caller", async () => {
    engine();
    const b = await book(t, STANDARD_BOOK, []);
    await run(b);
    const before = state().findings;
    t.override("setFindingDismissed", () => Promise.reject("database is locked"));
    await expect(state().dismiss(before[0].id, true)).rejects.toBe("database is locked");
    expect(state().findings).toBe(before);
  });
});

describe("refresh, install and the open manuscript", () => {
  it("refresh reads the embedder and the findings, and settles both when either fails", async () => {
    const e = engine();
    const b = await book(t, STANDARD_BOOK, []);
    await t.base.addFindings(b.projectId, [{ kind: "redite", entityId: null, nodeId: null, claim: null, excerpt: "a", detail: "b" }]);
    await state().refresh(b.projectId);
    expect(state().embedder).toEqual({ installed: true, partialBytes: 0, approxGb: 0.3 });
    expect(state().findings).toHaveLength(1);

    e.fake.on("engine_embedder", () => {
      throw "models folder unreadable";
    });
    t.override("listFindings", () => Promise.reject("database is locked"));
    await state().refresh(b.projectId);
    expect(state()).toMatchObject({ embedder: null, findings: [], error: null, step: null });
  });

  it("a reading that ends once another manuscript is open stores its findings but leaves the list shown", async () => {
    const e = engine();
    const b = await book(t, STANDARD_BOOK, [MARIE_ENTRY]);
    const other = await t.base.createProject("Autre");
    await t.base.addFindings(other.id, [{ kind: "redite", entityId: null, nodeId: null, claim: null, excerpt: "autre", detail: "autre" }]);
    await state().refresh(b.projectId);
    // The writer opens the other manuscript while the verdict is asked.
    let switched: Promise<void> | null = null;
    e.during.set("engine_complete", () => {
      switched = state().refresh(other.id);
    });
    await run(b);
    await switched;

    expect(await t.base.listFindings(b.projectId)).toHaveLength(2);
    expect(state().projectId).toBe(other.id);
    expect(state().findings.map((f) => f.excerpt)).toEqual(["autre"]);
  });

  it("install downloads the embedding model, then reads its state", async () => {
    const e = engine();
    let installed = false;
    e.fake
      .on("engine_download", () => {
        installed = true;
        return null;
      })
      .on("engine_models", () => MODELS)
      .on("engine_embedder", () => ({ installed, partialBytes: 0, approxGb: 0.3 }));
    await state().install();
    expect(commands(e)).toEqual(["engine_download", "engine_models", "engine_embedder"]);
    expect(e.fake.calls[0].args).toEqual({ modelId: "lecteur-coherence" });
    expect(state()).toMatchObject({ embedder: { installed: true }, error: null });
    expect(useAssistantStore.getState().progress).toBeNull();

    // A failed download is the assistant's to show; reading the state again is ours.
    e.fake.on("engine_download", () => {
      throw "téléchargement impossible : disque plein";
    });
    e.fake.on("engine_embedder", () => {
      throw "le dossier des modèles est introuvable";
    });
    await state().install();
    expect(useAssistantStore.getState().error).toBe("téléchargement impossible : disque plein");
    expect(state().error).toBe("le dossier des modèles est introuvable");
  });

  it.each([
    [{ status: "running", modelId: "ministral-3b" }, true],
    [{ status: "running", modelId: "ministral-8b" }, false],
    [{ status: "starting", modelId: "ministral-3b" }, false],
    [{ status: "running", modelId: "inconnu" }, false],
    [{ status: "off" }, false],
  ] as Array<[EngineStatus, boolean]>)("runsOnEco(%j) is %s", (status, eco) => {
    expect(runsOnEco(status, MODELS)).toBe(eco);
  });
});
