// The page's one store of the local assistant: whether the inference server's program is on
// this machine, the hardware, the chat models, the chat server's status, the running
// download, the last error to show, the text streamed so far in every output slot, which
// slots are streaming, and the selection gesture shown in the suggestion panel.
//
// It starts the chosen chat model by itself once per page life, and it is the only caller of
// `EngineClient.generate`: gestures, the discussion, the try-it box, the interview and the
// field filling all stream through `suggest` or `generate`, and read their answer from
// `output` under their slot's name ("proposition", "discussion", "interview-…").
//
// Each request goes to the engine under an id of its own, the slot's name followed by ":"
// and a number ("proposition:7"), so that two streams of one slot are told apart: a slot
// shows only the pieces of its latest request, and a request given up or overtaken writes
// nowhere and ends nothing.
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
import { gesturePrompt, wordsMorePrompt, type Gesture, type GestureInput, type GesturePrompt } from "./prompts";
import type { RangeTracker } from "./trackedRange";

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
  /** Follows the passage through the changes made since (text typed before it moves it). */
  tracker?: RangeTracker;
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
  /** Text streamed so far, by slot; an absent slot reads as "" (see `slotText`). */
  output: ReadonlyMap<string, string>;
  /** The slot of the latest request still streaming; null when none streams. */
  generating: string | null;
  /** Every slot whose latest request is still streaming. */
  streaming: ReadonlySet<string>;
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
  /**
   * Streams an answer into the slot `id`; when it resolves, the slot holds the whole answer
   * (unless another request of the same slot was made meanwhile: the slot then shows that one's).
   */
  generate(id: string, system: string, messages: Turn[], options?: GenerateOptions): Promise<void>;
}

/** The text of an output slot. */
export function slotText(output: ReadonlyMap<string, string>, id: string): string {
  return output.get(id) ?? "";
}

/** Whether the slot's latest request is still streaming. */
export function isStreaming(state: Pick<AssistantState, "streaming">, slot: string): boolean {
  return state.streaming.has(slot);
}

function withSlots(output: ReadonlyMap<string, string>, ids: string[]): Map<string, string> {
  const next = new Map(output);
  for (const id of ids) next.set(id, "");
  return next;
}

/** The streaming slots once `slot` has ended (or been given up), with the latest of them. */
function without(streaming: ReadonlySet<string>, slot: string): Pick<AssistantState, "generating" | "streaming"> {
  const next = new Set(streaming);
  next.delete(slot);
  return { streaming: next, generating: [...next].at(-1) ?? null };
}

/** What the store needs of the engine. */
export type AssistantEngine = typeof EngineClient;

