import { beforeEach, describe, expect, it, vi } from "vitest";
import { ENGINE_DONE, ENGINE_DOWNLOAD, ENGINE_STATUS, ENGINE_TOKEN } from "../shell/events";
import { useFakeShell, type FakeShell } from "../shell/testing/fakeShell";
import type { InvokeArgs } from "../shell/ipc";
import type * as StoreModule from "./assistantStore";
import { EngineClient, type Request } from "./engineClient";
import { ASSISTANT_RULES, DOSSIER_HEADER } from "./prompts";
import { HARDWARE, fakeEngine, model, settle, type EngineOptions, type StreamAnswer } from "./testing/fakeEngine";

const EVENTS = [ENGINE_STATUS, ENGINE_DOWNLOAD, ENGINE_TOKEN, ENGINE_DONE];
const shell = useFakeShell();

// The page's store subscribes to the engine once in its life: each test loads its own copy of
// the module.
let mod: typeof StoreModule;
beforeEach(async () => {
  vi.resetModules();
  mod = await import("./assistantStore");
});
const store = () => mod.useAssistantStore;

/** A desktop shell whose engine behaves as the native one does. */
function engine(options: EngineOptions = {}): FakeShell {
  return fakeEngine(shell(), options);
}

const commands = (fake: FakeShell) => fake.calls.map((c) => c.cmd);
const sent = (fake: FakeShell, cmd: string) => fake.calls.filter((c) => c.cmd === cmd).map((c) => c.args);

const input = { selection: "la lagune", context: "Il pleuvait sur la lagune.", dossier: "Briant — personnage" };
const range = { from: 3, to: 12, nodeId: "n1" };

describe("init", () => {
  it("outside the desktop application is ready without a runtime and touches nothing", async () => {
    await store().getState().init();
    expect(store().getState()).toMatchObject({ ready: true, runtime: false, status: { status: "off" } });
  });

  it("without the inference server's program subscribes nothing and starts nothing", async () => {
    const fake = engine({ runtime: false });
    await store().getState().init();
    await settle();
    expect(store().getState()).toMatchObject({ ready: true, runtime: false, hardware: null, models: [] });
    expect(commands(fake)).toEqual(["engine_runtime_available"]);
    for (const event of EVENTS) expect(fake.listenerCount(event)).toBe(0);
  });

  it("reads the machine, subscribes once and starts the chosen model once, however often it is called", async () => {
    const fake = engine();
    await Promise.all([store().getState().init(), store().getState().init()]);
    await store().getState().init();
    for (const event of EVENTS) expect(fake.listenerCount(event)).toBe(1);
    await vi.waitFor(() => expect(store().getState().status).toEqual({ status: "running", modelId: "ministral-8b" }));
    expect(sent(fake, "engine_start")).toEqual([{ modelId: "ministral-8b" }]);
    expect(store().getState()).toMatchObject({ ready: true, runtime: true, hardware: HARDWARE, error: null });
  });

  it("keeps what the events told over the older reading of an overlapping call", async () => {
    const fake = engine();
    let release: () => void = () => {};
    let readings = 0;
    fake.on("engine_status", () =>
      ++readings === 1 ? { status: "off" } : new Promise((resolve) => (release = () => resolve({ status: "off" }))),
    );
    const first = store().getState().init();
    const second = store().getState().init();
    await first;
    await vi.waitFor(() => expect(store().getState().status.status).toBe("running"));
    release();
    await second;
    expect(store().getState().status).toEqual({ status: "running", modelId: "ministral-8b" });
  });

  it("stays not ready when a reading fails, and rejects", async () => {
    const fake = engine().on("engine_models", () => {
      throw "dossier de données introuvable : HOME";
    });
    await expect(store().getState().init()).rejects.toBe("dossier de données introuvable : HOME");
    expect(store().getState().ready).toBe(false);
    for (const event of EVENTS) expect(fake.listenerCount(event)).toBe(0);
  });
});

describe("warm-up at launch", () => {
  it.each([
    { name: "the installed recommended model when off", status: { status: "off" } as const, models: undefined, starts: "ministral-8b" },
    {
      name: "the first installed when none is recommended",
      status: { status: "off" } as const,
      models: [model("ministral-3b", false, true), model("ministral-8b", true), model("ministral-14b", true)],
      starts: "ministral-8b",
    },
    { name: "nothing when a model already runs", status: { status: "running", modelId: "ministral-3b" } as const, models: undefined, starts: null },
    { name: "nothing while a model starts", status: { status: "starting", modelId: "ministral-3b" } as const, models: undefined, starts: null },
    {
      name: "nothing when no model is installed",
      status: { status: "off" } as const,
      models: [model("ministral-3b", false, true), model("ministral-8b", false)],
      starts: null,
    },
  ])("starts $name", async ({ status, models, starts }) => {
    const fake = engine({ status, models });
    await store().getState().init();
    await settle();
    expect(sent(fake, "engine_start")).toEqual(starts ? [{ modelId: starts }] : []);
  });

  it("swallows a failed start; the failed status event tells the error", async () => {
    engine({ startFails: "le moteur n'a pas démarré : code 1" });
    await store().getState().init();
    await vi.waitFor(() => expect(store().getState().status.status).toBe("failed"));
    expect(store().getState().error).toBe("le moteur n'a pas démarré : code 1");
  });
});

