import { beforeEach, describe, expect, it } from "vitest";
import type { Node } from "../data/records";
import { useManuscriptStore } from "../data/stores/manuscriptStore";
import { useFakeShell } from "../shell/testing/fakeShell";
import { act, buttonNamed, textsOf, typeInto, useRender } from "../widgets/testing/testRender";
import { AssistantScreen } from "./AssistantScreen";
import { useAssistantStore } from "./assistantStore";
import type { DownloadProgress, EngineStatus, ModelEntry } from "./engineClient";
import { ModelList } from "./ModelList";
import { HARDWARE } from "./testing/fakeEngine";

const GIB = 1024 ** 3;
const shell = useFakeShell();

function entry(id: string, profile: ModelEntry["profile"], over: Partial<ModelEntry> = {}): ModelEntry {
  return {
    id,
    label: `Ministral ${id}`,
    repo: "mistralai/x",
    file: `${id}.gguf`,
    profile,
    approxGb: 2,
    installed: false,
    recommended: false,
    partialBytes: 0,
    sizeBytes: 0,
    ...over,
  };
}

const running = (modelId: string): EngineStatus => ({ status: "running", modelId });

const show = useRender();
beforeEach(() => {
  useAssistantStore.setState({ ...useAssistantStore.getInitialState(), ready: true, runtime: true, hardware: HARDWARE });
  useManuscriptStore.setState(useManuscriptStore.getInitialState(), true);
});

const diskSection = (root: ParentNode) =>
  [...root.querySelectorAll("section")].find((s) => s.querySelector("h2")?.textContent === "Place sur le disque");

describe("ModelList", () => {
  it("without the inference server says so, and keeps its foot", () => {
    useAssistantStore.setState({ runtime: false });
    const root = show(<ModelList />);
    expect(textsOf(root, "p")).toEqual([
      "L'assistance n'est pas encore installée sur cet ordinateur.",
      "Une assistance s'installe une seule fois et reste sur votre disque. En installer une seconde n'efface pas la première : pour reprendre la place, voyez « Place sur le disque », à droite.",
    ]);
  });

  it.each([
    [
      "an interrupted download offers to resume it, with a point",
      entry("m", "eco", { partialBytes: 1.5 * GIB }),
      { status: "off" } as EngineStatus,
      null,
      ["installation interrompue à 1.5 Go — elle reprendra là où elle s'est arrêtée"],
      ["reprendre"],
    ],
    [
      "a download shows its progress and can be cancelled",
      entry("m", "eco", { partialBytes: 1.5 * GIB }),
      { status: "off" } as EngineStatus,
      { modelId: "m", received: 0.5 * GIB, total: 2 * GIB },
      ["installation · 0.5 sur 2.0 Go"],
      ["annuler"],
    ],
    ["before the first progress", entry("m", "eco"), { status: "off" } as EngineStatus, { modelId: "m", received: 0, total: 0 }, ["installation…"], ["annuler"]],
    ["an installed model not in use", entry("m", "eco", { installed: true }), running("other"), null, ["installée"], ["basculer"]],
    ["the model in use", entry("m", "eco", { installed: true }), running("m"), null, ["prête"], ["mettre en veille"]],
    ["the model starting", entry("m", "eco", { installed: true }), { status: "starting", modelId: "m" } as EngineStatus, null, ["préparation…"], ["mettre en veille"]],
  ])("%s", (_, model, status, progress, lines, buttons) => {
    useAssistantStore.setState({ models: [model], status, progress: progress as DownloadProgress | null });
    const root = show(<ModelList />);
    const card = root.querySelector("[data-model-id=m]")!;
    for (const line of lines) expect(textsOf(card, "p, span")).toContain(line);
    expect(textsOf(card, "button")).toEqual(buttons);
    const active = status.status !== "off" && status.status !== "failed" && status.modelId === "m";
    expect(card.classList.contains("is-active")).toBe(active);
  });

  it("fills the meter from the download's figures, and an unknown total leaves it empty", () => {
    useAssistantStore.setState({ models: [entry("m", "eco")], progress: { modelId: "m", received: 3, total: 4 } });
    const root = show(<ModelList />);
    expect((root.querySelector(".meter-fill") as HTMLElement).style.width).toBe("75%");
    act(() => useAssistantStore.setState({ progress: { modelId: "m", received: 3, total: 0 } }));
    expect((root.querySelector(".meter-fill") as HTMLElement).style.width).toBe("0%");
  });

  it("presents each profile, the recommended one marked, and installs nothing else during a download", () => {
    useAssistantStore.setState({
      models: [
        entry("a", "eco", { approxGb: 2 }),
        entry("b", "standard", { approxGb: 5.2, recommended: true, partialBytes: GIB }),
        entry("c", "ample", { approxGb: 8.15 }),
      ],
      progress: { modelId: "a", received: 1, total: 2 },
    });
    const root = show(<ModelList />);
    expect(textsOf(root, ".title-2")).toEqual(["Rapide", "Équilibré", "Approfondi"]);
    expect(textsOf(root, "[data-model-id=b] .eyebrow")).toEqual(["conseillé ici"]);
    expect(textsOf(root, "[data-model-id=c] p").at(-1)).toBe("8.2 Go sur le disque · Ministral c");
    expect(buttonNamed(root.querySelector("[data-model-id=b]")!, "reprendre")!.disabled).toBe(true);
    expect(buttonNamed(root.querySelector("[data-model-id=c]")!, "installer")!.disabled).toBe(true);
  });
});

