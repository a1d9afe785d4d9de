import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AUTOSAVE_DELAY_MS, AUTOSAVE_RETRY_MS, Autosave } from "./autosave";

// A stand-in editor text and a store that records each save.
function setup() {
  const text = { html: "<p></p>", words: 0 };
  const saves: [string, string, number][] = [];
  const autosave = new Autosave({
    read: () => ({ ...text }),
    save: async (id, html, words) => {
      saves.push([id, html, words]);
    },
  });
  const type = (html: string, words: number) => {
    text.html = html;
    text.words = words;
    autosave.changed();
  };
  // Loads a node's text as the editor does: the autosave first, then the new text.
  const load = (id: string, token: number, html: string) => {
    const saved = autosave.beginLoad({ id, token });
    text.html = html;
    text.words = 0;
    return saved;
  };
  return { autosave, saves, type, load };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("autosave", () => {
  it("saves 700 ms after the last change, once, with the text as it is then", async () => {
    const { saves, type, load } = setup();
    await load("a", 0, "<p></p>");
    type("<p>un</p>", 1);
    vi.advanceTimersByTime(AUTOSAVE_DELAY_MS - 1);
    type("<p>un deux</p>", 2);
    vi.advanceTimersByTime(AUTOSAVE_DELAY_MS - 1);
    expect(saves).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(saves).toEqual([["a", "<p>un deux</p>", 2]]);
    vi.advanceTimersByTime(AUTOSAVE_DELAY_MS * 3);
    expect(saves).toHaveLength(1);
  });

  it("does nothing for changes before any node is loaded", () => {
    const { autosave, saves, type } = setup();
    type("<p>x</p>", 1);
    expect(autosave.pending).toBe(false);
    vi.advanceTimersByTime(AUTOSAVE_DELAY_MS);
    expect(saves).toEqual([]);
  });

  it("saves a change younger than 700 ms under its own node before another loads, never under the new one", async () => {
    const { saves, type, load } = setup();
    await load("a", 0, "<p>A</p>");
    type("<p>A fin</p>", 2);
    vi.advanceTimersByTime(200);
    await load("b", 0, "<p>B</p>");
    expect(saves).toEqual([["a", "<p>A fin</p>", 2]]);
    vi.advanceTimersByTime(AUTOSAVE_DELAY_MS * 2);
    expect(saves).toEqual([["a", "<p>A fin</p>", 2]]);
  });

  it("saves nothing when another node loads with no change waiting", async () => {
    const { saves, load } = setup();
    await load("a", 0, "<p>A</p>");
    await load("b", 0, "<p>B</p>");
    expect(saves).toEqual([]);
  });

  it("drops a waiting change when the same node reloads newer text (a restored version)", async () => {
    const { saves, type, load } = setup();
    await load("a", 0, "<p>A</p>");
    type("<p>A plus</p>", 2);
    await load("a", 1, "<p>restauré</p>");
    vi.advanceTimersByTime(AUTOSAVE_DELAY_MS * 2);
    expect(saves).toEqual([]);
  });

  it("flush saves a waiting change at once, and only once", async () => {
    const { autosave, saves, type, load } = setup();
    await load("a", 0, "<p></p>");
    type("<p>vite</p>", 1);
    await autosave.flush();
    await autosave.flush();
    vi.advanceTimersByTime(AUTOSAVE_DELAY_MS * 2);
    expect(saves).toEqual([["a", "<p>vite</p>", 1]]);
  });

  it("never saves under a deleted node's id: not by the timer, not at a load, not at the end", async () => {
    const { autosave, saves, type, load } = setup();
    await load("a", 0, "<p>A</p>");
    type("<p>A2</p>", 1);
    autosave.nodeDeleted();
    vi.advanceTimersByTime(AUTOSAVE_DELAY_MS);
    type("<p>A3</p>", 1);
    vi.advanceTimersByTime(AUTOSAVE_DELAY_MS);
    await autosave.flush();
    await autosave.dispose();
    expect(saves).toEqual([]);
    // The node opened next is saved as usual.
    await load("b", 0, "<p>B</p>");
    type("<p>B2</p>", 1);
    vi.advanceTimersByTime(AUTOSAVE_DELAY_MS);
    expect(saves).toEqual([["b", "<p>B2</p>", 1]]);
  });

  it("saves the loaded node when the editor goes away, changed or not", async () => {
    const { autosave, saves, type, load } = setup();
    await autosave.dispose();
    expect(saves).toEqual([]);
    await load("a", 0, "<p>A</p>");
    await autosave.dispose();
    expect(saves).toEqual([["a", "<p>A</p>", 0]]);
    type("<p>A+</p>", 1);
    await autosave.dispose();
    vi.advanceTimersByTime(AUTOSAVE_DELAY_MS);
    expect(saves).toEqual([
      ["a", "<p>A</p>", 0],
      ["a", "<p>A+</p>", 1],
    ]);
  });

  it("flush waits for a save already under way, and passes on its failure", async () => {
    for (const outcome of ["stored", "refused"] as const) {
      const finish: Array<() => void> = [];
      const autosave = new Autosave({
        read: () => ({ html: "<p>x</p>", words: 1 }),
        save: () =>
          new Promise<void>((resolve, reject) =>
            finish.push(() => (outcome === "stored" ? resolve() : reject("base verrouillée"))),
          ),
      });
      autosave.beginLoad({ id: "a", token: 0 });
      autosave.changed();
      vi.advanceTimersByTime(AUTOSAVE_DELAY_MS);
      expect(finish).toHaveLength(1);
      let flushed = false;
      const flushing = autosave.flush().then(
        () => (flushed = true),
        (err: unknown) => err,
      );
      await Promise.resolve();
      expect(flushed).toBe(false);
      finish[0]();
      const result = await flushing;
      expect(result).toBe(outcome === "stored" ? true : "base verrouillée");
      // Once the save has ended, nothing waits any more, unless it failed.
      expect(autosave.pending).toBe(outcome === "refused");
    }
  });

  it("keeps a change whose save failed waiting, so that the next flush stores it", async () => {
    let refuse = true;
    const saves: string[] = [];
    const text = { html: "<p>A</p>", words: 1 };
    const autosave = new Autosave({
      read: () => ({ ...text }),
      save: async (id, html) => {
        if (refuse) throw "disque plein";
        saves.push(`${id}:${html}`);
      },
    });
    autosave.beginLoad({ id: "a", token: 0 });
    text.html = "<p>A plus</p>";
    autosave.changed();
    await expect(autosave.flush()).rejects.toBe("disque plein");
    expect(autosave.pending).toBe(true);
    refuse = false;
    await autosave.flush();
    expect(saves).toEqual(["a:<p>A plus</p>"]);
    expect(autosave.pending).toBe(false);
  });

  it.each([
    ["another node loads", (a: Autosave) => void a.beginLoad({ id: "b", token: 0 })],
    ["the same node reloads newer text", (a: Autosave) => void a.beginLoad({ id: "a", token: 1 })],
    ["the node is deleted", (a: Autosave) => a.nodeDeleted()],
  ])("forgets a failed save once %s", async (_name, move) => {
    let fail!: () => void;
    const autosave = new Autosave({
      read: () => ({ html: "<p>A</p>", words: 1 }),
      save: () => new Promise<void>((_resolve, reject) => (fail = () => reject("disque plein"))),
    });
    autosave.beginLoad({ id: "a", token: 0 });
    autosave.changed();
    const saving = autosave.flush();
    move(autosave);
    fail();
    await expect(saving).rejects.toBe("disque plein");
    expect(autosave.pending).toBe(false);
  });

  it("tries a failed save again every 5 s, with the text as it is then, until it is stored", async () => {
    let failures = 2;
    const saves: string[] = [];
    const text = { html: "<p>casse</p>", words: 1 };
    const autosave = new Autosave({
      read: () => ({ ...text }),
      save: async (id, html) => {
        saves.push(`${id}:${html}`);
        if (failures-- > 0) throw "base verrouillée";
      },
    });
    autosave.beginLoad({ id: "a", token: 0 });
    autosave.changed();
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(saves).toEqual(["a:<p>casse</p>"]);
    expect(autosave.pending).toBe(true);
    text.html = "<p>casse ici</p>";
    await vi.advanceTimersByTimeAsync(AUTOSAVE_RETRY_MS - 1);
    expect(saves).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(saves).toEqual(["a:<p>casse</p>", "a:<p>casse ici</p>"]);
    await vi.advanceTimersByTimeAsync(AUTOSAVE_RETRY_MS);
    expect(saves).toHaveLength(3);
    expect(autosave.pending).toBe(false);
    // Stored: nothing more is tried.
    await vi.advanceTimersByTimeAsync(AUTOSAVE_RETRY_MS * 3);
    expect(saves).toHaveLength(3);
  });

  it("passes the store's failure to whoever waits for the save", async () => {
    const autosave = new Autosave({
      read: () => ({ html: "<p>x</p>", words: 1 }),
      save: () => Promise.reject("base verrouillée"),
    });
    autosave.beginLoad({ id: "a", token: 0 });
    autosave.changed();
    await expect(autosave.flush()).rejects.toBe("base verrouillée");
  });

  it("knows when a load is needed", async () => {
    const { autosave, load } = setup();
    expect(autosave.needsLoad({ id: "a", token: 0 })).toBe(true);
    await load("a", 0, "");
    expect(autosave.needsLoad({ id: "a", token: 0 })).toBe(false);
    expect(autosave.needsLoad({ id: "a", token: 1 })).toBe(true);
    expect(autosave.needsLoad({ id: "b", token: 0 })).toBe(true);
  });
});
