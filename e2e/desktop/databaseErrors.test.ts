// A manuscript database that cannot be opened, or that opens but cannot be read through, in
// the real window: instead of an empty window or an empty book, a screen says which file would
// not open (when the failure names it), why, that it was left as it was and what to do; and
// the file is byte for byte what it was once the application has closed.
import { execFileSync } from "node:child_process";
import { closeSync, mkdirSync, mkdtempSync, openSync, readdirSync, readFileSync, rmSync, writeFileSync, writeSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { closeConnections } from "./webdriver.ts";
import { launchApp, waitFor, type App, type LaunchOptions } from "./harness.ts";

const DB = "sqlite:ardel.db";

const cleanups: Array<() => Promise<void> | void> = [];
afterEach(async () => {
  while (cleanups.length) await cleanups.pop()!();
  closeConnections();
});

async function start(options: LaunchOptions): Promise<App> {
  const app = await launchApp(options);
  cleanups.push(() => app.close());
  return app;
}

async function closeAndWait(app: App): Promise<void> {
  await app.session.closeWindow().catch(() => undefined);
  await waitFor("the application to exit", 15_000, async () => app.appPids().length === 0);
}

/** The explaining screen's file and cause, once it shows. */
async function explained(app: App): Promise<{ file: string | null; cause: string; text: string }> {
  return waitFor("the explaining screen", 20_000, () =>
    app.execute<{ file: string | null; cause: string; text: string } | false>(
      // Not yet there: false (an undefined answer comes back from the driver as null).
      `const screen = document.querySelector("[data-testid=database-error]");
       if (!screen) return false;
       return {
         file: screen.querySelector("[data-testid=database-file]")?.textContent ?? null,
         cause: screen.querySelector("[data-testid=database-cause]").textContent,
         text: screen.textContent,
       };`,
    ),
  );
}

describe("a database that cannot be opened", () => {
  it("five bytes that are not a database: explained, and the file stays five bytes", async () => {
    let file = "";
    const app = await start({
      prepare: (dirs) => {
        const folder = path.join(dirs.config, "digital.corvane.ardel");
        mkdirSync(folder, { recursive: true });
        file = path.join(folder, "ardel.db");
        writeFileSync(file, "abcde");
      },
    });
    const shown = await explained(app);
    expect(shown.file).toBe(file);
    expect(shown.cause).toBe("while executing migrations: error returned from database: (code: 26) file is not a database");
    expect(shown.text).toContain("ardel n'a rien écrit dans ce fichier");
    expect(shown.text).toContain("fermez ardel");
    await app.screenshot("database-not-a-database");
    await closeAndWait(app);
    expect(readFileSync(file, "utf8")).toBe("abcde");
    expect(readdirSync(path.dirname(file))).toEqual(["ardel.db"]);
  });

  it("a migration marked failed: explained, and the file is byte for byte as it was", async () => {
    // Both launches share the configuration folder that holds the database.
    const config = mkdtempSync(path.join(tmpdir(), "ardel-db-config-"));
    cleanups.push(() => rmSync(config, { recursive: true, force: true }));
    const env = { XDG_CONFIG_HOME: config };
    const file = path.join(config, "digital.corvane.ardel", "ardel.db");

    const first = await start({ env });
    expect(await first.invoke("plugin:sql|load", { db: DB })).toEqual({ ok: true, value: DB });
    const now = new Date().toISOString();
    const insert = await first.invoke("plugin:sql|execute", {
      db: DB,
      query: "INSERT INTO project (id, title, created_at, updated_at) VALUES ($1, $2, $3, $3)",
      values: ["p", "Deux ans de vacances", now],
    });
    expect(insert.ok).toBe(true);
    await closeAndWait(first);
    execFileSync("sqlite3", [file, "UPDATE _migrations SET success = 0 WHERE version = 2"]);
    const before = readFileSync(file);

    const second = await start({ env });
    const shown = await explained(second);
    expect(shown.file).toBe(file);
    expect(shown.cause).toBe("migration 2 is partially applied; fix and remove row from `_migrations` table");
    await second.screenshot("database-migration-failed");
    await closeAndWait(second);
    expect(readFileSync(file).equals(before)).toBe(true);
    expect(readdirSync(path.dirname(file))).toEqual(["ardel.db"]);
  });
});

/** Runs one statement with SQLite's own shell: its output, or its error text when it fails. */
function sqlite(file: string, sql: string): { ok: boolean; out: string } {
  try {
    return { ok: true, out: execFileSync("sqlite3", [file, sql], { encoding: "utf8", stdio: "pipe" }).trim() };
  } catch (err) {
    return { ok: false, out: String((err as { stderr?: string }).stderr ?? err) };
  }
}

describe("a database damaged inside", () => {
  it("a page of the chapters' texts overwritten: explained instead of an empty book, and nothing written", async () => {
    const config = mkdtempSync(path.join(tmpdir(), "ardel-db-config-"));
    cleanups.push(() => rmSync(config, { recursive: true, force: true }));
    const env = { XDG_CONFIG_HOME: config };
    const file = path.join(config, "digital.corvane.ardel", "ardel.db");

    // The application makes the database; a manuscript of 31 chapters, each text longer
    // than a page, goes in with SQLite's own shell.
    const first = await start({ env });
    expect(await first.invoke("plugin:sql|load", { db: DB })).toEqual({ ok: true, value: DB });
    await closeAndWait(first);
    const filled = sqlite(
      file,
      `INSERT INTO project (id, title, created_at, updated_at) VALUES ('p', 'La Lagune', '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z');
       WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 30)
       INSERT INTO node (id, project_id, kind, title, position, content, word_count, created_at, updated_at)
       SELECT 'n' || i, 'p', 'chapter', 'Chapitre ' || (i + 1), i,
              '<p>' || replace(hex(zeroblob(6000)), '00', 'mot ') || '</p>', 6000,
              '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z'
       FROM n;`,
    );
    expect(filled.ok).toBe(true);

    // One page in the middle of the chapters' texts is overwritten.
    const pageSize = Number(sqlite(file, "PRAGMA page_size;").out);
    const pages = sqlite(file, "SELECT pageno FROM dbstat WHERE name = 'node' AND pagetype = 'overflow' ORDER BY pageno;")
      .out.split("\n")
      .map(Number);
    expect(pages.length).toBeGreaterThan(31);
    const damaged = pages[Math.floor(pages.length / 2)];
    const fd = openSync(file, "r+");
    writeSync(fd, Buffer.alloc(pageSize, 0x5a), 0, pageSize, (damaged - 1) * pageSize);
    closeSync(fd);
    // The case itself: the chapters still count, but their texts cannot be read through.
    expect(sqlite(file, "SELECT count(*) FROM node;")).toEqual({ ok: true, out: "31" });
    const read = sqlite(file, "SELECT id, length(content) FROM node;");
    expect(read.ok).toBe(false);
    expect(read.out).toContain("database disk image is malformed");
    const before = readFileSync(file);

    const second = await start({ env });
    const shown = await explained(second);
    expect(shown.cause).toContain("database disk image is malformed");
    expect(shown.text).toContain("ardel n'a rien écrit dans ce fichier");
    const workspace = await second.execute<string>("return document.body.textContent;");
    expect(workspace).not.toContain("Aucun chapitre ouvert.");
    expect(workspace).not.toContain("0 mots");
    await second.screenshot("database-damaged-inside");
    await closeAndWait(second);
    expect(readFileSync(file).equals(before)).toBe(true);
  });
});
