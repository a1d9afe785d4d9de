// What only the SQL form can show: the one shared load, the statements and their
// parameters as the bridge receives them, and failures halfway through a method.
// All of it runs through the native SQL test host (real bridge, real migrations).

import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { Repo } from "../repoTypes";
import { SqlRepo, type SqlDatabase } from "./index";
import { MAX_BOUND_CHARS, MAX_BOUND_PARAMETERS, statementRuns } from "./connection";
import { recordingDatabase, startHost, type HostSession, type InvokeFn, type Statement } from "../testing/repoKit";

const NOW = "2025-06-01T12:00:00.000Z";
const ID = expect.stringMatching(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);

let host: HostSession;
let raw: SqlDatabase;

beforeAll(async () => {
  host = await startHost();
  raw = await host.database();
}, 30_000);

afterAll(async () => {
  await host.stop();
});

beforeEach(async () => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(new Date(NOW));
  await raw.execute("DELETE FROM project");
});

afterEach(() => {
  vi.useRealTimers();
});

function recordedRepo(): { repo: SqlRepo; log: Statement[] } {
  const log: Statement[] = [];
  return { repo: new SqlRepo(async () => recordingDatabase(raw, log)), log };
}

describe("conn", () => {
  it("loads once for five concurrent callers, then answers the same handle", async () => {
    let loads = 0;
    const counting: InvokeFn = (cmd, args) => {
      if (cmd === "plugin:sql|load") loads++;
      return host.invoke(cmd, args);
    };
    const repo = new SqlRepo(() => host.handle(counting));
    // Reads only: a write among them could land before the list is read.
    const answers = await Promise.all([
      repo.listProjects(),
      repo.listNotes("x"),
      repo.listNodes("x"),
      repo.listEntities("x"),
      repo.conn(),
    ]);
    expect(loads).toBe(1);
    expect(answers[0]).toEqual([]);
    expect(await repo.conn()).toBe(answers[4]);
    expect(repo.db).toBe(answers[4]);
    await repo.listProjects();
    expect(loads).toBe(1);
  });

  it("keeps a failed load: every later call fails at once with the bridge's own text", async () => {
    // A configuration "folder" that is a file: the bridge cannot create the database.
    const dir = mkdtempSync(join(tmpdir(), "ardel-noconfig-"));
    const blocker = join(dir, "config");
    writeFileSync(blocker, "");
    const broken = await startHost({ configHome: blocker });
    try {
      let loads = 0;
      const repo = new SqlRepo(() => {
        loads++;
        return broken.handle();
      });
      const calls: Promise<unknown>[] = [
        repo.listProjects(),
        repo.createProject("Un"),
        repo.listNodes("x"),
        repo.recordProgress("x", 1),
        repo.conn(),
      ];
      const reasons = await Promise.all(calls.map((c) => c.then(() => "resolved", (e: unknown) => e)));
      expect(typeof reasons[0]).toBe("string");
      expect(reasons[0]).toMatch(/digital\.corvane\.ardel/);
      expect(new Set(reasons).size).toBe(1);
      await expect(repo.listNotes("x")).rejects.toBe(reasons[0]);
      expect(loads).toBe(1);
      expect(repo.db).toBeNull();
    } finally {
      await broken.stop();
      rmSync(dir, { recursive: true, force: true });
    }
  });

  it("keeps a loader that throws at once as the failed load", async () => {
    const repo = new SqlRepo(() => {
      throw "bridge missing";
    });
    await expect(repo.listProjects()).rejects.toBe("bridge missing");
    await expect(repo.listNotes("x")).rejects.toBe("bridge missing");
  });
});