export function createAssistantStore(engine: AssistantEngine) {
  // The engine's events are subscribed once per store, however many times `init` runs (the
  // root, the assistant screen and the coherence screen all call it), and never removed.
  let subscribed = false;
  // Requests are numbered from 1 in each store.
  let sent = 0;
  // The latest request of each slot, while it is that slot's; and the slot of every request
  // whose stream has not ended yet.
  const latest = new Map<string, string>();
  const slotOf = new Map<string, string>();

  return create<AssistantState>()((set, get) => {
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

    /** The slot's request is over: it writes nothing more and no longer counts as streaming. */
    function finish(slot: string, requestId: string, error: string | null): void {
      if (latest.get(slot) !== requestId) return;
      latest.delete(slot);
      set((s) => ({ ...without(s.streaming, slot), error: error ?? s.error }));
    }

    /** Gives up the slot's request, if one streams: whatever it still sends goes nowhere. */
    function abandon(slot: string): void {
      if (!latest.delete(slot)) return;
      set((s) => without(s.streaming, slot));
    }

    /** A new request of `slot`, its slot emptied; its id for the engine. */
    function begin(slot: string, change: Partial<AssistantState> = {}): string {
      const requestId = `${slot}:${++sent}`;
      latest.set(slot, requestId);
      slotOf.set(requestId, slot);
      set((s) => {
        const streaming = new Set(s.streaming);
        streaming.delete(slot);
        streaming.add(slot);
        return { ...change, error: null, generating: slot, streaming, output: withSlots(s.output, [slot]) };
      });
      return requestId;
    }

    /**
     * Streams a request; the text comes through the token events, the end through the done
     * event, or through the command's answer when it comes without one (a refusal before the
     * stream began).
     */
    async function send(request: Request): Promise<void> {
      const slot = slotOf.get(request.id)!;
      try {
        await engine.generate(request);
        finish(slot, request.id, null);
      } catch (err) {
        finish(slot, request.id, errorMessage(err));
      } finally {
        slotOf.delete(request.id);
      }
    }

    /** Streams a gesture's prompt as a one-question request. */
    function sendPrompt(id: string, prompt: GesturePrompt): Promise<void> {
      return send({
        id,
        system: prompt.system,
        messages: singleTurn(prompt.prompt),
        temperature: prompt.temperature,
        maxTokens: prompt.maxTokens,
      });
    }

    function subscribe(): Promise<unknown> {
      return Promise.all([
        engine.onStatus((status) =>
          set(status.status === "failed" ? { status, error: status.message } : { status }),
        ),
        engine.onDownload((progress) => set({ progress })),
        engine.onToken((id, delta) => {
          // A request of this store fills its slot while it is the slot's latest; pieces of
          // an id this store never sent fill a slot of that name.
          const slot = slotOf.get(id);
          if (slot !== undefined && latest.get(slot) !== id) return;
          const into = slot ?? id;
          set((s) => {
            const output = new Map(s.output);
            output.set(into, slotText(s.output, into) + delta);
            return { output };
          });
        }),
        // A stream's end ends its own request only, and only while it is its slot's latest;
        // the end of an id this store never sent ends nothing, though its error is told.
        engine.onDone((id, error) => {
          const slot = slotOf.get(id);
          if (slot !== undefined) finish(slot, id, error);
          else if (error !== null) set({ error });
        }),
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
      streaming: new Set(),
      suggestion: null,

      async init() {
        if (get().ready) return;
        if (!(await engine.runtimeAvailable())) {
          set({ ready: true, runtime: false });
          return;
        }
        const [hardware, models, status] = await Promise.all([
          engine.hardware(),
          engine.models(),
          engine.status(),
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
          set({ status: await engine.start(model.id) });
        } catch {
          // A failed start also arrives as a "failed" status event, which sets `error`.
        }
      },

      async refreshModels() {
        set({ models: await engine.models() });
      },

      async freeSpace(keepModelId) {
        set({ error: null });
        try {
          const freed = await engine.freeSpace(keepModelId);
          const [models, hardware] = await Promise.all([engine.models(), engine.hardware()]);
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
          await engine.download(modelId);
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
        await engine.cancelDownload();
      },

      async start(modelId) {
        set({ error: null });
        try {
          set({ status: await engine.start(modelId) });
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
        await engine.stop();
      },

      async suggest(gesture, range, input) {
        if (!(await readyToSend())) {
          // No suggestion is made: a passage followed for it is followed no longer.
          if (range.tracker !== get().suggestion?.tracker) range.tracker?.release();
          return;
        }
        const prompt = gesturePrompt(gesture, input);
        const previous = get().suggestion;
        if (previous?.tracker !== range.tracker) previous?.tracker?.release();
        const suggestion: SelectionSuggestion = {
          gesture,
          from: range.from,
          to: range.to,
          nodeId: range.nodeId,
          original: input.selection,
          input,
          ...(range.tracker ? { tracker: range.tracker } : {}),
        };
        // The second answer of the words gesture belonged to the suggestion this one replaces.
        abandon(PROPOSITION_MORE);
        set((s) => ({ output: withSlots(s.output, [PROPOSITION_MORE]) }));
        const id = begin(PROPOSITION, { suggestion });
        await sendPrompt(id, prompt);
      },

      async refine(consigne) {
        const { suggestion, generating } = get();
        if (!suggestion || generating !== null) return;
        const { consigne: _previous, ...input } = suggestion.input;
        const trimmed = consigne.trim();
        await get().suggest(
          suggestion.gesture,
          { from: suggestion.from, to: suggestion.to, nodeId: suggestion.nodeId, tracker: suggestion.tracker },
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
        const id = begin(PROPOSITION_MORE);
        await sendPrompt(id, prompt);
      },

      clearSuggestion() {
        // The answers still streaming for it are given up: a later gesture shows only its own.
        abandon(PROPOSITION);
        abandon(PROPOSITION_MORE);
        get().suggestion?.tracker?.release();
        set((s) => ({ suggestion: null, output: withSlots(s.output, [PROPOSITION, PROPOSITION_MORE]) }));
      },

      clearSlot(id) {
        set((s) => ({ output: withSlots(s.output, [id]) }));
      },

      async generate(id, system, messages, options = {}) {
        if (!(await readyToSend())) return;
        const request: Request = { id: begin(id), system, messages };
        // An option left out takes the engine's default; it is never sent empty.
        if (options.temperature !== undefined) request.temperature = options.temperature;
        if (options.maxTokens !== undefined) request.maxTokens = options.maxTokens;
        await send(request);
      },
    };
  });
}

export type AssistantStore = ReturnType<typeof createAssistantStore>;

/** The page's one assistant store. */
export const useAssistantStore: AssistantStore = createAssistantStore(EngineClient);