describe("DiskSpaceSection", () => {
  const models = [
    entry("ministral-3b", "eco", { installed: true, sizeBytes: 5.2 * GIB }),
    entry("ministral-8b", "standard", { installed: true, sizeBytes: 5 * GIB }),
    entry("ministral-14b", "ample", { partialBytes: 2 * GIB }),
  ];

  it("names the kept profile and the others in list order, with the plural, and frees their space", async () => {
    const fake = shell()
      .on("engine_free_space", () => 7.2 * GIB)
      .on("engine_models", () => [{ ...models[0]!, installed: false, sizeBytes: 0 }, models[1]!, { ...models[2]!, partialBytes: 0 }])
      .on("engine_hardware", () => HARDWARE);
    useAssistantStore.setState({ models, status: running("ministral-8b") });
    const root = show(<AssistantScreen />);
    const section = () => diskSection(root)!;
    expect(textsOf(section(), "p")).toEqual([
      "ardel ne se sert que d'une assistance à la fois : en ce moment, Équilibré. Rapide et Approfondi occupent encore 7,2 Go sur votre disque. Vos textes n'y sont pour rien et n'y perdront rien.",
    ]);
    act(() => buttonNamed(section(), "libérer l'espace")!.click());
    expect(textsOf(section(), "p")[1]).toBe(
      "Effacer Rapide et Approfondi ? Vous pourrez les réinstaller plus tard depuis la liste à gauche, mais il faudra tout retélécharger.",
    );
    await act(async () => buttonNamed(section(), "effacer")!.click());
    expect(fake.calls.find((c) => c.cmd === "engine_free_space")?.args).toEqual({ keep: "ministral-8b" });
    expect(textsOf(section(), "p")).toEqual(["7,2 Go libérés. ardel garde Équilibré, celle dont vous vous servez."]);
  });

  it("speaks of one other model in the singular", () => {
    useAssistantStore.setState({ models: models.slice(0, 2), status: running("ministral-8b") });
    const root = show(<AssistantScreen />);
    expect(textsOf(diskSection(root)!, "p")[0]).toContain(". Rapide occupe encore 5,2 Go sur votre disque.");
    act(() => buttonNamed(diskSection(root)!, "libérer l'espace")!.click());
    expect(textsOf(diskSection(root)!, "p")[1]).toContain("Effacer Rapide ? Vous pourrez la réinstaller");
  });

  it("waits for a download to end before it frees anything", () => {
    useAssistantStore.setState({ models, status: running("ministral-8b"), progress: { modelId: "ministral-14b", received: 1, total: 2 } });
    const root = show(<AssistantScreen />);
    expect(buttonNamed(diskSection(root)!, "libérer l'espace")!.disabled).toBe(true);
  });

  it.each([
    ["no model in use", [entry("a", "eco", { partialBytes: 5 })], running("a")],
    ["nothing else on the disk", [entry("a", "eco", { installed: true, sizeBytes: 5 }), entry("b", "standard")], running("a")],
  ])("shows nothing with %s", (_, list, status) => {
    useAssistantStore.setState({ models: list, status });
    const root = show(<AssistantScreen />);
    expect(diskSection(root)).toBeUndefined();
  });
});

