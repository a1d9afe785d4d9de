import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Editor } from "@tiptap/core";
import { repo } from "../../data/repo";
import { useManuscriptStore } from "../../data/stores/manuscriptStore";
import { useViewStore } from "../../data/stores/viewStore";
import { AUTOSAVE_DELAY_MS } from "./autosave";
import { getCurrentEditor } from "../../widgets/currentEditor";
import { ManuscriptEditor } from "./ManuscriptEditor";
import { docText, typeText } from "./testing/testKit";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// The editor on the page's real manuscript store, over the browser-mode repository.
// Saves are recorded as they reach the store; what is stored is read back from storage.

const ms = () => useManuscriptStore.getState();
const stored = () => repo;
const realSaveContent = useManuscriptStore.getState().saveContent;

let host: HTMLDivElement;
let root: Root | null;
let saves: [string, string][];
// While set, saves reach the store only once it resolves (a slow database).
let gate: Promise<void> | null;
// While set, saves fail with this reason before they reach the store.
let refusal: string | null;

async function settle() {
  await act(async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  });
}

async function waitAutosave() {
  await act(async () => {
    vi.advanceTimersByTime(AUTOSAVE_DELAY_MS);
  });
  await settle();
}

function editor(): Editor {
  const e = getCurrentEditor();
  if (!e) throw new Error("no live editor");
  return e;
}

function titleOf(id: string | null) {
  return ms().nodes.find((n) => n.id === id)?.title;
}

async function storedContent(title: string): Promise<string> {
  const nodes = await stored().listNodes(ms().projectId!);
  return nodes.find((n) => n.title === title)!.content;
}

function idOf(title: string): string {
  return ms().nodes.find((n) => n.title === title)!.id;
}

/** A manuscript of two chapters with text, Chapitre 1 open, the editor mounted. */
async function twoChapters() {
  await act(() => ms().createProject("Roman"));
  await act(() => ms().addNode("chapter", null));
  await act(() => ms().saveContent(idOf("Chapitre 1"), "<p>Un.</p>", 1));
  await act(() => ms().saveContent(idOf("Chapitre 2"), "<p>Deux.</p>", 1));
  await act(() => ms().openNode(idOf("Chapitre 1")));
  act(() => root!.render(<ManuscriptEditor />));
  await settle();
  saves = [];
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  localStorage.clear();
  useViewStore.setState(useViewStore.getInitialState(), true);
  useManuscriptStore.setState({ ...useManuscriptStore.getInitialState(), ready: true }, true);
  // Record every save as it reaches the store.
  saves = [];
  gate = null;
  refusal = null;
  useManuscriptStore.setState({
    saveContent: async (id: string, html: string, words: number) => {
      saves.push([titleOf(id) ?? id, html]);
      if (gate) await gate;
      if (refusal) throw refusal;
      return realSaveContent(id, html, words);
    },
  });
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
});

afterEach(async () => {
  if (root) act(() => root!.unmount());
  root = null;
  await settle();
  host.remove();
  vi.useRealTimers();
  delete window.__ardel;
});

