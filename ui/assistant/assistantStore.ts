// The page's one store of the local assistant: whether the inference server's program is on
// this machine, the hardware, the chat models, the chat server's status, the running
// download, the last error to show, the text streamed so far for every request id, which
// request is streaming, and the selection gesture shown in the suggestion panel.
//
// It starts the chosen chat model by itself once per page life, and it is the only caller of
// `EngineClient.generate`: gestures, the discussion, the try-it box, the interview and the
// field filling all stream through `suggest` or `generate`, and read their answer from
// `output` under their request id, filled by the token events whoever asked.
import { create } from "zustand";
import {
  EMBEDDER_ID,
  EngineClient,
  errorMessage,
  singleTurn,
  type DownloadProgress,
  type EngineStatus,
  type HardwareInfo,
  type ModelEntry,
  type Request,
  type Turn,
} from "./engineClient";
import { pickModel } from "./modelChoice";
import { gesturePrompt, wordsMorePrompt, type Gesture, type GestureInput } from "./prompts";

/** A gesture, `more` or `generate` asked for while no chat model is installed. */
export const NOT_INSTALLED = "l'assistance n'est pas installée";
/** The same while the chosen model is still starting (it takes a while to load). */
export const STILL_STARTING = "l'assistance se prépare\u2026 réessayez dans un instant";

/** Output slot of a gesture's answer. */
export const PROPOSITION = "proposition";
/** Output slot of the words gesture's second answer ("aller plus loin"). */
export const PROPOSITION_MORE = "proposition-suite";

/** Where a gesture was asked for: the selection's editor positions in the open node. */
export interface SuggestionRange {
  from: number;
  to: number;
  /** The node the editor showed; the answer must not be written into another one. */
  nodeId: string | null;
}

/** The selection gesture shown in the suggestion panel. */
export interface SelectionSuggestion extends SuggestionRange {
  gesture: Gesture;
  /** The selected text when the gesture was asked for. */
  original: string;
  input: GestureInput;
}

export interface GenerateOptions {
  temperature?: number;
  maxTokens?: number;
}

export interface AssistantState {
  /** `init` has finished its first reading. */
  ready: boolean;
  /** The inference server's program is on this machine; decided once by `init`. */
  runtime: boolean;
  hardware: HardwareInfo | null;
  /** The chat models with their install state, in the engine's order. */
  models: ModelEntry[];
  status: EngineStatus;
  progress: DownloadProgress | null;
  error: string | null;
  /** Text streamed so far, by request id; an absent slot reads as "" (see `slotText`). */
  output: ReadonlyMap<string, string>;
  /** Id of the generation in progress. */
  generating: string | null;
  suggestion: SelectionSuggestion | null;

  init(): Promise<void>;
  warmUp(): Promise<void>;
  refreshModels(): Promise<void>;
  /** Deletes the other chat models; the bytes freed, or null on failure (then `error` says why). */
  freeSpace(keepModelId: string): Promise<number | null>;
  download(modelId: string): Promise<void>;
  cancelDownload(): Promise<void>;
  start(modelId: string): Promise<void>;
  /** True when a chat model runs; starts the chosen one when none runs nor starts. */
  ensureRunning(): Promise<boolean>;
  stop(): Promise<void>;
  suggest(gesture: Gesture, range: SuggestionRange, input: GestureInput): Promise<void>;
  refine(consigne: string): Promise<void>;
  more(): Promise<void>;
  clearSuggestion(): void;
  /** Empties one output slot (a caller that has read its answer). */
  clearSlot(id: string): void;
  /** Streams an answer into the slot `id`; when it resolves, the slot holds the whole answer. */
  generate(id: string, system: string, messages: Turn[], options?: GenerateOptions): Promise<void>;
}

/** The text of an output slot. */
export function slotText(output: ReadonlyMap<string, string>, id: string): string {
  return output.get(id) ?? "";
}

function withSlots(output: ReadonlyMap<string, string>, ids: string[]): Map<string, string> {
  const next = new Map(output);
  for (const id of ids) next.set(id, "");
  return next;
}

// The engine's events are subscribed once per page life, however many times `init` runs
// (the root, the assistant screen and the coherence screen all call it), and never removed.
let subscribed = false;

