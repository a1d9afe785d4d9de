import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Snapshot } from "../../data/records";
import { useManuscriptStore } from "../../data/stores/manuscriptStore";
import { useViewStore } from "../../data/stores/viewStore";
import { NO_SNAPSHOT, RESTORE_QUESTION, SnapshotsPanel } from "./SnapshotsPanel";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const snap = (id: string, content: string, wordCount: number, createdAt: string): Snapshot => ({
  id,
  nodeId: "n1",
  content,
  wordCount,
  createdAt,
});

let host: HTMLDivElement;
let root: Root;
let loads: (string | null)[];
let restores: string[];

beforeEach(() => {
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  loads = [];
  restores = [];
  useViewStore.setState({ ...useViewStore.getInitialState(), panel: "snapshots" }, true);
  useManuscriptStore.setState(useManuscriptStore.getInitialState(), true);
  useManuscriptStore.setState({
    nodeId: "n1",
    snapshots: [],
    loadSnapshots: async () => {
      loads.push(useManuscriptStore.getState().nodeId);
    },
    restoreSnapshot: async (id: string) => {
      restores.push(id);
    },
  });
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
  vi.restoreAllMocks();
});

describe("versions panel", () => {
  it("loads the versions when shown and again when another node opens", () => {
    act(() => root.render(<SnapshotsPanel />));
    act(() => useManuscriptStore.setState({ nodeId: "n2" }));
    expect(loads).toEqual(["n1", "n2"]);
  });

  it("says how versions are made while there is none", () => {
    act(() => root.render(<SnapshotsPanel />));
    expect(host.textContent).toContain("Versions");
    expect(host.textContent).toContain(NO_SNAPSHOT);
  });

  it("shows each version's date, stored word count and preview as text", () => {
    useManuscriptStore.setState({
      snapshots: [
        snap("s2", "<p>«\u202F<b>Oui</b>\u202F»</p>", 1234, new Date(2025, 2, 3, 9, 5).toISOString()),
        snap("s1", "", 0, new Date(2025, 2, 2, 18, 30).toISOString()),
      ],
    });
    act(() => root.render(<SnapshotsPanel />));
    const cards = [...host.querySelectorAll("button.card")].map((b) => b.textContent);
    expect(cards).toEqual(["03/03 09:051234 mots«\u202FOui\u202F»Restaurer", "02/03 18:300 motsvideRestaurer"]);
    expect(host.querySelector("b")).toBeNull();
  });

  it("restores only when the question is accepted", () => {
    useManuscriptStore.setState({ snapshots: [snap("s1", "<p>a</p>", 1, "2025-03-03T09:05:00.000Z")] });
    const confirm = vi.spyOn(window, "confirm").mockReturnValue(false);
    act(() => root.render(<SnapshotsPanel />));
    const card = host.querySelector<HTMLButtonElement>("button.card")!;
    act(() => card.click());
    expect(confirm).toHaveBeenCalledWith(RESTORE_QUESTION);
    expect(restores).toEqual([]);
    confirm.mockReturnValue(true);
    act(() => card.click());
    expect(restores).toEqual(["s1"]);
  });

  it("closes from its ✕", () => {
    act(() => root.render(<SnapshotsPanel />));
    act(() => host.querySelector<HTMLButtonElement>("button[aria-label=Fermer]")!.click());
    expect(useViewStore.getState().panel).toBeNull();
  });
});
