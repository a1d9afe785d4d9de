import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { useAssistantStore } from "../assistant/assistantStore";
import type { EngineStatus, ModelEntry, ModelInstallState, Request } from "../assistant/engineClient";
import type { Finding } from "../data/records";
import { repo } from "../data/repo";
import { useBibleStore } from "../data/stores/bibleStore";
import { useManuscriptStore } from "../data/stores/manuscriptStore";
import { useViewStore } from "../data/stores/viewStore";
import { useFakeShell, type FakeShell } from "../shell/testing/fakeShell";
import { act, render, type Rendered } from "../widgets/testing/testRender";
import {
  ALL_SET_ASIDE,
  CoherenceScreen,
  ECO_NOTICE,
  FIRST_RUN,
  LEAD,
  NO_ASSISTANCE,
  StepMeter,
  nothingFound,
} from "./CoherenceScreen";
import { useCoherenceStore } from "./coherenceStore";
import { fakeVector } from "./testing/fakeVector";

const shell = useFakeShell();

function model(id: string, profile: ModelEntry["profile"]): ModelEntry {
  return { id, label: id, repo: "r", file: `${id}.gguf`, profile, approxGb: 5, installed: true, recommended: false, partialBytes: 0, sizeBytes: 5 };
}

interface EngineOptions {
  runtime?: boolean | Promise<boolean>;
  status?: EngineStatus;
  embedder?: ModelInstallState | null;
}

/** The desktop shell's engine, as the screen and its stores meet it. */
function engine(options: EngineOptions = {}): FakeShell {
  const fake = shell();
  return fake
    .on("engine_runtime_available", () => options.runtime ?? true)
    .on("engine_hardware", () => ({ totalRamGb: 16, availableRamGb: 8, cores: 8, unifiedMemory: false, vramGb: 0, freeDiskGb: 100, profile: "standard" }))
    .on("engine_models", () => [model("ministral-3b", "eco"), model("ministral-8b", "standard")])
    .on("engine_status", () => options.status ?? { status: "running", modelId: "ministral-8b" })
    .on("engine_embedder", () => {
      if (options.embedder === null) throw "le dossier des modèles est introuvable";
      return options.embedder ?? { installed: true, partialBytes: 0, approxGb: 0.3 };
    })
    .on("engine_embed", (args) => (args?.texts as string[]).map(fakeVector))
    .on("engine_complete", (args) =>
      (args?.request as Request).messages[0].content.includes("yeux bleus")
        ? "PASSAGE : « Marie avait les yeux bleus »\nSOURCE : RECIT\nVERDICT : CONTRAIRE"
        : "PASSAGE : RIEN\nSOURCE : RECIT\nVERDICT : ACCORD",
    )
    .on("engine_release_embedder", () => null)
    .on("engine_download", () => null);
}

const RAIN = "<p>La pluie tombait sur le port depuis trois jours et personne ne sortait plus.</p>";

/** A manuscript of three chapters and Marie, opened in the stores. */
async function openBook(): Promise<{ projectId: string; chapter: (i: number) => string; marie: string }> {
  const project = await repo.createProject("La Lagune");
  const ids: string[] = [];
  for (const [title, html] of [
    ["Chapitre 1", "<p>Marie avait les yeux bleus, dit le narrateur.</p>"],
    ["Chapitre 2", RAIN],
    ["Chapitre 3", RAIN],
  ]) {
    const node = await repo.createNode(project.id, null, "chapter", title);
    await repo.updateNodeContent(node.id, html, 10);
    ids.push(node.id);
  }
  const marie = await repo.createEntity(project.id, "character", "Marie", { Yeux: "verts" });
  await repo.setMentions(ids[0], [marie.id]);
  await useManuscriptStore.getState().openProject(project.id);
  return { projectId: project.id, chapter: (i) => ids[i], marie: marie.id };
}

function finding(over: Partial<Finding>): Finding {
  return {
    id: "f1",
    projectId: "p",
    kind: "redite",
    entityId: null,
    nodeId: null,
    claim: null,
    excerpt: "premier passage",
    detail: "second passage",
    dismissed: false,
    createdAt: "2025-01-01T00:00:00.000Z",
    ...over,
  };
}

let view: Rendered | null = null;
const text = () => view!.container.textContent ?? "";
const buttons = () => [...view!.container.querySelectorAll("button")].map((b) => b.textContent);
const button = (label: string) => [...view!.container.querySelectorAll("button")].find((b) => b.textContent === label)!;
const cards = () => [...view!.container.querySelectorAll("article")];

/** Lets the stores' pending answers land and the screen redraw. */
async function settle(): Promise<void> {
  await act(async () => {
    for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
  });
}

async function show(): Promise<void> {
  view = render(<CoherenceScreen />);
  await settle();
}

beforeEach(() => {
  useAssistantStore.setState(useAssistantStore.getInitialState(), true);
  useCoherenceStore.setState(useCoherenceStore.getInitialState(), true);
  useViewStore.setState({ ...useViewStore.getInitialState(), view: "audit" }, true);
  useManuscriptStore.setState(useManuscriptStore.getInitialState(), true);
  useBibleStore.setState(useBibleStore.getInitialState(), true);
});

