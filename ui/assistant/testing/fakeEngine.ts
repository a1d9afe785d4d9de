// The engine as the assistant's unit tests see it: a FakeShell whose engine commands behave
// as the native ones do. A start sends "starting" then "running" (or "failed") and answers;
// a download installs the model; a stream sends its pieces and its end before it answers.
// Not part of the page bundle: only tests import it.
import { ENGINE_DONE, ENGINE_DOWNLOAD, ENGINE_STATUS, ENGINE_TOKEN } from "../../shell/events";
import type { FakeShell } from "../../shell/testing/fakeShell";
import type { EngineStatus, HardwareInfo, ModelEntry, Request } from "../engineClient";

export const HARDWARE: HardwareInfo = {
  totalRamGb: 16,
  availableRamGb: 9,
  cores: 8,
  unifiedMemory: false,
  vramGb: 0,
  freeDiskGb: 120,
  profile: "standard",
};

export function model(id: string, installed: boolean, recommended = false): ModelEntry {
  return {
    id,
    label: id,
    repo: "mistralai/x",
    file: `${id}.gguf`,
    profile: "standard",
    approxGb: 5,
    installed,
    recommended,
    partialBytes: 0,
    sizeBytes: installed ? 5 : 0,
  };
}

/** How a stream answers: its pieces, then its end (with an error when one is given). */
export interface StreamAnswer {
  pieces: string[];
  error?: string;
}

export interface EngineOptions {
  runtime?: boolean;
  models?: ModelEntry[];
  status?: EngineStatus;
  /** What `engine_start` does: run (default), or refuse with this sentence. */
  startFails?: string;
  /**
   * The stream of each request (default: "Il " and "pleuvait."). A promise holds the stream
   * back until it settles; an answer given at once streams before the command answers.
   */
  answer?: (request: Request) => StreamAnswer | Promise<StreamAnswer>;
}

/** Answers the engine commands on `fake`; returns it. */
export function fakeEngine(fake: FakeShell, options: EngineOptions = {}): FakeShell {
  let status: EngineStatus = options.status ?? { status: "off" };
  let models = options.models ?? [model("ministral-3b", true), model("ministral-8b", true, true), model("ministral-14b", false)];
  const answer = options.answer ?? ((): StreamAnswer => ({ pieces: ["Il ", "pleuvait."] }));
  return fake
    .on("engine_runtime_available", () => options.runtime ?? true)
    .on("engine_hardware", () => HARDWARE)
    .on("engine_models", () => models)
    .on("engine_status", () => status)
    .on("engine_start", (args) => {
      const modelId = String(args?.modelId);
      fake.emit(ENGINE_STATUS, { status: "starting", modelId });
      if (options.startFails) {
        fake.emit(ENGINE_STATUS, { status: "failed", message: options.startFails });
        status = { status: "off" };
        throw options.startFails;
      }
      status = { status: "running", modelId };
      fake.emit(ENGINE_STATUS, status);
      return status;
    })
    .on("engine_download", (args) => {
      const modelId = String(args?.modelId);
      fake.emit(ENGINE_DOWNLOAD, { modelId, received: 10, total: 10 });
      models = models.map((m) => (m.id === modelId ? { ...m, installed: true } : m));
      return null;
    })
    .on("engine_generate", (args) => {
      const request = args?.request as unknown as Request;
      const stream = ({ pieces, error }: StreamAnswer) => {
        for (const delta of pieces) fake.emit(ENGINE_TOKEN, { id: request.id, delta });
        fake.emit(ENGINE_DONE, { id: request.id, error: error ?? null });
        if (error) throw error;
        return null;
      };
      const planned = answer(request);
      return planned instanceof Promise ? planned.then(stream) : stream(planned);
    });
}

/** Lets every pending promise settle: the fake shell answers on the next turns. */
export async function settle(): Promise<void> {
  for (let i = 0; i < 10; i++) await Promise.resolve();
}