describe("AssistantScreen", () => {
  it("stays empty until the assistant has read the machine", () => {
    useAssistantStore.setState({ ready: false });
    shell().on("engine_runtime_available", () => new Promise(() => {}));
    const root = show(<AssistantScreen />);
    expect(root.textContent).toBe("");
    expect(root.querySelector("[data-tour=assistance]")).not.toBeNull();
  });

  it("rounds the machine's figures to whole gigabytes, halves upward", () => {
    useAssistantStore.setState({ hardware: { ...HARDWARE, totalRamGb: 15.5, freeDiskGb: 63.49 } });
    const root = show(<AssistantScreen />);
    expect(textsOf(root, "[data-testid=machine]")).toEqual([
      "Votre machine dispose de 16 Go de mémoire et de 63 Go libres sur le disque.",
    ]);
    expect(textsOf(root, "section p")).toEqual(["Installez une assistance à gauche pour l'essayer ici."]);
  });

  it.each([
    ["demander", { status: "running", modelId: "m" } as EngineStatus, null],
    ["elle écrit…", { status: "running", modelId: "m" } as EngineStatus, "discussion"],
    ["elle se prépare…", { status: "starting", modelId: "m" } as EngineStatus, null],
  ])("labels the try-it button %j", (label, status, generating) => {
    useAssistantStore.setState({ models: [entry("m", "eco", { installed: true })], status, generating });
    const root = show(<AssistantScreen />);
    expect(buttonNamed(root, label)).toBeDefined();
  });

  it("starts from the open chapter's text, and leaves the field alone for an empty chapter", () => {
    const chapter = { id: "n1", projectId: "p1", title: "Chapitre 1", content: "<p>Il pleut.</p><p>Le vent.</p>" } as Node;
    useManuscriptStore.setState({ projectId: "p1", nodes: [chapter], nodeId: "n1" });
    useAssistantStore.setState({ models: [entry("m", "eco", { installed: true })], status: running("m") });
    const root = show(<AssistantScreen />);
    const field = root.querySelector("textarea")!;
    typeInto(field, "Ma question");
    act(() => useManuscriptStore.setState({ nodes: [{ ...chapter, content: "<p> </p>" }] }));
    act(() => buttonNamed(root, "partir de « Chapitre 1 »")!.click());
    expect(field.value).toBe("Ma question");
    act(() => useManuscriptStore.setState({ nodes: [chapter] }));
    act(() => buttonNamed(root, "partir de « Chapitre 1 »")!.click());
    expect(field.value).toBe("Continuez ce passage, sans le répéter :\n\nIl pleut.\nLe vent.");
  });

  it("shows the model's answer as text, never as markup, and the last error in a card", () => {
    useAssistantStore.setState({
      models: [entry("m", "eco", { installed: true })],
      status: running("m"),
      output: new Map([["essai", "<img src=x onerror=alert(1)>\nLa nuit."]]),
      error: "téléchargement interrompu",
    });
    const root = show(<AssistantScreen />);
    const answer = root.querySelector(".card p")!;
    expect(answer.textContent).toBe("<img src=x onerror=alert(1)>\nLa nuit.");
    expect(answer.querySelector("img")).toBeNull();
    expect(textsOf(root, "[role=alert]")).toEqual(["téléchargement interrompu"]);
  });
});
