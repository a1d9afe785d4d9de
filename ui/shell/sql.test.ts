import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";

import type { InvokeArgs } from "./ipc";
import { loadDatabase, readLoadFailure, type Database } from "./sql";
import { sqlHostAvailable, sqlHostPath, startSqlTestHost, type SqlTestHost } from "./testing/sqlTestHost";

/** The text a promise rejects with (it must be a plain string, never an Error). */
async function rejection(promise: Promise<unknown>): Promise<unknown> {
  try {
    await promise;
  } catch (reason) {
    return reason;
  }
  throw new Error("the call was expected to fail");
}

describe("the database handle", () => {
  const calls: { cmd: string; args?: InvokeArgs }[] = [];
  const answers: Record<string, unknown> = {
    "plugin:sql|load": "sqlite:ardel.db",
    "plugin:sql|execute": [3, 42],
    "plugin:sql|select": [{ id: "p" }],
    "plugin:sql|close": true,
  };
  const invoke = async (cmd: string, args?: InvokeArgs) => {
    calls.push({ cmd, args });
    if (cmd === "plugin:sql|select" && args?.query === "FAIL") throw "no such table: x";
    return answers[cmd];
  };

  afterEach(() => {
    calls.length = 0;
    delete window.__ardel;
  });

  it("speaks the bridge's four operations with the URL it answered", async () => {
    const db = await loadDatabase("sqlite:ardel.db", invoke);
    expect(db.path).toBe("sqlite:ardel.db");
    expect(await db.execute("UPDATE t SET x = $1", [1])).toEqual({ lastInsertId: 42, rowsAffected: 3 });
    expect(await db.select("SELECT id FROM t")).toEqual([{ id: "p" }]);
    expect(await db.close()).toBe(true);
    expect(calls).toEqual([
      { cmd: "plugin:sql|load", args: { db: "sqlite:ardel.db" } },
      { cmd: "plugin:sql|execute", args: { db: "sqlite:ardel.db", query: "UPDATE t SET x = $1", values: [1] } },
      { cmd: "plugin:sql|select", args: { db: "sqlite:ardel.db", query: "SELECT id FROM t", values: [] } },
      { cmd: "plugin:sql|close", args: { db: "sqlite:ardel.db" } },
    ]);
  });

  it("passes the bridge's rejection text on unchanged", async () => {
    const db = await loadDatabase("sqlite:ardel.db", invoke);
    expect(await rejection(db.select("FAIL"))).toBe("no such table: x");
  });

  it("goes through the desktop shell when no channel is given", async () => {
    const shell = {
      invoke: async (cmd: string, args?: InvokeArgs) => invoke(cmd, args),
      listen: async () => 1,
      unlisten: async () => undefined,
      onBeforeClose: () => () => undefined,
    };
    window.__ardel = shell;
    const db = await loadDatabase("sqlite:ardel.db");
    await db.select("SELECT 1");
    expect(calls.map((c) => c.cmd)).toEqual(["plugin:sql|load", "plugin:sql|select"]);
  });
});

// The real bridge and the real migrations, through the native test host. In CI a missing
// host is a failure, never a skip.
const runHost = !!process.env.CI || sqlHostAvailable();
if (!runHost) console.warn(`SQL test host absent (${sqlHostPath()}): the bridge tests are skipped locally`);