afterEach(() => {
  view?.unmount();
  view = null;
});

describe("the coherence screen", () => {
  it("shows nothing without an open manuscript", async () => {
    engine();
    await show();
    expect(view!.container.innerHTML).toBe("");
  });

  it("outside the desktop application says the assistance is missing, and nothing of a first reading", async () => {
    await openBook();
    await show();
    expect(text()).toContain(NO_ASSISTANCE);
    expect(text()).not.toContain(FIRST_RUN);
    expect(buttons()).toEqual([]);
    expect(view!.container.querySelector("[data-tour=audit]")).not.toBeNull();
  });

  it("says the assistance is missing until its start-up ends, then offers the reader", async () => {
    let answer!: (v: boolean) => void;
    engine({ runtime: new Promise<boolean>((r) => (answer = r)), embedder: { installed: false, partialBytes: 0, approxGb: 0.28 } });
    await openBook();
    await show();
    expect(text()).toContain(NO_ASSISTANCE);
    answer(true);
    await settle();
    expect(text()).not.toContain(NO_ASSISTANCE);
    expect(text()).toContain("Il occupe environ 280 Mo.");
    expect(buttons()).toEqual(["installer le lecteur"]);
  });

  it("installs the reader, showing the download's progress while any runs", async () => {
    const fake = engine({ embedder: null });
    await openBook();
    await show();
    // Its state unreadable: the usual size is given.
    expect(text()).toContain("Il occupe environ 300 Mo.");

    act(() => useAssistantStore.setState({ progress: { modelId: "ministral-8b", received: 0, total: 0 } }));
    expect(text()).toContain("installation en cours");
    expect(text()).not.toContain("installation en cours —");
    expect(buttons()).toEqual([]);
    act(() => useAssistantStore.setState({ progress: { modelId: "lecteur-coherence", received: 50, total: 200 } }));
    expect(text()).toContain("installation en cours — 25 %");
    expect(view!.container.querySelector<HTMLElement>(".meter-fill")!.style.width).toBe("25%");

    act(() => useAssistantStore.setState({ progress: null }));
    fake.on("engine_embedder", () => ({ installed: true, partialBytes: 0, approxGb: 0.3 }));
    act(() => button("installer le lecteur").click());
    await settle();
    expect(fake.calls.find((c) => c.cmd === "engine_download")?.args).toEqual({ modelId: "lecteur-coherence" });
    expect(text()).toContain(LEAD);
    expect(buttons()).toEqual(["lancer la relecture"]);
    expect(text()).toContain(FIRST_RUN);
  });

  it("runs a reading, shows it under way, and lists what it found", async () => {
    engine();
    const book = await openBook();
    await show();
    act(() => button("lancer la relecture").click());
    expect(buttons()).toEqual(["arrêter"]);
    expect(text()).toContain("préparation");
    expect(text()).not.toContain(FIRST_RUN);
    await settle();

    expect(useCoherenceStore.getState().step).toBeNull();
    expect(buttons()[0]).toBe("relire à nouveau");
    const [contradiction] = cards().filter((c) => c.textContent!.startsWith("Marie"));
    expect(contradiction.querySelector(".eyebrow")!.textContent).toBe("Marie · Chapitre 1");
    expect(contradiction.textContent).toContain("La fiche dit Yeux : verts — le texte dit Marie avait les yeux bleus");
    expect(contradiction.textContent).toContain("« Marie avait les yeux bleus, dit le narrateur. »");
    const [redite] = cards().filter((c) => c.textContent!.startsWith("redite"));
    expect(redite.querySelector(".eyebrow")!.textContent).toMatch(/^redite · Chapitre [23]$/);
    expect([...redite.querySelectorAll(".well")].map((w) => w.textContent)).toEqual([
      "« La pluie tombait sur le port depuis trois jours et personne ne sortait plus. »",
      "« La pluie tombait sur le port depuis trois jours et personne ne sortait plus. »",
    ]);

    // Opening the chapter of a finding.
    act(() => [...contradiction.querySelectorAll("button")].find((b) => b.textContent === "ouvrir le chapitre")!.click());
    await settle();
    expect(useManuscriptStore.getState().nodeId).toBe(book.chapter(0));
    expect(useViewStore.getState().view).toBe("manuscript");
  });

  it("after a reading that found nothing, says so and when it ran, and offers to read again", async () => {
    engine();
    const first = await repo.createProject("Sans histoire");
    const node = await repo.createNode(first.id, null, "chapter", "Chapitre 1");
    await repo.updateNodeContent(node.id, "<p>Il pleuvait sur la ville.</p>", 5);
    const second = await repo.createProject("Le suivant");
    await useManuscriptStore.getState().openProject(first.id);
    await show();
    expect(text()).toContain(FIRST_RUN);
    act(() => button("lancer la relecture").click());
    await settle();

    const readAt = useCoherenceStore.getState().readAt!;
    expect(readAt).toMatch(/^\d{4}-\d{2}-\d{2}T/);
    expect(cards()).toHaveLength(0);
    expect(text()).not.toContain(FIRST_RUN);
    expect(text()).toContain(nothingFound(new Date(readAt)));
    expect(buttons()).toEqual(["relire à nouveau"]);

    // Another manuscript has not been read; the first one's reading is still known on return.
    await act(() => useManuscriptStore.getState().openProject(second.id));
    await settle();
    expect(text()).toContain(FIRST_RUN);
    expect(buttons()).toEqual(["lancer la relecture"]);
    await act(() => useManuscriptStore.getState().openProject(first.id));
    await settle();
    expect(text()).toContain(nothingFound(new Date(readAt)));
    expect(buttons()).toEqual(["relire à nouveau"]);
  });

  it.each([
    [new Date(2026, 11, 18, 10, 5), "du 18 décembre à 10 h 05."],
    [new Date(2026, 2, 1, 9, 0), "du 1er mars à 9 h 00."],
    [new Date(2025, 7, 15, 23, 59), "du 15 août 2025 à 23 h 59."],
  ])("a reading that found nothing on %s ran %s", (at, when) => {
    expect(nothingFound(at, new Date(2026, 11, 18, 12, 0))).toBe(`Aucune incohérence trouvée lors de la relecture ${when}`);
  });

  it("moves a finding set aside to its own list, and back", async () => {
    engine();
    const { projectId } = await openBook();
    await repo.addFindings(projectId, [{ kind: "redite", entityId: null, nodeId: null, claim: null, excerpt: "un", detail: "deux" }]);
    await show();
    expect(cards()).toHaveLength(1);
    // Its chapter is gone: no chapter named, nothing to open.
    expect(cards()[0].querySelector(".eyebrow")!.textContent).toBe("redite");
    expect(buttons()).toEqual(["relire à nouveau", "c'est voulu"]);

    act(() => button("c'est voulu").click());
    await settle();
    expect(cards()).toHaveLength(0);
    expect(text()).toContain(ALL_SET_ASIDE);
    expect(buttons()).toEqual(["relire à nouveau", "voir ce que vous avez écarté (1)"]);
    expect((await repo.listFindings(projectId))[0].dismissed).toBe(true);

    act(() => button("voir ce que vous avez écarté (1)").click());
    expect(cards()).toHaveLength(1);
    expect(cards()[0].parentElement!.classList.contains("opacity-60")).toBe(true);
    expect(buttons()).toEqual(["relire à nouveau", "masquer ce que vous avez écarté (1)", "remettre"]);

    act(() => button("remettre").click());
    await settle();
    expect(text()).not.toContain(ALL_SET_ASIDE);
    expect(buttons()).toEqual(["relire à nouveau", "c'est voulu"]);
  });

  it("with the small chat model says why there is no reading, and still lists the findings", async () => {
    engine({ status: { status: "running", modelId: "ministral-3b" } });
    const { projectId } = await openBook();
    await repo.addFindings(projectId, [{ kind: "redite", entityId: null, nodeId: null, claim: null, excerpt: "un", detail: "deux" }]);
    await show();
    expect(text()).toContain(ECO_NOTICE);
    expect(buttons()).toEqual(["c'est voulu"]);
    expect(cards()).toHaveLength(1);
  });

  it("keeps the last error in view, and the findings stored before a reading until it replaces them", async () => {
    engine();
    const { projectId } = await openBook();
    await repo.addFindings(projectId, [{ kind: "redite", entityId: null, nodeId: null, claim: null, excerpt: "ancien", detail: "deux" }]);
    await show();
    act(() => useCoherenceStore.setState({ error: "le lecteur de cohérence ne répond pas : error sending request", step: { label: "lecture du manuscrit", done: 0, total: 3 } }));
    expect(text()).toContain("le lecteur de cohérence ne répond pas : error sending request");
    expect(cards()).toHaveLength(1);
    expect(text()).not.toContain(ALL_SET_ASIDE);
    act(() => button("arrêter").click());
    act(() => useCoherenceStore.setState({ findings: [finding({ dismissed: true })], step: null }));
    // All set aside, but that notice only once no reading is under way.
    expect(text()).toContain(ALL_SET_ASIDE);
  });
});

describe("StepMeter", () => {
  it.each([
    [{ label: "lecture du manuscrit", done: 2, total: 5 }, "40%", "lecture du manuscrit — 3 sur 5"],
    [{ label: "préparation", done: 0, total: 1 }, "0%", "préparation"],
    [{ label: "relecture de Marie", done: 0, total: 0 }, "0%", "relecture de Marie"],
    [{ label: "relecture de Marie", done: 7, total: 2 }, "100%", "relecture de Marie — 8 sur 2"],
  ])("%j fills %s and reads %s", (step, width, line) => {
    view = render(<StepMeter step={step} />);
    expect(view.container.querySelector<HTMLElement>(".meter-fill")!.style.width).toBe(width);
    expect(view.container.querySelector("p")!.textContent).toBe(line);
  });
});
