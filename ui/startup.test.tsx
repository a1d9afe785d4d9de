import type { Root } from "react-dom/client";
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

// The roots the entry makes, so that the page can be taken down at the end of a test.
const { roots } = vi.hoisted(() => ({ roots: [] as Root[] }));
vi.mock("react-dom/client", async (importOriginal) => {
  const real = await importOriginal<typeof import("react-dom/client")>();
  return {
    ...real,
    createRoot: (...args: Parameters<typeof real.createRoot>) => {
      const root = real.createRoot(...args);
      roots.push(root);
      return root;
    },
  };
});

// As through the real bridge, an answer reaches the page in a task of its own. `asked`
// counts the answers still to come.
let asked = 0;
const later = <T,>(value: T) => {
  asked += 1;
  return new Promise<T>((resolve) =>
    setTimeout(() => {
      asked -= 1;
      resolve(value);
    }, 0),
  );
};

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

afterEach(async () => {
  // The page is taken down once it has stopped asking: no answer still to come, none asked
  // for in the task after the last one came.
  await vi.waitFor(
    async () => {
      expect(asked).toBe(0);
      await new Promise((resolve) => setTimeout(resolve, 0));
      expect(asked).toBe(0);
    },
    { timeout: 20_000 },
  );
  for (const root of roots.splice(0)) root.unmount();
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
    expect(roots).toHaveLength(1);
    // The whole page's modules are loaded and transformed for this one test.
  }, 60_000);
});
