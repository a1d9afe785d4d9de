// The story database in the real window: the page loads "sqlite:ardel.db" through the SQL
// bridge, writes a manuscript and reads it back; once the application has closed, the file
// is in WAL mode with the six migrations recorded and the fifteen indexes.
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { useApp, waitFor, type App } from "./harness.ts";

const desk = useApp();

function sqlite(app: App, sql: string): string[] {
  const db = path.join(app.dirs.config, "digital.corvane.ardel", "ardel.db");
  return execFileSync("sqlite3", ["-separator", "|", db, sql], { encoding: "utf8" }).split("\n").filter(Boolean);
}

async function ok(app: App, cmd: string, args: Record<string, unknown>): Promise<unknown> {
  const out = await app.invoke(cmd, args);
  if (!out.ok) throw new Error(`${cmd} failed: ${out.error}`);
  return out.value;
}

describe("the story database", () => {
  it("is created, migrated and written through the bridge, and closed cleanly", async () => {
    const { app } = desk;
    const db = "sqlite:ardel.db";
    expect(await ok(app, "plugin:sql|load", { db })).toBe(db);
    const now = new Date().toISOString();
    const id = "6f1c1f4e-8d7a-4a51-9b8e-2f3d5c6a7b8c";
    const written = await ok(app, "plugin:sql|execute", {
      db,
      query: "INSERT INTO project (id, title, created_at, updated_at) VALUES ($1, $2, $3, $4)",
      values: [id, "Deux ans de vacances", now, now],
    });
    expect(Array.isArray(written) && written[0]).toBe(1);
    const rows = await ok(app, "plugin:sql|select", { db, query: "SELECT id, title FROM project WHERE id = $1", values: [id] });
    expect(rows).toEqual([{ id, title: "Deux ans de vacances" }]);

    // A refused statement reaches the page with SQLite's own words.
    const refused = await app.invoke("plugin:sql|execute", {
      db,
      query: "INSERT INTO node (id, project_id, parent_id, kind, title, position, content, word_count, created_at, updated_at) VALUES ($1, $2, NULL, 'chapter', 'x', 0, '', 0, $3, $3)",
      values: ["n1", "no-such-project", now],
    });
    expect(refused.ok).toBe(false);
    if (!refused.ok) {
      expect(refused.type).toBe("string");
      expect(refused.error).toContain("FOREIGN KEY constraint failed");
    }

    await app.session.closeWindow().catch(() => undefined);
    await waitFor("the application to exit", 15_000, async () => app.appPids().length === 0);

    const file = path.join(app.dirs.config, "digital.corvane.ardel", "ardel.db");
    expect(existsSync(`${file}-wal`)).toBe(false);
    expect(existsSync(`${file}-shm`)).toBe(false);
    expect(sqlite(app, "PRAGMA journal_mode")).toEqual(["wal"]);
    expect(sqlite(app, "SELECT version, success, length(checksum), execution_time >= 0 FROM _migrations ORDER BY version")).toEqual([
      "1|1|48|1",
      "2|1|48|1",
      "3|1|48|1",
      "4|1|48|1",
      "5|1|48|1",
      "6|1|48|1",
    ]);
    expect(sqlite(app, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_autoindex%'")).toEqual(["15"]);
    expect(sqlite(app, "SELECT title FROM project")).toEqual(["Deux ans de vacances"]);
  });
});