export const useAssistantStore = create<AssistantState>()((set, get) => {
  /**
   * Makes sure a chat model runs before a request is sent. When it cannot, `error` tells the
   * writer why: the start's own failure, or that the model is still starting, or that none is
   * installed.
   */
  async function readyToSend(): Promise<boolean> {
    if (await get().ensureRunning()) return true;
    const { error, status } = get();
    set({ error: error ?? (status.status === "starting" ? STILL_STARTING : NOT_INSTALLED) });
    return false;
  }

  /** Streams a request; the text comes through the token events, the end through the done event. */
  async function send(request: Request): Promise<void> {
    try {
      await EngineClient.generate(request);
    } catch (err) {
      set({ error: errorMessage(err), generating: null });
    }
  }

  function subscribe(): Promise<unknown> {
    return Promise.all([
      EngineClient.onStatus((status) =>
        set(status.status === "failed" ? { status, error: status.message } : { status }),
      ),
      EngineClient.onDownload((progress) => set({ progress })),
      EngineClient.onToken((id, delta) =>
        set((s) => {
          const output = new Map(s.output);
          output.set(id, slotText(s.output, id) + delta);
          return { output };
        }),
      ),
      // The first end of any stream ends `generating`, whichever id it names.
      EngineClient.onDone((_id, error) => set((s) => ({ generating: null, error: error ?? s.error }))),
    ]);
  }

  return {
    ready: false,
    runtime: false,
    hardware: null,
    models: [],
    status: { status: "off" },
    progress: null,
    error: null,
    output: new Map(),
    generating: null,
    suggestion: null,

    async init() {
      if (get().ready) return;
      if (!(await EngineClient.runtimeAvailable())) {
        set({ ready: true, runtime: false });
        return;
      }
      const [hardware, models, status] = await Promise.all([
        EngineClient.hardware(),
        EngineClient.models(),
        EngineClient.status(),
      ]);
      // An overlapping call that read first has stored its reading and may have started a
      // model since: this older status must not replace what the events have told.
      if (get().ready) return;
      set({ ready: true, runtime: true, hardware, models, status });
      if (subscribed) return;
      // Set before subscribing, so an overlapping `init` neither subscribes nor warms up again.
      subscribed = true;
      await subscribe();
      void get().warmUp();
    },

    async warmUp() {
      const { runtime, status, models } = get();
      if (!runtime || status.status !== "off") return;
      const model = pickModel(models, status);
      if (!model) return;
      try {
        set({ status: await EngineClient.start(model.id) });
      } catch {
        // A failed start also arrives as a "failed" status event, which sets `error`.
      }
    },

    async refreshModels() {
      set({ models: await EngineClient.models() });
    },

    async freeSpace(keepModelId) {
      set({ error: null });
      try {
        const freed = await EngineClient.freeSpace(keepModelId);
        const [models, hardware] = await Promise.all([EngineClient.models(), EngineClient.hardware()]);
        set({ models, hardware });
        return freed;
      } catch (err) {
        set({ error: errorMessage(err) });
        return null;
      }
    },

    async download(modelId) {
      set({ error: null, progress: { modelId, received: 0, total: 0 } });
      try {
        await EngineClient.download(modelId);
        await get().refreshModels();
        set({ progress: null });
        // A newly installed chat model becomes the one in use; the embedding model is started
        // on demand by the coherence reader, never here.
        if (modelId !== EMBEDDER_ID) await get().start(modelId);
      } catch (err) {
        set({ error: errorMessage(err) });
        // A stopped download leaves a partial file: its card offers to resume it. When even the
        // list cannot be read, the download's own failure is what the writer is told.
        await get()
          .refreshModels()
          .catch(() => undefined);
      } finally {
        set({ progress: null });
      }
    },

    async cancelDownload() {
      await EngineClient.cancelDownload();
    },

    async start(modelId) {
      set({ error: null });
      try {
        set({ status: await EngineClient.start(modelId) });
      } catch (err) {
        set({ error: errorMessage(err) });
      }
    },

    async ensureRunning() {
      set({ error: null });
      const { status, models } = get();
      if (status.status === "running") return true;
      // No second start, and no waiting for this one.
      if (status.status === "starting") return false;
      const model = pickModel(models, status);
      if (!model) return false;
      await get().start(model.id);
      return get().status.status === "running";
    },

    async stop() {
      await EngineClient.stop();
    },

    async suggest(gesture, range, input) {
      if (!(await readyToSend())) return;
      const prompt = gesturePrompt(gesture, input);
      set((s) => ({
        suggestion: { gesture, from: range.from, to: range.to, nodeId: range.nodeId, original: input.selection, input },
        error: null,
        generating: PROPOSITION,
        output: withSlots(s.output, [PROPOSITION, PROPOSITION_MORE]),
      }));
      await send({
        id: PROPOSITION,
        system: prompt.system,
        messages: singleTurn(prompt.prompt),
        temperature: prompt.temperature,
        maxTokens: prompt.maxTokens,
      });
    },

    async refine(consigne) {
      const { suggestion, generating } = get();
      if (!suggestion || generating !== null) return;
      const { consigne: _previous, ...input } = suggestion.input;
      const trimmed = consigne.trim();
      await get().suggest(
        suggestion.gesture,
        { from: suggestion.from, to: suggestion.to, nodeId: suggestion.nodeId },
        trimmed === "" ? input : { ...input, consigne: trimmed },
      );
    },

    async more() {
      if (!get().suggestion || get().generating !== null) return;
      if (!(await readyToSend())) return;
      // Read again: the panel may have been closed while the model was being checked.
      const suggestion = get().suggestion;
      if (!suggestion) return;
      const prompt = wordsMorePrompt(suggestion.input);
      set((s) => ({ error: null, generating: PROPOSITION_MORE, output: withSlots(s.output, [PROPOSITION_MORE]) }));
      await send({
        id: PROPOSITION_MORE,
        system: prompt.system,
        messages: singleTurn(prompt.prompt),
        temperature: prompt.temperature,
        maxTokens: prompt.maxTokens,
      });
    },

    clearSuggestion() {
      set((s) => ({ suggestion: null, output: withSlots(s.output, [PROPOSITION, PROPOSITION_MORE]) }));
    },

    clearSlot(id) {
      set((s) => ({ output: withSlots(s.output, [id]) }));
    },

    async generate(id, system, messages, options = {}) {
      if (!(await readyToSend())) return;
      set((s) => ({ error: null, generating: id, output: withSlots(s.output, [id]) }));
      const request: Request = { id, system, messages };
      // An option left out takes the engine's default; it is never sent empty.
      if (options.temperature !== undefined) request.temperature = options.temperature;
      if (options.maxTokens !== undefined) request.maxTokens = options.maxTokens;
      await send(request);
    },
  };
});
