// What the page may send through the command channel without harm, in the real window:
// text holding half of an emoji (JavaScript strings may, and JSON.stringify writes it as an
// escape) is stored with U+FFFD in its place instead of being refused, and an argument
// nested 12,000 levels deep is refused with a text while the application goes on, and an
// export as large as a whole novel's is written.
import { readFileSync } from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { useApp, type App } from "./harness.ts";

const desk = useApp();
const DB = "sqlite:ardel.db";

/** The application answers, i.e. it is alive and its main loop turns. */
async function expectAlive(app: App): Promise<void> {
  expect(await app.invoke("engine_status")).toEqual({ ok: true, value: { status: "off" } });
  expect(app.appPids()).toHaveLength(1);
}

describe("text with a lone surrogate", () => {
  it("goes through the bridge into the database and comes back with U+FFFD in its place", async () => {
    const { app } = desk;
    // Code units, since the driver's own JSON could not carry a lone surrogate: the page
    // builds each string itself.
    const cases: Array<[string, number[], string]> = [
      ["lone high", [0x63, 0x20, 0xd83d, 0x20, 0x69], "c \uFFFD i"],
      ["lone low", [0x63, 0x20, 0xde00, 0x20, 0x69], "c \uFFFD i"],
      ["reversed pair", [0x61, 0xde00, 0xd83d, 0x62], "a\uFFFD\uFFFDb"],
      ["good pair", [0x61, 0xd83d, 0xde00, 0x62], "a\u{1F600}b"],
      ["at the start", [0xd83d, 0x66, 0x69, 0x6e], "\uFFFDfin"],
      ["at the end", [0x66, 0x69, 0x6e, 0xd83d], "fin\uFFFD"],
    ];
    const outcome = await app.session.executeAsync<{ error?: string; rows?: unknown }>(
      `const [cases, db] = arguments;
       const done = arguments[arguments.length - 1];
       const invoke = window.__ardel.invoke;
       (async () => {
         await invoke("plugin:sql|load", { db });
         const now = new Date().toISOString();
         for (const [name, units] of cases) {
           const text = String.fromCharCode(...units);
           // As a value bound into SQL, and inside the JSON text of a value that is a list.
           await invoke("plugin:sql|execute", { db,
             query: "INSERT INTO project (id, title, synopsis, created_at, updated_at) VALUES ($1, $2, $3, $4, $4)",
             values: [name, text, [text], now] });
         }
         return invoke("plugin:sql|select", { db, query: "SELECT id, title, synopsis FROM project ORDER BY rowid", values: [] });
       })().then((rows) => done({ rows }), (e) => done({ error: String(e) }));`,
      cases.map(([name, units]) => [name, units]),
      DB,
    );
    expect(outcome.error).toBeUndefined();
    expect(outcome.rows).toEqual(
      cases.map(([name, , text]) => ({ id: name, title: text, synopsis: JSON.stringify([text]) })),
    );
  });
});

describe("a message nested 12,000 levels deep", () => {
  it("is refused with its text, and the next calls are answered", async () => {
    const { app } = desk;
    const refused = await app.session.executeAsync<Array<{ ok: boolean; error?: unknown }>>(
      `const done = arguments[arguments.length - 1];
       const deep = (objects) => {
         let v = 0;
         for (let i = 0; i < 12000; i++) v = objects ? { k: v } : [v];
         return v;
       };
       const calls = [
         ["engine_status", { x: deep(false) }],
         ["engine_status", { x: deep(true) }],
         ["plugin:sql|select", { db: "sqlite:ardel.db", query: "SELECT 1", values: deep(false) }],
         ["plugin:event|emit", { event: "mine", payload: deep(true) }],
       ];
       Promise.all(calls.map(([cmd, args]) => window.__ardel.invoke(cmd, args).then(
         () => ({ ok: true }), (error) => ({ ok: false, error }))))
         .then(done);`,
    );
    for (const outcome of refused) {
      expect(outcome).toEqual({ ok: false, error: "message illisible : imbrication trop profonde (plus de 256 niveaux)" });
    }
    await expectAlive(app);

    // The same posted raw on the channel, past the page's own call: nothing to answer, nothing
    // broken.
    await app.execute(
      `const deep = "[".repeat(12000) + "0" + "]".repeat(12000);
       window.webkit.messageHandlers.ardel.postMessage('{"id":1,"cmd":"engine_status","args":{"x":' + deep + '}}');
       window.webkit.messageHandlers.ardel.postMessage('{"cmd":"engine_status","args":' + deep + '}');`,
    );
    await expectAlive(app);
    // Still a whole application: its database answers too.
    expect(await app.invoke("plugin:sql|load", { db: DB })).toEqual({ ok: true, value: DB });
    expect(await app.invoke("plugin:sql|select", { db: DB, query: "SELECT count(*) AS n FROM project" })).toEqual({
      ok: true,
      value: [{ n: 0 }],
    });
  });
});

describe("an export the size of a whole novel", () => {
  it("is read off the window's thread and written exactly, with calls made meanwhile answered in turn", async () => {
    const { app } = desk;
    // The plain-text export of the fixture novel makes a message of about 2.8 MB.
    const size = 750_000;
    const target = path.join(app.dirs.scratch, "roman.txt");
    const outcome = await app.session.executeAsync<{ answers?: unknown[]; error?: string }>(
      `const [target, size] = arguments;
       const done = arguments[arguments.length - 1];
       const data = Array.from({ length: size }, (_, i) => 32 + (i % 95));
       Promise.all([
         window.__ardel.invoke("write_export", { path: target, data }),
         window.__ardel.invoke("engine_status"),
       ]).then((answers) => done({ answers }), (e) => done({ error: String(e) }));`,
      target,
      size,
    );
    expect(outcome).toEqual({ answers: [null, { status: "off" }] });
    const written = readFileSync(target);
    expect(written.length).toBe(size);
    expect(written.every((b, i) => b === 32 + (i % 95))).toBe(true);
  });
});