describe("events", () => {
  it("fill slots of any id, end the generation and tell errors", async () => {
    const fake = engine({ status: { status: "running", modelId: "ministral-3b" } });
    await store().getState().init();
    store().setState({ generating: "discussion" });
    fake.emit(ENGINE_TOKEN, { id: "atelier-42", delta: "Âge" });
    fake.emit(ENGINE_TOKEN, { id: "atelier-42", delta: " : 14 ans" });
    fake.emit(ENGINE_DOWNLOAD, { modelId: "ministral-14b", received: 1, total: 9 });
    expect(mod.slotText(store().getState().output, "atelier-42")).toBe("Âge : 14 ans");
    expect(mod.slotText(store().getState().output, "essai")).toBe("");
    expect(store().getState().progress).toEqual({ modelId: "ministral-14b", received: 1, total: 9 });

    // The end of another id does not end the generation in progress; an end without error
    // keeps the last error.
    store().setState({ error: "avant" });
    fake.emit(ENGINE_DONE, { id: "atelier-42", error: null });
    expect(store().getState()).toMatchObject({ generating: "discussion", error: "avant" });
    fake.emit(ENGINE_DONE, { id: "discussion", error: "le moteur ne répond pas : x" });
    expect(store().getState().error).toBe("le moteur ne répond pas : x");

    fake.emit(ENGINE_STATUS, { status: "off" });
    expect(store().getState()).toMatchObject({ status: { status: "off" }, error: "le moteur ne répond pas : x" });
  });
});

describe("models", () => {
  it("downloads a chat model, reads the list again, then starts it", async () => {
    const fake = engine({ status: { status: "running", modelId: "ministral-8b" } });
    await store().getState().init();
    fake.calls.length = 0;
    const progressSeen: unknown[] = [];
    const unsubscribe = store().subscribe((s) => progressSeen.push(s.progress));
    await store().getState().download("ministral-14b");
    unsubscribe();
    expect(commands(fake)).toEqual(["engine_download", "engine_models", "engine_start"]);
    expect(progressSeen[0]).toEqual({ modelId: "ministral-14b", received: 0, total: 0 });
    expect(store().getState()).toMatchObject({ progress: null, error: null, status: { status: "running", modelId: "ministral-14b" } });
    expect(store().getState().models.find((m) => m.id === "ministral-14b")?.installed).toBe(true);
  });

  it("never starts the embedding model it downloads", async () => {
    const fake = engine();
    await store().getState().init();
    await vi.waitFor(() => expect(store().getState().status.status).toBe("running"));
    fake.calls.length = 0;
    await store().getState().download("lecteur-coherence");
    expect(commands(fake)).toEqual(["engine_download", "engine_models"]);
    expect(store().getState().progress).toBeNull();
  });

  it("ends a cancelled download with its sentence, no progress, and the partial file on its card", async () => {
    const fake = engine({ status: { status: "running", modelId: "ministral-8b" } });
    await store().getState().init();
    const partial = store()
      .getState()
      .models.map((m) => (m.id === "ministral-14b" ? { ...m, partialBytes: 4 } : m));
    fake.on("engine_download", (args) => {
      fake.emit(ENGINE_DOWNLOAD, { modelId: args?.modelId, received: 4, total: 10 });
      fake.on("engine_models", () => partial);
      throw "téléchargement interrompu";
    });
    fake.calls.length = 0;
    await store().getState().download("ministral-14b");
    expect(commands(fake)).toEqual(["engine_download", "engine_models"]);
    expect(store().getState()).toMatchObject({ progress: null, error: "téléchargement interrompu", models: partial });

    // A list that cannot be read either leaves the download's failure as the error.
    fake.on("engine_models", () => {
      throw "le moteur est occupé";
    });
    await store().getState().download("ministral-14b");
    expect(store().getState()).toMatchObject({ progress: null, error: "téléchargement interrompu" });
  });

  it("frees space, then reads the models and the machine again; a refusal becomes the error", async () => {
    const fake = engine();
    fake.on("engine_free_space", () => 5_000_000_000);
    expect(await store().getState().freeSpace("ministral-8b")).toBe(5_000_000_000);
    expect(commands(fake)).toEqual(["engine_free_space", "engine_models", "engine_hardware"]);
    expect(store().getState().hardware).toEqual(HARDWARE);

    fake.on("engine_free_space", () => {
      throw "une installation est en cours ; attendez qu'elle finisse";
    });
    expect(await store().getState().freeSpace("ministral-8b")).toBeNull();
    expect(store().getState().error).toBe("une installation est en cours ; attendez qu'elle finisse");
  });
});

