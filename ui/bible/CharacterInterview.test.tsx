// The interview over the real assistant store and a fake desktop shell: its answer is complete
// when its own request ends, whatever other stream ends meanwhile; a request that was never
// sent adds nothing; another entry drops what comes back.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Entity } from "../data/records";
import { entityRecord } from "../data/testing/records";
import { ENGINE_DONE, ENGINE_TOKEN } from "../shell/events";
import { useFakeShell, type FakeShell } from "../shell/testing/fakeShell";
import { act, render, typeInto, type Rendered } from "../widgets/testing/testRender";
import type * as StoreModule from "../assistant/assistantStore";
import type * as InterviewModule from "./CharacterInterview";
import { interviewSystemPrompt } from "./interview";

const shell = useFakeShell();

const jeanne = entityRecord("j", "Jeanne", { fields: { Âge: "32" } });
const paul = entityRecord("p", "Paul");

// The store subscribes once per module life: each test loads its own copies.
let store: typeof StoreModule;
let ui: typeof InterviewModule;
beforeEach(async () => {
  vi.resetModules();
  store = await import("../assistant/assistantStore");
  ui = await import("./CharacterInterview");
});

let shown: Rendered | null = null;
afterEach(() => {
  shown?.unmount();
  shown = null;
});

async function settle(): Promise<void> {
  await act(async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  });
}

/** A shell whose engine runs (or not) and holds every stream open until the test ends it. */
async function engine(status: "running" | "starting" | "none"): Promise<{ fake: FakeShell; finish: () => Promise<void> }> {
  const fake = shell();
  let finish: () => void = () => {};
  fake
    .on("engine_runtime_available", () => true)
    .on("engine_hardware", () => ({ totalRamGb: 16, availableRamGb: 9, cores: 8, unifiedMemory: false, vramGb: 0, freeDiskGb: 50, profile: "standard" }))
    .on("engine_models", () => [])
    .on("engine_status", () => (status === "running" ? { status: "running", modelId: "ministral-3b" } : status === "starting" ? { status: "starting", modelId: "ministral-3b" } : { status: "off" }))
    .on("engine_generate", () => new Promise((resolve) => (finish = () => resolve(null))));
  await store.useAssistantStore.getState().init();
  return {
    fake,
    finish: async () => {
      finish();
      await settle();
    },
  };
}

function show(entity: Entity, onKeep = vi.fn()): HTMLElement {
  shown = render(<ui.CharacterInterview key={entity.id} entity={entity} relations={[]} others={[]} onKeep={onKeep} />);
  return shown.container;
}

async function ask(c: HTMLElement, question: string): Promise<void> {
  const area = c.querySelector("textarea")!;
  typeInto(area, question);
  act(() => {
    area.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
  });
  await settle();
}

const turns = (c: HTMLElement) => [...c.querySelectorAll<HTMLElement>("[data-turn]")].map((t) => [t.dataset.turn, t.textContent]);
const button = (c: HTMLElement) => c.querySelector<HTMLButtonElement>("button.btn-primary")!;