describe("statements", () => {
  // Each case: the call, then the values of each statement it sends, in order.
  // Parameters follow the named columns, the WHERE key last.
  type Case = [string, (repo: Repo, ids: Ids) => Promise<unknown>, (ids: Ids) => unknown[][]];
  interface Ids {
    p: string;
    n: string;
    e: string;
    e2: string;
    ev: string;
    note: string;
    f: string;
    r: string;
  }

  const cases: Case[] = [
    ["listProjects", (r) => r.listProjects(), () => [[]]],
    ["createProject", (r) => r.createProject("T"), () => [[ID, "T", NOW, NOW]]],
    ["renameProject", (r, i) => r.renameProject(i.p, "T2"), (i) => [["T2", NOW, i.p]]],
    ["setProjectTarget", (r, i) => r.setProjectTarget(i.p, 1000), (i) => [[1000, i.p]]],
    ["setProjectAuthor", (r, i) => r.setProjectAuthor(i.p, "A"), (i) => [["A", i.p]]],
    ["setProjectDailyTarget", (r, i) => r.setProjectDailyTarget(i.p, 300), (i) => [[300, i.p]]],
    ["listNodes", (r, i) => r.listNodes(i.p), (i) => [[i.p]]],
    [
      "createNode",
      (r, i) => r.createNode(i.p, i.n, "scene", "S"),
      (i) => [[i.p, i.n], [ID, i.p, i.n, "scene", "S", 0, NOW, NOW]],
    ],
    // The stored time is looked at first, and the text written only over it (another window).
    [
      "updateNodeContent",
      (r, i) => r.updateNodeContent(i.n, "<p>x</p>", 1),
      (i) => [[i.n], ["<p>x</p>", 1, NOW, i.n, NOW]],
    ],
    ["renameNode", (r, i) => r.renameNode(i.n, "R"), (i) => [["R", NOW, i.n]]],
    ["setNodeStatus", (r, i) => r.setNodeStatus(i.n, "final"), (i) => [["final", NOW, i.n]]],
    ["setNodeTarget", (r, i) => r.setNodeTarget(i.n, null), (i) => [[null, i.n]]],
    [
      "moveNodes",
      (r, i) =>
        r.moveNodes([
          { id: i.n, parentId: null, position: 4 },
          { id: i.n, parentId: null, position: 5 },
        ]),
      (i) => [[null, 4, NOW, i.n], [null, 5, NOW, i.n]],
    ],
    ["createSnapshot", (r, i) => r.createSnapshot(i.n, "<p>v</p>", 2), (i) => [[ID, i.n, "<p>v</p>", 2, NOW]]],
    ["listSnapshots", (r, i) => r.listSnapshots(i.n), (i) => [[i.n]]],
    ["recordProgress", (r, i) => r.recordProgress(i.p, 50), (i) => [[i.p, "2025-06-01", 50]]],
    ["listProgress", (r, i) => r.listProgress(i.p), (i) => [[i.p]]],
    ["listEntities", (r, i) => r.listEntities(i.p), (i) => [[i.p], [i.p]]],
    [
      "createEntity",
      (r, i) => r.createEntity(i.p, "place", "Lieu", { Époque: "1900", Situation: "" }),
      (i) => [[ID, i.p, "place", "Lieu", '{"Époque":"1900","Situation":""}', NOW, NOW]],
    ],
    [
      "updateEntity (all members, in fixed order)",
      (r, i) => r.updateEntity(i.e, { fields: { a: "b" }, summary: null, name: "N" }),
      (i) => [["N", null, '{"a":"b"}', NOW, i.e]],
    ],
    ["updateEntity (one member)", (r, i) => r.updateEntity(i.e, { summary: "S" }), (i) => [["S", NOW, i.e]]],
    ["updateEntity (empty)", (r, i) => r.updateEntity(i.e, {}), () => []],
    [
      "setEntityTags",
      (r, i) => r.setEntityTags(i.e, ["b", "a", "b"]),
      (i) => [[i.e, "b"], [i.e, "a"], [i.e, "b", "a"]],
    ],
    ["setEntityTags (empty)", (r, i) => r.setEntityTags(i.e, []), (i) => [[i.e]]],
    ["deleteEntity", (r, i) => r.deleteEntity(i.e2), (i) => [[i.e2]]],
    ["listRelations", (r, i) => r.listRelations(i.p), (i) => [[i.p]]],
    ["createRelation", (r, i) => r.createRelation(i.e, i.e2, "L"), (i) => [[ID, i.e, i.e2, "L", NOW]]],
    ["deleteRelation", (r, i) => r.deleteRelation(i.r), (i) => [[i.r]]],
    ["listMentions", (r, i) => r.listMentions(i.p), (i) => [[i.p]]],
    ["setMentions", (r, i) => r.setMentions(i.n, [i.e]), (i) => [[i.n, i.e], [i.n, i.e]]],
    ["recordEntityMentions", (r, i) => r.recordEntityMentions(i.e), (i) => [[i.e]]],
    ["listEvents", (r, i) => r.listEvents(i.p), (i) => [[i.p]]],
    ["createEvent", (r, i) => r.createEvent(i.p, "E"), (i) => [[i.p], [ID, i.p, "E", 2, NOW]]],
    [
      "updateEvent",
      (r, i) => r.updateEvent(i.ev, { storyDate: "an 3", title: "T" }),
      (i) => [["T", "an 3", i.ev]],
    ],
    ["updateEvent (empty)", (r, i) => r.updateEvent(i.ev, {}), () => []],
    ["deleteEvent", (r, i) => r.deleteEvent(i.ev), (i) => [[i.ev]]],
    ["reorderEvents", (r, i) => r.reorderEvents([{ id: i.ev, sortKey: 9 }]), (i) => [[9, i.ev]]],
    ["listEventLinks", (r, i) => r.listEventLinks(i.p), (i) => [[i.p]]],
    ["setEventNodes", (r, i) => r.setEventNodes(i.ev, [i.n]), (i) => [[i.ev, i.n], [i.ev, i.n]]],
    ["listNotes", (r, i) => r.listNotes(i.p), (i) => [[i.p]]],
    ["createNote", (r, i) => r.createNote(i.p, null), (i) => [[ID, i.p, null, null, null, null, NOW, NOW]]],
    [
      "createNote (anchored)",
      (r, i) => r.createNote(i.p, i.n, { from: 3, to: 8, text: "passage" }),
      (i) => [[ID, i.p, i.n, 3, 8, "passage", NOW, NOW]],
    ],
    [
      "updateNote",
      (r, i) => r.updateNote(i.note, { nodeId: i.n, body: "B", title: "T" }),
      (i) => [["T", "B", i.n, NOW, i.note]],
    ],
    ["updateNote (empty)", (r, i) => r.updateNote(i.note, {}), () => []],
    ["deleteNote", (r, i) => r.deleteNote(i.note), (i) => [[i.note]]],
    ["listChunks", (r, i) => r.listChunks(i.p), (i) => [[i.p]]],
    ["listIndexed", (r, i) => r.listIndexed(i.p), (i) => [[i.p]]],
    [
      "replaceChunks",
      (r, i) => r.replaceChunks(i.p, i.n, "h:1", [{ position: 0, text: "t", vector: "AAAA" }]),
      (i) => [[i.n], [i.p, i.n, ID, 0, "t", "AAAA"], [i.n, "h:1", NOW]],
    ],
    [
      "replaceChunks (two passages, one insert)",
      (r, i) =>
        r.replaceChunks(i.p, i.n, "h:2", [
          { position: 0, text: "t", vector: "AAAA" },
          { position: 1, text: "u", vector: "AAAB" },
        ]),
      (i) => [[i.n], [i.p, i.n, ID, 0, "t", "AAAA", ID, 1, "u", "AAAB"], [i.n, "h:2", NOW]],
    ],
    ["listFindings", (r, i) => r.listFindings(i.p), (i) => [[i.p]]],
    [
      "addFindings",
      (r, i) =>
        r.addFindings(i.p, [
          { kind: "redite", entityId: null, nodeId: i.n, claim: null, excerpt: "x", detail: "y" },
        ]),
      (i) => [[ID, i.p, "redite", null, i.n, null, "x", "y", NOW]],
    ],
    ["clearFindings", (r, i) => r.clearFindings(i.p), (i) => [[i.p]]],
    ["setFindingDismissed (true)", (r, i) => r.setFindingDismissed(i.f, true), (i) => [[1, i.f]]],
    ["setFindingDismissed (false)", (r, i) => r.setFindingDismissed(i.f, false), (i) => [[0, i.f]]],
    ["deleteNode", (r, i) => r.deleteNode(i.n), (i) => [[i.n]]],
    ["deleteProject", (r, i) => r.deleteProject(i.p), (i) => [[i.p]]],
  ];

  async function fixture(): Promise<Ids> {
    const setup = new SqlRepo(async () => raw);
    const p = (await setup.createProject("P")).id;
    const n = (await setup.createNode(p, null, "chapter", "C")).id;
    const e = (await setup.createEntity(p, "character", "E", {})).id;
    const e2 = (await setup.createEntity(p, "character", "E2", {})).id;
    const ev0 = await setup.createEvent(p, "E0");
    const ev = (await setup.createEvent(p, "E1")).id;
    await setup.deleteEvent(ev0.id);
    const note = (await setup.createNote(p, null)).id;
    const r = (await setup.createRelation(e, e2, "x")).id;
    await setup.addFindings(p, [
      { kind: "redite", entityId: null, nodeId: null, claim: null, excerpt: "a", detail: "b" },
    ]);
    const f = (await setup.listFindings(p))[0].id;
    return { p, n, e, e2, ev, note, f, r };
  }

  it.each(cases)("%s sends its parameters in column order, one statement per call", async (_name, call, expected) => {
    const ids = await fixture();
    const { repo, log } = recordedRepo();
    await call(repo, ids);
    expect(log.map((s) => s.values)).toEqual(expected(ids));
    for (const { query } of log) {
      // One plain statement per call; never a transaction (the pool would split it
      // across connections).
      expect(query).toMatch(/^(SELECT|INSERT|UPDATE|DELETE)\b/);
      expect(query).not.toMatch(/;|\b(BEGIN|COMMIT|ROLLBACK|SAVEPOINT|RELEASE)\b/i);
      // Placeholders are numbered from 1 to the number of values, each used.
      const used = new Set([...query.matchAll(/\$(\d+)/g)].map((m) => Number(m[1])));
      expect([...used].sort((a, b) => a - b)).toEqual(Array.from({ length: used.size }, (_, k) => k + 1));
    }
    for (const s of log) {
      const count = new Set([...s.query.matchAll(/\$(\d+)/g)].map((m) => m[1])).size;
      expect(count).toBe(s.values.length);
    }
  });

  it("never takes a column name from a patch's keys", async () => {
    const ids = await fixture();
    const { repo, log } = recordedRepo();
    const hostile = { "title = 'x', project_id": "autre", summary: "ok" };
    await repo.updateEntity(ids.e, hostile as never);
    expect(log).toHaveLength(1);
    expect(log[0].query).not.toContain("project_id");
    expect(log[0].query).not.toContain("'");
    expect(log[0].values).toEqual(["ok", NOW, ids.e]);
  });

  it("stores hostile text as text", async () => {
    const { repo } = recordedRepo();
    const title = "Robert'); DROP TABLE node; -- $1 ?";
    const p = await repo.createProject(title);
    await repo.createNode(p.id, null, "chapter", title);
    expect((await repo.listProjects())[0].title).toBe(title);
    expect((await repo.listNodes(p.id))[0].title).toBe(title);
  });
});