describe.skipIf(!runHost)("the real SQL bridge", () => {
  let host: SqlTestHost;
  let db: Database;

  beforeAll(async () => {
    host = await startSqlTestHost();
    db = await loadDatabase("sqlite:ardel.db", host.invoke);
  });
  afterAll(async () => {
    await host?.stop();
  });

  it("creates and migrates the story database on the first load", async () => {
    expect(db.path).toBe("sqlite:ardel.db");
    expect(existsSync(path.join(host.dbDir, "ardel.db"))).toBe(true);
    const applied = await db.select<{ version: number; description: string; success: number }>(
      "SELECT version, description, success FROM _migrations ORDER BY version",
    );
    expect(applied.map((m) => [m.version, m.description, m.success])).toEqual([
      [1, "baseline schema", 1],
      [2, "event to chapter links", 1],
      [3, "entity groups and tags", 1],
      [4, "annotations and progress", 1],
      [5, "coherence audit", 1],
      [6, "author and daily target", 1],
    ]);
    const [mode] = await db.select<{ journal_mode: string }>("PRAGMA journal_mode");
    expect(mode.journal_mode).toBe("wal");
  });

  it("writes a project and reads it back with its values decoded", async () => {
    const now = "2024-03-01T10:00:00.000Z";
    const written = await db.execute(
      "INSERT INTO project (id, title, target_words, created_at, updated_at) VALUES ($1, $2, $3, $4, $4)",
      ["p1", "Les Heures claires", 80000, now],
    );
    expect(written.rowsAffected).toBe(1);
    expect(Number.isInteger(written.lastInsertId)).toBe(true);
    const rows = await db.select("SELECT * FROM project WHERE id = $1", ["p1"]);
    expect(rows).toEqual([
      {
        id: "p1",
        title: "Les Heures claires",
        subtitle: null,
        genre: null,
        synopsis: null,
        target_words: 80000,
        created_at: now,
        updated_at: now,
        author: null,
        daily_target: null,
      },
    ]);
    expect(Object.keys(rows[0])).toEqual([
      "id", "title", "subtitle", "genre", "synopsis", "target_words", "created_at", "updated_at", "author",
      "daily_target",
    ]);
  });

  it("binds each $N by its number and each value by its JSON type", async () => {
    const [row] = await db.select(
      "SELECT $3 AS c, $1 AS a, typeof($2) AS num, $4 AS yes, $5 AS list, $6 AS obj, $7 AS nul",
      ["un", 2, "trois", true, [1, "b"], { z: 1, a: "é" }, null],
    );
    expect(row).toEqual({
      c: "trois",
      a: "un",
      num: "real",
      yes: "true",
      list: '[1,"b"]',
      obj: '{"z":1,"a":"é"}',
      nul: null,
    });
    const [decoded] = await db.select("SELECT x'00ff' AS b, 2.5 AS r, 9e999 AS inf, 1 AS k, 2 AS k");
    expect(decoded).toEqual({ b: [0, 255], r: 2.5, inf: null, k: 2 });
  });

  it("rejects with SQLite's own message, as a plain string", async () => {
    const orphan = await rejection(
      db.execute(
        "INSERT INTO node (id, project_id, kind, title, position, created_at, updated_at) " +
          "VALUES ('n', 'absent', 'chapter', 'x', 0, 't', 't')",
      ),
    );
    expect(typeof orphan).toBe("string");
    expect(orphan).toContain("FOREIGN KEY constraint failed");
    expect(await rejection(db.select("SELECT $2", [1]))).toContain("no value for parameter $2");
    expect(await rejection(db.execute("SELECT 1; SELECT 2"))).toContain("SQL left over after the first statement");
    expect(await rejection(loadDatabase("sqlite:../ailleurs.db", host.invoke))).toContain("invalid database URL");
  });

  it("answers calls issued together", async () => {
    const ids = Array.from({ length: 25 }, (_, i) => `c${i}`);
    await Promise.all(
      ids.map((id) =>
        db.execute("INSERT INTO project (id, title, created_at, updated_at) VALUES ($1, $1, 't', 't')", [id]),
      ),
    );
    const [count] = await db.select<{ n: number }>("SELECT count(*) AS n FROM project WHERE id LIKE 'c%'");
    expect(count.n).toBe(25);
  });
});

describe.skipIf(!runHost)("closing the real SQL bridge", () => {
  it("leaves only the database file, and the data in it for the next run", async () => {
    const first = await startSqlTestHost();
    try {
      const db = await loadDatabase("sqlite:ardel.db", first.invoke);
      await db.execute("INSERT INTO project (id, title, created_at, updated_at) VALUES ('p', 'Roman', 't', 't')");
      expect(await db.close()).toBe(true);
      expect(await rejection(db.select("SELECT 1"))).toBe("database sqlite:ardel.db not loaded");
      expect(readdirSync(first.dbDir)).toEqual(["ardel.db"]);

      // A later process finds the data, and its stop closes the pools it opened.
      const second = await startSqlTestHost({ configHome: first.dir });
      const again = await loadDatabase("sqlite:ardel.db", second.invoke);
      expect(await again.select("SELECT title FROM project")).toEqual([{ title: "Roman" }]);
      await second.stop();
      expect(readdirSync(first.dbDir)).toEqual(["ardel.db"]);
    } finally {
      await first.stop();
    }
    expect(existsSync(first.dir)).toBe(false);
  });
});

describe("a load that fails", () => {
  it.each([
    [
      'cannot open the database file "/home/claire/.config/digital.corvane.ardel/ardel.db": migration 4 is partially applied; fix and remove row from `_migrations` table',
      "/home/claire/.config/digital.corvane.ardel/ardel.db",
      "migration 4 is partially applied; fix and remove row from `_migrations` table",
    ],
    [
      'cannot open the database file "/home/a \\"b\\": c/ardel.db": error: x',
      '/home/a "b": c/ardel.db',
      "error: x",
    ],
    ["the configuration folder is not known: ", null, "the configuration folder is not known: "],
    ['cannot open the database file "/x/ardel.db', null, 'cannot open the database file "/x/ardel.db'],
  ])("names its file and cause: %s", (text, file, cause) => {
    expect(readLoadFailure(text)).toEqual({ file, cause });
  });

  it.skipIf(!runHost)("through the real bridge names the file that is not a database, and leaves it as it was", async () => {
    const dir = mkdtempSync(path.join(tmpdir(), "ardel-broken-"));
    const dbDir = path.join(dir, "digital.corvane.ardel");
    mkdirSync(dbDir);
    const file = path.join(dbDir, "ardel.db");
    writeFileSync(file, "abcde");
    const host = await startSqlTestHost({ configHome: dir });
    try {
      const reason = await rejection(loadDatabase("sqlite:ardel.db", host.invoke));
      expect(typeof reason).toBe("string");
      expect(readLoadFailure(reason as string)).toEqual({
        file,
        cause: "while executing migrations: error returned from database: (code: 26) file is not a database",
      });
    } finally {
      await host.stop();
    }
    expect(readFileSync(file, "utf8")).toBe("abcde");
    expect(readdirSync(dbDir)).toEqual(["ardel.db"]);
    rmSync(dir, { recursive: true, force: true });
  });
});
