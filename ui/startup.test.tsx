import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeShell } from "./shell/testing/fakeShell";

// The page's start as the desktop shell runs it: the entry script with the bridge in place.
// The first query goes out before the page is rendered, and what the first screen shows
// comes from its answer, read once, in the order the page always read it.

const PROJECT = {
  id: "p1",
  title: "Le Roman",
  subtitle: null,
  genre: null,
  synopsis: null,
  target_words: null,
  author: null,
  daily_target: null,
  created_at: "2024-05-01T10:00:00.000Z",
  updated_at: "2024-05-01T10:00:00.000Z",
};

interface Seen {
  call: string;
  /** What the page's root held when the call went out. */
  rendered: boolean;
}

let shell: FakeShell;
let seen: Seen[];

// As through the real bridge, an answer reaches the page in a task of its own.
const later = <T,>(value: T) => new Promise<T>((resolve) => setTimeout(() => resolve(value), 0));

beforeEach(() => {
  document.body.innerHTML = '<div id="root"></div>';
  seen = [];
  shell = new FakeShell();
  const note = (call: string) => seen.push({ call, rendered: document.getElementById("root")!.childElementCount > 0 });
  shell
    .on("plugin:sql|load", () => (note("load"), later("sqlite:ardel.db")))
    .on("plugin:sql|select", (args) => {
      const query = String(args?.query);
      note(`select ${query.match(/FROM (\w+)/)?.[1]}`);
      return later(query.startsWith("SELECT * FROM project ") ? [PROJECT] : []);
    })
    .on("plugin:sql|execute", () => later([0, 0]))
    .on("engine_runtime_available", () => later(false));
  window.__ardel = shell;
  vi.resetModules();
});

afterEach(() => {
  delete window.__ardel;
  document.body.innerHTML = "";
});

describe("the page's start", () => {
  it("lists the manuscripts before the first render, once, and opens the first from that answer", async () => {
    // The page starts by itself, as in the window: nothing here drives React.
    await import("./main");
    await vi.waitFor(() => expect(document.body.textContent).toContain("Le Roman"), { timeout: 20_000 });

    const data = seen.map((s) => s.call);
    expect(data.slice(0, 3)).toEqual(["load", "select project", "select node"]);
    expect(data.filter((c) => c === "select project")).toHaveLength(1);
    expect(data.filter((c) => c === "load")).toHaveLength(1);
    expect(seen.slice(0, 2).every((s) => !s.rendered)).toBe(true);
    // The whole page's modules are loaded and transformed for this one test.
  }, 60_000);
});