describe("rows cut into statements", () => {
  const sizes = (runs: unknown[][]) => runs.map((r) => r.length);
  it.each([
    ["no row, no statement", 0, 4, 2, 0, []],
    ["a chapter's passages in one", 70, 4, 2, 5_000, [70]],
    ["past SQLite's parameter limit", 10_000, 4, 2, 0, [8191, 1809]],
    ["past the text one message may carry", 5, 4, 2, 3 * 1024 * 1024, [2, 2, 1]],
    ["a row larger than that alone", 2, 4, 2, MAX_BOUND_CHARS + 1, [1, 1]],
  ])("%s", (_name, count, perRow, fixed, size, expected) => {
    const rows = Array.from({ length: count }, (_, i) => i);
    const runs = statementRuns(rows, perRow, fixed, () => size);
    expect(sizes(runs)).toEqual(expected);
    expect(runs.flat()).toEqual(rows);
    for (const run of runs) expect(fixed + perRow * run.length).toBeLessThanOrEqual(MAX_BOUND_PARAMETERS);
  });
});

describe("replace-all writes lose nothing when an insert fails", () => {
  it("setMentions keeps the old mentions when a new one is refused", async () => {
    const { repo } = recordedRepo();
    const p = await repo.createProject("P");
    const n = await repo.createNode(p.id, null, "chapter", "C");
    const a = await repo.createEntity(p.id, "character", "Anne", {});
    const b = await repo.createEntity(p.id, "character", "Bruno", {});
    await repo.setMentions(n.id, [a.id, b.id]);
    const missing = "00000000-0000-4000-8000-000000000000";
    const failure = await repo.setMentions(n.id, [b.id, missing]).then(
      () => null,
      (e: unknown) => e,
    );
    expect(failure).toEqual(expect.stringMatching(/FOREIGN KEY/i));
    expect(await repo.listMentions(p.id)).toEqual([
      { nodeId: n.id, entityId: a.id },
      { nodeId: n.id, entityId: b.id },
    ]);
  });

  it("setEventNodes keeps the old links when a new one is refused", async () => {
    const { repo } = recordedRepo();
    const p = await repo.createProject("P");
    const n1 = await repo.createNode(p.id, null, "chapter", "1");
    const n2 = await repo.createNode(p.id, null, "chapter", "2");
    const ev = await repo.createEvent(p.id, "E");
    await repo.setEventNodes(ev.id, [n1.id]);
    await expect(repo.setEventNodes(ev.id, [n2.id, "nowhere"])).rejects.toMatch(/FOREIGN KEY/i);
    // The new link that went in before the failure stays; nothing old was lost.
    expect(await repo.listEventLinks(p.id)).toEqual([
      { eventId: ev.id, nodeId: n1.id },
      { eventId: ev.id, nodeId: n2.id },
    ]);
  });

  it("setEntityTags on an entry that is gone fails without touching anything", async () => {
    const { repo } = recordedRepo();
    const p = await repo.createProject("P");
    const e = await repo.createEntity(p.id, "character", "Anne", {});
    await repo.setEntityTags(e.id, ["x"]);
    await expect(repo.setEntityTags("gone", ["y"])).rejects.toMatch(/FOREIGN KEY/i);
    expect((await repo.listEntities(p.id))[0].tags).toEqual(["x"]);
  });
});

