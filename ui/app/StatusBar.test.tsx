import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { create } from "zustand";
import type { Node } from "../data/records";
import { useManuscriptStore } from "../data/stores/manuscriptStore";
import { useViewStore } from "../data/stores/viewStore";
import { BROWSER_NOTICE, StatusBar, updateLabel, updateTooltip } from "./StatusBar";

// The assistant's and the updater's stores stand in for the real ones: a test sets what
// they hold, and the update store counts the restarts it is asked for.
const stores = vi.hoisted(() => ({
  assistant: null as unknown as ReturnType<typeof makeAssistant>,
  update: null as unknown as ReturnType<typeof makeUpdate>,
}));
function makeAssistant() {
  return create(() => ({ runtime: false }));
}
function makeUpdate() {
  return create(() => ({
    status: "idle" as "idle" | "ready" | "restarting",
    version: "",
    error: null as string | null,
    restarts: 0,
    restart: async () => stores.update.setState((s) => ({ restarts: s.restarts + 1, status: "restarting" as const })),
  }));
}
vi.mock("../assistant/assistantStore", () => {
  stores.assistant = makeAssistant();
  return { useAssistantStore: stores.assistant };
});
vi.mock("../updates/updateStore", () => {
  stores.update = makeUpdate();
  return { useUpdateStore: stores.update };
});

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const chapter: Node = {
  id: "n1",
  projectId: "p1",
  parentId: null,
  kind: "chapter",
  title: "Chapitre 1",
  position: 0,
  content: "<p>x</p>",
  wordCount: 12345,
  status: "draft",
  synopsis: null,
  targetWords: null,
  createdAt: "2025-01-01T00:00:00.000Z",
  updatedAt: "2025-01-01T00:00:00.000Z",
} as Node;

let host: HTMLDivElement;
let root: Root;

function render() {
  act(() => root.render(<StatusBar />));
}

function buttons(): string[] {
  return [...host.querySelectorAll("button")].map((b) => b.textContent ?? "");
}

beforeEach(() => {
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  useViewStore.setState(useViewStore.getInitialState(), true);
  useManuscriptStore.setState(
    { ...useManuscriptStore.getInitialState(), projectId: "p1", nodes: [chapter], nodeId: "n1" },
    true,
  );
  stores.assistant.setState(stores.assistant.getInitialState(), true);
  stores.update.setState(stores.update.getInitialState(), true);
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
  document.documentElement.removeAttribute("data-theme");
});

describe("status bar", () => {
  it("in the manuscript view names the open chapter and counts its words for fr-BE", () => {
    render();
    expect(host.textContent).toContain("Chapitre 1");
    expect(host.querySelector("[data-testid=status-words]")?.textContent).toBe("12\u202F345 mots");
    expect(buttons()).toEqual(["versions", "guide", "focus", "sombre"]);
    expect(host.textContent).toContain(BROWSER_NOTICE);
  });

  it("shows a dash and 0 words when no chapter is open", () => {
    useManuscriptStore.setState({ nodeId: null });
    render();
    expect(host.textContent).toContain("—");
    expect(host.querySelector("[data-testid=status-words]")?.textContent).toBe("0 mots");
  });

  it("outside the manuscript view shows no title, no count and no versions button", () => {
    useViewStore.setState({ view: "timeline" });
    render();
    expect(host.textContent).not.toContain("Chapitre 1");
    expect(host.querySelector("[data-testid=status-words]")).toBeNull();
    expect(buttons()).toEqual(["guide", "focus", "sombre"]);
  });

  it("toggles the versions panel and marks its button while it is open", () => {
    render();
    const versions = host.querySelector<HTMLButtonElement>("[data-tour=versions]")!;
    act(() => versions.click());
    expect(useViewStore.getState().panel).toBe("snapshots");
    expect(versions.classList.contains("is-active")).toBe(true);
    act(() => versions.click());
    expect(useViewStore.getState().panel).toBeNull();
    expect(versions.classList.contains("is-active")).toBe(false);
  });

  it("starts light, switches the root's theme, and starts light again when created anew", () => {
    document.documentElement.setAttribute("data-theme", "dark");
    render();
    expect(document.documentElement.getAttribute("data-theme")).toBe("light");
    const theme = () => [...host.querySelectorAll("button")].at(-1)!;
    act(() => theme().click());
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
    expect(theme().textContent).toBe("clair");
    act(() => root.unmount());
    root = createRoot(host);
    render();
    expect(document.documentElement.getAttribute("data-theme")).toBe("light");
    expect(theme().textContent).toBe("sombre");
  });

  it("says why a chapter's text could not be stored, in every view, until it is", () => {
    render();
    expect(host.querySelector("[data-testid=save-notice]")).toBeNull();
    const text = "enregistrement impossible : base verrouillée";
    act(() => useManuscriptStore.setState({ saveNotice: { nodeId: "n1", kind: "failed", text } }));
    expect(host.querySelector("[data-testid=save-notice]")?.textContent).toBe(text);
    act(() => useViewStore.setState({ view: "timeline" }));
    expect(host.querySelector("[data-testid=save-notice]")?.textContent).toBe(text);
    act(() => useManuscriptStore.setState({ saveNotice: null }));
    expect(host.querySelector("[data-testid=save-notice]")).toBeNull();
  });

  it("says once what a full storage cost the versions, in every view", () => {
    render();
    expect(host.querySelector("[data-testid=storage-notice]")).toBeNull();
    const text = "stockage du navigateur plein : la version de « Chapitre 1 » n'est pas gardée, son texte l'est";
    act(() => useManuscriptStore.setState({ storageNotice: text }));
    expect([...host.querySelectorAll("[data-testid=storage-notice]")].map((e) => e.textContent)).toEqual([text]);
    act(() => useViewStore.setState({ view: "timeline" }));
    expect([...host.querySelectorAll("[data-testid=storage-notice]")].map((e) => e.textContent)).toEqual([text]);
    act(() => useManuscriptStore.setState({ storageNotice: null }));
  });

  it("enters focus mode and starts the guide from its buttons", () => {
    render();
    const byText = (t: string) => [...host.querySelectorAll("button")].find((b) => b.textContent === t)!;
    expect(byText("focus").title).toMatch(/^(Ctrl|Cmd) \+ Entrée$/);
    act(() => byText("focus").click());
    expect(useViewStore.getState().focus).toBe(true);
    act(() => useViewStore.setState({ focus: false }));
    act(() => byText("guide").click());
    expect(useViewStore.getState().guideMode).toBe("full");
  });
});

