import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AUTOSAVE_DELAY_MS, Autosave, type SavedText } from "./autosave";

// A long text whose reading takes `STEPS` steps: the text is taken when the reading begins,
// and each step is counted, so a test sees which task did which step (a task waits for a
// timer of no delay, which the fake clock runs 1 ms later).
const STEPS = 4;

function setup() {
  const editor = { html: "<p></p>", words: 0 };
  const saves: [string, string][] = [];
  let stepsRun = 0;
  let gate: Promise<void> | null = null;
  const autosave = new Autosave({
    read: () => ({ ...editor }),
    readInSteps: () => {
      const taken: SavedText = { ...editor };
      return (function* () {
        for (let i = 1; i < STEPS; i++) {
          stepsRun += 1;
          yield;
        }
        stepsRun += 1;
        return taken;
      })();
    },
    save: async (id, html) => {
      saves.push([id, html]);
      if (gate) await gate;
    },
  });
  const type = (html: string) => {
    editor.html = html;
    autosave.changed();
  };
  return {
    autosave,
    saves,
    type,
    steps: () => stepsRun,
    hold: () => {
      let open!: () => void;
      gate = new Promise((r) => (open = r));
      return open;
    },
  };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("the timer's save of a long text", () => {
  it("reads one step per task, then stores the text as it stood when the timer fired", async () => {
    const { autosave, saves, type, steps } = setup();
    await autosave.beginLoad({ id: "a", token: 0 });
    type("<p>un</p>");
    vi.advanceTimersByTime(AUTOSAVE_DELAY_MS);
    expect(steps()).toBe(0);
    type("<p>un deux</p>");
    for (let task = 1; task < STEPS; task++) {
      vi.advanceTimersByTime(1);
      expect(steps()).toBe(task);
      expect(saves).toEqual([]);
    }
    vi.advanceTimersByTime(1);
    expect(saves).toEqual([["a", "<p>un</p>"]]);
    // The change typed during the reading has its own save, 700 ms after it.
    vi.advanceTimersByTime(AUTOSAVE_DELAY_MS + STEPS);
    expect(saves).toEqual([["a", "<p>un</p>"], ["a", "<p>un deux</p>"]]);
  });

  it("is finished on the spot by a flush, which resolves once the store has it", async () => {
    const { autosave, saves, type, hold } = setup();
    await autosave.beginLoad({ id: "a", token: 0 });
    type("<p>vite</p>");
    vi.advanceTimersByTime(AUTOSAVE_DELAY_MS);
    vi.advanceTimersByTime(1);
    const open = hold();
    let flushed = false;
    const flush = autosave.flush().then(() => (flushed = true));
    expect(saves).toEqual([["a", "<p>vite</p>"]]);
    await Promise.resolve();
    expect(flushed).toBe(false);
    open();
    await flush;
    vi.advanceTimersByTime(AUTOSAVE_DELAY_MS);
    expect(saves).toHaveLength(1);
  });

  it("ends before the next save, so saves reach the store in their order", async () => {
    const { autosave, saves, type } = setup();
    await autosave.beginLoad({ id: "a", token: 0 });
    type("<p>un</p>");
    vi.advanceTimersByTime(AUTOSAVE_DELAY_MS);
    type("<p>deux</p>");
    await autosave.beginLoad({ id: "b", token: 0 });
    expect(saves).toEqual([["a", "<p>un</p>"], ["a", "<p>deux</p>"]]);
  });

  it.each([
    ["its node was deleted", (a: Autosave) => a.nodeDeleted()],
    ["the store holds newer text for its node", (a: Autosave) => a.discard()],
  ])("stores nothing when %s meanwhile", async (_name, meanwhile) => {
    const { autosave, saves, type } = setup();
    await autosave.beginLoad({ id: "a", token: 0 });
    type("<p>perdu</p>");
    vi.advanceTimersByTime(AUTOSAVE_DELAY_MS);
    vi.advanceTimersByTime(1);
    meanwhile(autosave);
    await autosave.flush();
    vi.advanceTimersByTime(AUTOSAVE_DELAY_MS * 2);
    expect(saves).toEqual([]);
  });
});