describe("ensureRunning", () => {
  it.each([
    { name: "running: yes, at once", status: { status: "running", modelId: "ministral-3b" } as const, answer: true, starts: [] },
    { name: "starting: no, and no second start", status: { status: "starting", modelId: "ministral-3b" } as const, answer: false, starts: [] },
    { name: "off: starts the chosen model", status: { status: "off" } as const, answer: true, starts: [{ modelId: "ministral-8b" }] },
  ])("$name", async ({ status, answer, starts }) => {
    const fake = engine();
    store().setState({ status, models: [model("ministral-3b", true), model("ministral-8b", true, true)], error: "ancienne" });
    expect(await store().getState().ensureRunning()).toBe(answer);
    expect(sent(fake, "engine_start")).toEqual(starts);
    expect(store().getState().error).toBeNull();
  });
});

describe("asking the assistant", () => {
  const ACTIONS = {
    suggest: () => store().getState().suggest("rephrase", range, input),
    generate: () => store().getState().generate("essai", "S", [{ role: "user", content: "Q" }]),
    more: () => {
      store().setState({ suggestion: { gesture: "words", ...range, original: "la lagune", input } });
      return store().getState().more();
    },
  };

  describe.each(Object.entries(ACTIONS))("%s", (_name, act) => {
    it.each([
      { name: "with no model installed", models: [model("ministral-3b", false)], status: { status: "off" } as const, fails: undefined, error: "l'assistance n'est pas installée" },
      { name: "while the model starts", models: [model("ministral-3b", true)], status: { status: "starting", modelId: "ministral-3b" } as const, fails: undefined, error: "l'assistance se prépare\u2026 réessayez dans un instant" },
      { name: "when the start fails", models: [model("ministral-3b", true)], status: { status: "off" } as const, fails: "le moteur n'a pas démarré : code 1", error: "le moteur n'a pas démarré : code 1" },
    ])("sends nothing $name and says why", async ({ models, status, fails, error }) => {
      const fake = engine({ startFails: fails });
      store().setState({ ready: true, runtime: true, models, status });
      await act();
      expect(sent(fake, "engine_generate")).toEqual([]);
      expect(store().getState().error).toBe(error);
      expect(store().getState().generating).toBeNull();
    });
  });

  it("rephrases with the dossier in the system text, keeping where it was asked", async () => {
    const fake = engine({ status: { status: "running", modelId: "ministral-3b" } });
    await store().getState().init();
    await store().getState().suggest("rephrase", range, input);
    const [args] = sent(fake, "engine_generate") as Array<{ request: InvokeArgs }>;
    expect(args!.request).toMatchObject({
      id: "proposition:1",
      system: `${ASSISTANT_RULES}\n\n${DOSSIER_HEADER}\n\nBriant — personnage`,
      temperature: 0.85,
      maxTokens: 600,
    });
    expect(args!.request.messages).toEqual([{ role: "user", content: expect.stringContaining("la lagune") }]);
    const state = store().getState();
    expect(state.suggestion).toEqual({ gesture: "rephrase", from: 3, to: 12, nodeId: "n1", original: "la lagune", input });
    expect(mod.slotText(state.output, "proposition")).toBe("Il pleuvait.");
    expect(state.generating).toBeNull();
  });

  it("refines with the trimmed instruction, and without one when it is blank", async () => {
    const fake = engine({ status: { status: "running", modelId: "ministral-3b" } });
    await store().getState().init();
    await store().getState().suggest("correct", range, input);
    await store().getState().refine("  plus sec ");
    expect(store().getState().suggestion?.input).toEqual({ ...input, consigne: "plus sec" });
    await store().getState().refine("   ");
    expect(store().getState().suggestion?.input).toEqual(input);
    expect(store().getState().suggestion?.input).not.toHaveProperty("consigne");
    const prompts = (sent(fake, "engine_generate") as Array<{ request: { messages: Array<{ content: string }> } }>).map(
      (a) => a.request.messages[0]!.content,
    );
    expect(prompts).toHaveLength(3);
    expect(prompts[1]).toMatch(/L'auteur ajoute une consigne, elle prime sur le reste : plus sec$/);
    expect(prompts[2]).toBe(prompts[0]);
  });

  it("refuses to refine or go further while an answer streams", async () => {
    const fake = engine({ status: { status: "running", modelId: "ministral-3b" } });
    await store().getState().init();
    store().setState({ suggestion: { gesture: "words", ...range, original: "la lagune", input }, generating: "proposition" });
    await store().getState().refine("autre");
    await store().getState().more();
    expect(sent(fake, "engine_generate")).toEqual([]);
    expect(store().getState().suggestion?.input).toEqual(input);
  });

  it("goes further on the words gesture in its own slot", async () => {
    const fake = engine({ status: { status: "running", modelId: "ministral-3b" } });
    await store().getState().init();
    await store().getState().suggest("words", range, input);
    await store().getState().more();
    const requests = (sent(fake, "engine_generate") as Array<{ request: Record<string, unknown> }>).map((a) => a.request);
    expect(requests.map((r) => [r.id, r.maxTokens, r.temperature])).toEqual([
      ["proposition:1", 120, 0.8],
      ["proposition-suite:2", 300, 0.8],
    ]);
    expect(mod.slotText(store().getState().output, "proposition-suite")).toBe("Il pleuvait.");
    store().getState().clearSuggestion();
    expect(store().getState().suggestion).toBeNull();
    expect(mod.slotText(store().getState().output, "proposition")).toBe("");
  });

  it("sends only the options given, and a refused stream becomes the error", async () => {
    const fake = engine({ status: { status: "running", modelId: "ministral-3b" } });
    await store().getState().init();
    await store().getState().generate("discussion", "S", [{ role: "user", content: "Q" }]);
    await store().getState().generate("essai", "S", [], { temperature: 0.5 });
    expect(sent(fake, "engine_generate")).toStrictEqual([
      { request: { id: "discussion:1", system: "S", messages: [{ role: "user", content: "Q" }] } },
      { request: { id: "essai:2", system: "S", messages: [], temperature: 0.5 } },
    ]);

    fake.on("engine_generate", () => {
      throw "le moteur n'est pas démarré";
    });
    await store().getState().generate("essai", "S", []);
    expect(store().getState()).toMatchObject({ error: "le moteur n'est pas démarré", generating: null });
  });
});

describe("the factory", () => {
  it("makes stores that each subscribe once to the engine they are given", async () => {
    const fake = engine({ status: { status: "running", modelId: "ministral-3b" } });
    const first = mod.createAssistantStore(EngineClient);
    const second = mod.createAssistantStore(EngineClient);
    await Promise.all([first.getState().init(), first.getState().init(), second.getState().init()]);
    for (const event of EVENTS) expect(fake.listenerCount(event)).toBe(2);
  });
});

describe("requests of their own", () => {
  it("each slot shows only its latest request's pieces, and a request ends only itself", async () => {
    const held: Array<{ request: Request; end: () => Promise<void> }> = [];
    const fake = engine({
      status: { status: "running", modelId: "ministral-3b" },
      answer: (request) =>
        new Promise<StreamAnswer>((resolve) =>
          held.push({
            request,
            end: async () => {
              resolve({ pieces: [] });
              await settle();
            },
          }),
        ),
    });
    await store().getState().init();
    const say = (i: number, delta: string) => fake.emit(ENGINE_TOKEN, { id: held[i]!.request.id, delta });
    const streaming = () => [...store().getState().streaming].sort();

    const asked = [
      store().getState().generate("discussion", "S", []),
      store().getState().suggest("rephrase", range, input),
      store().getState().generate("interview-j", "S", []),
    ];
    await vi.waitFor(() => expect(held).toHaveLength(3));
    say(0, "a");
    say(1, "b");
    say(2, "c");
    await held[2]!.end();
    expect(streaming()).toEqual(["discussion", "proposition"]);
    expect(store().getState().generating).toBe("proposition");

    // Asked again, a slot shows only the new answer; the old stream's pieces and end go nowhere.
    const again = store().getState().generate("discussion", "S", []);
    await vi.waitFor(() => expect(held).toHaveLength(4));
    say(0, " vieux");
    say(3, "neuf");
    await held[0]!.end();
    expect(mod.slotText(store().getState().output, "discussion")).toBe("neuf");
    expect(streaming()).toEqual(["discussion", "proposition"]);
    expect(store().getState().generating).toBe("discussion");

    await held[3]!.end();
    expect(streaming()).toEqual(["proposition"]);
    expect(store().getState().generating).toBe("proposition");
    await held[1]!.end();
    await Promise.all([...asked, again]);
    expect(store().getState()).toMatchObject({ generating: null, streaming: new Set() });
    expect(["discussion", "proposition", "interview-j"].map((id) => mod.slotText(store().getState().output, id))).toEqual([
      "neuf",
      "b",
      "c",
    ]);
    expect(held.map((h) => h.request.id)).toEqual(["discussion:1", "proposition:2", "interview-j:3", "discussion:4"]);
  });
});