describe("buttons that depend on the local engine and on a downloaded update", () => {
  it.each([
    ["no engine, no update", false, "idle", ["versions", "guide", "focus", "sombre"]],
    ["the engine's executable present", true, "idle", ["versions", "en parler", "guide", "focus", "sombre"]],
    ["an update ready", false, "ready", ["versions", "1.2.0 prête — redémarrer", "guide", "focus", "sombre"]],
    ["an update restarting", true, "restarting", ["versions", "en parler", "redémarrage…", "guide", "focus", "sombre"]],
  ] as const)("with %s", (_name, runtime, status, expected) => {
    stores.assistant.setState({ runtime });
    stores.update.setState({ status, version: "1.2.0" });
    render();
    expect(buttons()).toEqual(expected);
    const update = [...host.querySelectorAll("button")].find((b) => /^1\.2\.0 |^redémarrage/.test(b.textContent ?? ""));
    expect(update?.disabled).toBe(status === "idle" ? undefined : status === "restarting");
  });

  it("toggles the discussion panel and restarts into the update", () => {
    stores.assistant.setState({ runtime: true });
    stores.update.setState({ status: "ready", version: "1.2.0" });
    render();
    const byText = (t: string) => [...host.querySelectorAll("button")].find((b) => b.textContent === t)!;
    const discussion = host.querySelector<HTMLButtonElement>("[data-tour=discussion]")!;
    act(() => discussion.click());
    expect(useViewStore.getState().panel).toBe("discussion");
    expect(discussion.classList.contains("is-active")).toBe(true);
    act(() => discussion.click());
    expect(useViewStore.getState().panel).toBeNull();
    act(() => byText("1.2.0 prête — redémarrer").click());
    expect(stores.update.getState().restarts).toBe(1);
    expect(byText("redémarrage…").disabled).toBe(true);
  });

  it("says why an update could not be installed, beside the button to try again, until the next try", () => {
    const failure = "installation de la mise à jour impossible : remplacement de /opt/ardel/ardel : Permission denied";
    stores.update.setState({ status: "ready", version: "1.2.0", error: failure });
    render();
    const notice = host.querySelector("[data-testid=update-notice]");
    expect(notice?.textContent).toBe(failure);
    expect(notice?.getAttribute("role")).toBe("status");
    expect(buttons()).toContain("1.2.0 prête — redémarrer");
    act(() => stores.update.setState({ status: "restarting", error: null }));
    expect(host.querySelector("[data-testid=update-notice]")).toBeNull();
  });

  it("outside the manuscript view keeps the update button but not the discussion", () => {
    stores.assistant.setState({ runtime: true });
    stores.update.setState({ status: "ready", version: "1.2.0" });
    useViewStore.setState({ view: "universe" });
    render();
    expect(buttons()).toEqual(["1.2.0 prête — redémarrer", "guide", "focus", "sombre"]);
  });
});

describe("update button texts", () => {
  it.each([
    ["ready", false, "1.2.0 prête — redémarrer"],
    ["restarting", false, "redémarrage…"],
  ] as const)("%s", (status, _mac, label) => {
    expect(updateLabel(status, "1.2.0")).toBe(label);
  });

  it("explains the restart for each system", () => {
    expect(updateTooltip("1.2.0", true)).toBe(
      "ardel 1.2.0 est installée. Elle s'ouvrira au prochain lancement — ou maintenant, en redémarrant. Votre texte est enregistré avant.",
    );
    expect(updateTooltip("1.2.0", false)).toBe(
      "ardel 1.2.0 est téléchargée. Redémarrer l'installe en une minute ; votre texte est enregistré avant.",
    );
  });
});