describe("rows written by other hands", () => {
  it("reads an entry's fields as {} unless they are a JSON object", async () => {
    const { repo } = recordedRepo();
    const p = await repo.createProject("P");
    const stored = ["pas du JSON", "[1,2]", "42", "null", '"texte"', '{"Âge":40,"Rôle":"x","Vide":null}'];
    for (const [k, fields] of stored.entries()) {
      await raw.execute(
        "INSERT INTO entity (id, project_id, kind, name, fields, created_at, updated_at) VALUES ($1, $2, 'object', $3, $4, $5, $5)",
        [`e${k}`, p.id, `Objet ${k}`, fields, NOW],
      );
    }
    const list = await repo.listEntities(p.id);
    expect(list.map((e) => e.fields)).toEqual([{}, {}, {}, {}, {}, { Âge: "40", Rôle: "x", Vide: "" }]);
    expect(list.every((e) => Array.isArray(e.tags))).toBe(true);
  });

  it("maps a finding's dismissed column to a boolean", async () => {
    const { repo } = recordedRepo();
    const p = await repo.createProject("P");
    for (const [id, dismissed] of [["a", 0], ["b", 1]] as const) {
      await raw.execute(
        "INSERT INTO finding (id, project_id, kind, excerpt, detail, dismissed, created_at) VALUES ($1, $2, 'redite', 'x', 'y', $3, $4)",
        [id, p.id, dismissed, NOW],
      );
    }
    expect((await repo.listFindings(p.id)).map((f) => [f.id, f.dismissed])).toEqual([
      ["a", false],
      ["b", true],
    ]);
  });
});