describe("manuscript editor", () => {
  it("shows the open node's text and a page marked for the tour, or a line when none is open", async () => {
    await twoChapters();
    expect(docText(editor())).toBe("Un.");
    expect(host.querySelector("[data-tour=editor] .manuscript")).not.toBeNull();
    await act(() => ms().createProject("Vide", { empty: true }));
    expect(host.textContent).toBe("Aucun chapitre ouvert.");
  });

  it("saves 700 ms after typing stops, under the open node, with the counted words", async () => {
    await twoChapters();
    typeText(editor(), 'Il dit "oui". ');
    await settle();
    expect(saves).toEqual([]);
    await waitAutosave();
    expect(saves).toEqual([["Chapitre 1", "<p>Il dit «\u202Foui\u202F». Un.</p>"]]);
    expect(await storedContent("Chapitre 1")).toBe("<p>Il dit «\u202Foui\u202F». Un.</p>");
    expect(ms().nodes.find((n) => n.title === "Chapitre 1")!.wordCount).toBe(4);
  });

  it("opening another chapter within 700 ms saves the last keystrokes under the first, and a version of it", async () => {
    await twoChapters();
    typeText(editor(), "Vite ");
    await act(() => ms().openNode(idOf("Chapitre 2")));
    await settle();
    expect(docText(editor())).toBe("Deux.");
    expect(await storedContent("Chapitre 1")).toBe("<p>Vite Un.</p>");
    await waitAutosave();
    expect(saves).toEqual([["Chapitre 1", "<p>Vite Un.</p>"]]);
    expect(await storedContent("Chapitre 2")).toBe("<p>Deux.</p>");
    const versions = await stored().listSnapshots(idOf("Chapitre 1"));
    expect(versions.map((v) => v.content)).toEqual(["<p>Vite Un.</p>"]);
  });

  it("opening another manuscript within 700 ms saves the last keystrokes under their node", async () => {
    await twoChapters();
    const projectId = ms().projectId!;
    typeText(editor(), "Fin ");
    await act(() => ms().createProject("Autre"));
    await settle();
    await waitAutosave();
    const nodes = await stored().listNodes(projectId);
    expect(nodes.find((n) => n.title === "Chapitre 1")!.content).toBe("<p>Fin Un.</p>");
    expect(saves.map((s) => s[1])).toEqual(["<p>Fin Un.</p>"]);
  });

  it("undo right after opening another chapter never brings back the first chapter's text", async () => {
    await twoChapters();
    typeText(editor(), "Ajout ");
    await act(() => ms().openNode(idOf("Chapitre 2")));
    await settle();
    expect(editor().commands.undo()).toBe(false);
    expect(docText(editor())).toBe("Deux.");
    await waitAutosave();
    expect(await storedContent("Chapitre 2")).toBe("<p>Deux.</p>");
  });

  it.each(["open another chapter", "restore a version"] as const)(
    "waits for an autosave under way to %s, so the version kept holds the last keystrokes",
    async (leave) => {
      await twoChapters();
      const id = idOf("Chapitre 1");
      await act(() => stored().createSnapshot(id, "<p>Ancien.</p>", 1));
      await act(() => ms().loadSnapshots());
      const old = ms().snapshots.find((s) => s.content === "<p>Ancien.</p>")!;
      let open!: () => void;
      gate = new Promise((resolve) => (open = resolve));
      typeText(editor(), "Lent ");
      await waitAutosave();
      expect(saves).toEqual([["Chapitre 1", "<p>Lent Un.</p>"]]);
      const leaving = leave === "restore a version" ? ms().restoreSnapshot(old.id) : ms().openNode(idOf("Chapitre 2"));
      await settle();
      open();
      await act(() => leaving);
      await settle();
      const versions = (await stored().listSnapshots(id)).map((v) => v.content);
      expect(versions).toContain("<p>Lent Un.</p>");
      expect(await storedContent("Chapitre 1")).toBe(leave === "restore a version" ? "<p>Ancien.</p>" : "<p>Lent Un.</p>");
    },
  );

  it("stays on a chapter whose last keystrokes could not be saved, and saves them when it is left later", async () => {
    await twoChapters();
    typeText(editor(), "Fragile ");
    refusal = "base verrouillée";
    await act(() => expect(ms().openNode(idOf("Chapitre 2"))).rejects.toBe("base verrouillée"));
    await settle();
    expect(titleOf(ms().nodeId)).toBe("Chapitre 1");
    expect(docText(editor())).toBe("Fragile Un.");
    refusal = null;
    await act(() => ms().openNode(idOf("Chapitre 2")));
    await settle();
    expect(docText(editor())).toBe("Deux.");
    expect(await storedContent("Chapitre 1")).toBe("<p>Fragile Un.</p>");
    const versions = await stored().listSnapshots(idOf("Chapitre 1"));
    expect(versions.map((v) => v.content)).toEqual(["<p>Fragile Un.</p>"]);
  });

  it("saves nothing under a deleted node's id, even with keystrokes waiting", async () => {
    await twoChapters();
    const deleted = idOf("Chapitre 1");
    typeText(editor(), "Perdu ");
    await act(() => ms().deleteNode(deleted));
    await settle();
    expect(titleOf(ms().nodeId)).toBe("Chapitre 2");
    expect(docText(editor())).toBe("Deux.");
    await waitAutosave();
    expect(saves).toEqual([]);
    // The editor goes on with the node opened in its place.
    typeText(editor(), "Et ");
    await waitAutosave();
    expect(saves).toEqual([["Chapitre 2", "<p>Et Deux.</p>"]]);
  });

  it("restoring a version first saves the waiting keystrokes, keeps them as a version, and shows the restored text", async () => {
    await twoChapters();
    const id = idOf("Chapitre 1");
    await act(() => stored().createSnapshot(id, "<p>Ancien.</p>", 1));
    await act(() => ms().loadSnapshots());
    const old = ms().snapshots.find((s) => s.content === "<p>Ancien.</p>")!;
    typeText(editor(), "Dernier ");
    await act(() => ms().restoreSnapshot(old.id));
    await settle();
    expect(docText(editor())).toBe("Ancien.");
    expect(editor().can().undo()).toBe(false);
    const versions = (await stored().listSnapshots(id)).map((v) => v.content);
    expect(versions).toContain("<p>Dernier Un.</p>");
    await waitAutosave();
    expect(await storedContent("Chapitre 1")).toBe("<p>Ancien.</p>");
  });

  it("saves the open node once when it goes away, even unchanged", async () => {
    await twoChapters();
    act(() => root!.unmount());
    root = null;
    await settle();
    expect(saves).toEqual([["Chapitre 1", "<p>Un.</p>"]]);
    expect(getCurrentEditor()).toBeNull();
  });

  it("publishes the live editor while it is mounted", async () => {
    await twoChapters();
    expect(getCurrentEditor()).not.toBeNull();
    expect(getCurrentEditor()!.isDestroyed).toBe(false);
  });

  it("saves waiting keystrokes when the page is hidden", async () => {
    await twoChapters();
    typeText(editor(), "Partir ");
    await act(async () => {
      window.dispatchEvent(new PageTransitionEvent("pagehide", { persisted: false }));
    });
    await settle();
    expect(await storedContent("Chapitre 1")).toBe("<p>Partir Un.</p>");
  });

  it("hands the shell a close hook that saves waiting keystrokes", async () => {
    let hook: (() => Promise<void> | void) | null = null;
    window.__ardel = {
      invoke: () => Promise.reject("absent"),
      listen: () => Promise.resolve(0),
      unlisten: () => Promise.resolve(),
      onBeforeClose: (h) => {
        hook = h;
        return () => {
          hook = null;
        };
      },
    };
    await twoChapters();
    typeText(editor(), "Fermer ");
    expect(hook).not.toBeNull();
    await act(async () => {
      await hook!();
    });
    expect(await storedContent("Chapitre 1")).toBe("<p>Fermer Un.</p>");
    act(() => root!.unmount());
    root = null;
    expect(hook).toBeNull();
  });

  it("keeps the same editor, its text and its history across focus mode", async () => {
    await twoChapters();
    const before = editor();
    typeText(editor(), "Focus ");
    act(() => useViewStore.getState().toggleFocus());
    expect(getCurrentEditor()).toBe(before);
    expect(host.querySelector("[data-tour=editor]")!.classList.contains("sheet")).toBe(false);
    act(() => useViewStore.getState().toggleFocus());
    expect(host.querySelector("[data-tour=editor]")!.classList.contains("sheet")).toBe(true);
    expect(docText(editor())).toBe("Focus Un.");
    expect(editor().can().undo()).toBe(true);
  });
});