describe("the character interview", () => {
  it("waits for its own request to end, not for another stream's end", async () => {
    const { fake, finish } = await engine("running");
    const c = show(jeanne);
    await ask(c, "  Où étiez-vous ?  ");

    const request = fake.calls.find((call) => call.cmd === "engine_generate")!.args!.request;
    expect(request).toEqual({
      id: "interview-j:1",
      system: interviewSystemPrompt(jeanne, [], []),
      messages: [{ role: "user", content: "Où étiez-vous ?" }],
      temperature: 0.9,
      maxTokens: 320,
    });
    expect(turns(c)).toEqual([["user", "vousOù étiez-vous ?"], ["assistant", "Jeanneil cherche ses mots…"]]);

    act(() => fake.emit(ENGINE_TOKEN, { id: "interview-j:1", delta: "Sur " }));
    // Another panel's stream ends: this answer goes on, and is still the one in progress.
    act(() => fake.emit(ENGINE_DONE, { id: "discussion", error: null }));
    expect(store.useAssistantStore.getState().generating).toBe("interview-j");
    act(() => fake.emit(ENGINE_TOKEN, { id: "interview-j:1", delta: "le quai." }));
    // The streamed text is redrawn at the next frame.
    await vi.waitFor(() => expect(turns(c).at(-1)).toEqual(["assistant", "JeanneSur le quai.▍"]));
    expect(button(c).textContent).toBe("il répond…");

    act(() => fake.emit(ENGINE_DONE, { id: "interview-j:1", error: null }));
    await finish();
    expect(turns(c)).toEqual([["user", "vousOù étiez-vous ?"], ["assistant", "JeanneSur le quai.garder dans mes idées"]]);
    expect(button(c).textContent).toBe("demander");

    // The next question carries the whole conversation.
    await ask(c, "Seule ?");
    const second = fake.calls.filter((call) => call.cmd === "engine_generate")[1]!.args!.request as { messages: unknown };
    expect(second.messages).toEqual([
      { role: "user", content: "Où étiez-vous ?" },
      { role: "assistant", content: "Sur le quai." },
      { role: "user", content: "Seule ?" },
    ]);
  });

  it.each([
    ["still starting", "starting" as const, store_STILL_STARTING],
    ["with no model installed", "none" as const, store_NOT_INSTALLED],
  ])("adds nothing and shows why when nothing is sent (%s)", async (_what, status, message) => {
    const { fake } = await engine(status);
    // An earlier answer of this entry still sits in its slot: it must not come back.
    act(() => fake.emit(ENGINE_TOKEN, { id: "interview-j", delta: "Une vieille réponse." }));
    const c = show(jeanne);
    await ask(c, "Qui êtes-vous ?");
    expect(fake.calls.some((call) => call.cmd === "engine_generate")).toBe(false);
    expect(turns(c)).toEqual([["user", "vousQui êtes-vous ?"]]);
    expect(c.querySelector('[role="status"]')?.textContent).toBe(message());
    expect(button(c).textContent).toBe("demander");
  });

  it("redraws an answer that comes fast once per frame, not once per piece", async () => {
    const { fake, finish } = await engine("running");
    const c = show(jeanne);
    await ask(c, "Où étiez-vous ?");
    const streaming = c.querySelectorAll("[data-turn]")[1]!;
    let changes = 0;
    const watch = new MutationObserver((records) => void (changes += records.length));
    watch.observe(streaming, { subtree: true, childList: true, characterData: true });
    // Each piece comes as an event of its own, as the engine's do.
    for (let i = 0; i < 200; i++) act(() => fake.emit(ENGINE_TOKEN, { id: "interview-j:1", delta: "x" }));
    await vi.waitFor(() => expect(turns(c).at(-1)).toEqual(["assistant", `Jeanne${"x".repeat(200)}▍`]));
    changes += watch.takeRecords().length;
    watch.disconnect();
    expect(changes).toBeLessThan(10);
    await finish();
  });

  it("drops the answer when another entry is shown meanwhile", async () => {
    const { fake, finish } = await engine("running");
    const c = show(jeanne);
    await ask(c, "Où étiez-vous ?");
    act(() => fake.emit(ENGINE_TOKEN, { id: "interview-j:1", delta: "Ici." }));
    shown!.rerender(<ui.CharacterInterview key="p" entity={paul} relations={[]} others={[]} onKeep={vi.fn()} />);
    act(() => fake.emit(ENGINE_DONE, { id: "interview-j:1", error: null }));
    await finish();
    expect(turns(c)).toEqual([]);
    expect(c.querySelector("textarea")!.placeholder).toBe("Que voulez-vous demander à Paul ?");
  });

  it("folds long turns once a new question is asked, and never one of exactly 180 characters", async () => {
    const { fake, finish } = await engine("running");
    const keep = vi.fn();
    const c = show(jeanne, keep);
    const long = "a".repeat(181);
    await ask(c, "a".repeat(180));
    act(() => fake.emit(ENGINE_TOKEN, { id: "interview-j:1", delta: long }));
    act(() => fake.emit(ENGINE_DONE, { id: "interview-j:1", error: null }));
    await finish();
    // The new answer shows whole and can be kept.
    const answer = () => c.querySelectorAll<HTMLElement>("[data-turn]")[1]!;
    expect(answer().dataset.folded).toBeUndefined();
    act(() => [...answer().querySelectorAll("button")].find((b) => b.textContent === "garder dans mes idées")!.click());
    expect(keep).toHaveBeenCalledWith(long);

    await ask(c, "Et alors ?");
    const [question, folded] = c.querySelectorAll<HTMLElement>("[data-turn]");
    expect(question!.dataset.folded).toBeUndefined();
    expect(folded!.dataset.folded).toBe("true");
    expect(folded!.textContent).toContain("déplier");
    expect(folded!.textContent).not.toContain("garder dans mes idées");
  });
});

function store_STILL_STARTING(): string {
  return store.STILL_STARTING;
}
function store_NOT_INSTALLED(): string {
  return store.NOT_INSTALLED;
}