describe("a database found damaged", () => {
  it.each([
    ["a damaged page: later writes refused", "error returned from database: (code: 11) database disk image is malformed", true],
    ["a damaged page, extended code: later writes refused", "error returned from database: (code: 267) database disk image is malformed", true],
    ["a file that is not a database: later writes refused", "error returned from database: (code: 26) file is not a database", true],
    ["a busy database: later writes go on", "error returned from database: (code: 5) database is locked", false],
    ["a constraint: later writes go on", "error returned from database: (code: 2067) UNIQUE constraint failed: tag.name", false],
    ["a code that only contains 11: later writes go on", "error returned from database: (code: 1) near \"x (code: 110)\": syntax error", false],
  ])("%s", async (_, failure, refused) => {
    const project = await recordedRepo().repo.createProject("Abîmé");
    const log: Statement[] = [];
    // The one read that meets the failure is the listing of the chapters with their texts.
    const faulty: SqlDatabase = {
      execute: (query, values) => recordingDatabase(raw, log).execute(query, values),
      select: (query, values) => (/FROM node/.test(query) ? Promise.reject(failure) : raw.select(query, values)),
    };
    const repo = new SqlRepo(async () => faulty);
    await expect(repo.listNodes(project.id)).rejects.toBe(failure);
    const rename = repo.renameProject(project.id, "Réécrit");
    if (refused) {
      await expect(rename).rejects.toBe(`base endommagée, rien n'y est plus écrit : ${failure}`);
      await expect(repo.createProject("Neuf")).rejects.toMatch(/^base endommagée, rien n'y est plus écrit : /);
      expect(log).toEqual([]);
      expect(await raw.select("SELECT title FROM project")).toEqual([{ title: "Abîmé" }]);
      // What can still be read is read.
      expect((await repo.listProjects()).map((p) => p.title)).toEqual(["Abîmé"]);
    } else {
      await rename;
      expect(await raw.select("SELECT title FROM project")).toEqual([{ title: "Réécrit" }]);
    }
  });
});
