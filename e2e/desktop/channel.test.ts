// What the page may send through the command channel without harm, in the real window:
// text holding half of an emoji (JavaScript strings may, and JSON.stringify writes it as an
// escape) is stored with U+FFFD in its place instead of being refused.
import { describe, expect, it } from "vitest";
import { useApp } from "./harness.ts";

const desk = useApp();
const DB = "sqlite:ardel.db";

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
