// The page's one way to the local engine: one function per engine command, one subscription
// per engine event. No other page code invokes an `engine_*` command or listens to an engine
// event; the assistant, the coherence reader and the story bible all come through here.
//
// Inside the desktop shell each command function hands its call to the shell and returns the
// shell's promise as it is: it resolves with the command's JSON answer or rejects with the
// command's French sentence. In an ordinary browser there is no engine: the functions reject
// at once with `NO_ENGINE` (the shell layer's own text would speak of "cette action"), except
// `runtimeAvailable` (false), `releaseEmbedder` and `shutdown` (nothing to release).
import { ENGINE_DONE, ENGINE_DOWNLOAD, ENGINE_STATUS, ENGINE_TOKEN } from "../shell/events";
import { inDesktopShell, invoke, listen, type InvokeArgs, type UnlistenFn } from "../shell/ipc";

/** The catalogue id of the embedding model; it is installed like the others, never started as the chat model. */
export const EMBEDDER_ID = "lecteur-coherence";

/** What every engine function but three rejects with outside the desktop application. */
export const NO_ENGINE = "le moteur n'existe que dans l'application";

export type HardwareProfile = "eco" | "standard" | "ample";

/** The chat server's state, as `engine_status`, `engine_start` and "engine://status" tell it. */
export type EngineStatus =
  | { status: "off" }
  | { status: "starting"; modelId: string }
  | { status: "running"; modelId: string }
  | { status: "failed"; message: string };

/** One chat model of the catalogue with its install state on this machine. */
export interface ModelEntry {
  id: string;
  label: string;
  repo: string;
  file: string;
  profile: HardwareProfile | null;
  approxGb: number;
  installed: boolean;
  recommended: boolean;
  partialBytes: number;
  sizeBytes: number;
}

/** The embedding model's install state. */
export interface ModelInstallState {
  installed: boolean;
  partialBytes: number;
  approxGb: number;
}

export interface HardwareInfo {
  totalRamGb: number;
  availableRamGb: number;
  cores: number;
  unifiedMemory: boolean;
  vramGb: number;
  freeDiskGb: number;
  profile: HardwareProfile;
}

/** Payload of "engine://download": bytes of the model file received so far. */
export interface DownloadProgress {
  modelId: string;
  received: number;
  total: number;
}

/** One message of a conversation; the page writes the roles "user" and "assistant". */
export interface Turn {
  role: "user" | "assistant";
  content: string;
}

/**
 * A chat request. `id` names the output slot the streamed pieces go to. Without `temperature`
 * or `maxTokens` the engine's defaults apply (0.9 and 512).
 */
export interface Request {
  id: string;
  system: string;
  messages: Turn[];
  temperature?: number;
  maxTokens?: number;
}

export interface TokenEvent {
  id: string;
  delta: string;
}

export interface DoneEvent {
  id: string;
  error: string | null;
}

function command<T>(cmd: string, args?: InvokeArgs): Promise<T> {
  if (!inDesktopShell()) return Promise.reject(new Error(NO_ENGINE));
  return invoke<T>(cmd, args);
}

// The engine refuses a null where it expects a number: an option left unset is not sent.
function requestArgs(request: Request): InvokeArgs {
  const out: InvokeArgs = { id: request.id, system: request.system, messages: request.messages };
  if (typeof request.temperature === "number") out.temperature = request.temperature;
  if (typeof request.maxTokens === "number") out.maxTokens = request.maxTokens;
  return { request: out };
}

export const EngineClient = {
  hardware: () => command<HardwareInfo>("engine_hardware"),
  /** The three chat models, in catalogue order. */
  models: () => command<ModelEntry[]>("engine_models"),
  status: () => command<EngineStatus>("engine_status"),
  /** Whether the inference server's program is on this machine; false in a browser. */
  runtimeAvailable: (): Promise<boolean> =>
    inDesktopShell() ? invoke<boolean>("engine_runtime_available") : Promise.resolve(false),
  /** Resolves once the model file is downloaded, verified and in place. */
  download: (modelId: string) => command<null>("engine_download", { modelId }),
  cancelDownload: () => command<null>("engine_cancel_download"),
  /** (Re)starts the chat server on a chat model; resolves once it runs. */
  start: (modelId: string) => command<EngineStatus>("engine_start", { modelId }),
  stop: () => command<null>("engine_stop"),
  /** Stops both servers (before an update installs); nothing to stop in a browser. */
  shutdown: (): Promise<null | undefined> =>
    inDesktopShell() ? invoke<null>("engine_shutdown") : Promise.resolve(undefined),
  /** Streams the answer as token events, then a done event; resolves once the stream has ended. */
  generate: (request: Request) => command<null>("engine_generate", requestArgs(request)),
  /** The whole answer at once, without events. */
  complete: (request: Request) => command<string>("engine_complete", requestArgs(request)),
  embedder: () => command<ModelInstallState>("engine_embedder"),
  /** One vector per text, in the same order. */
  embed: (texts: string[]) => command<number[][]>("engine_embed", { texts }),
  /** Deletes every chat model but `keep`; resolves with the bytes freed. */
  freeSpace: (keep: string) => command<number>("engine_free_space", { keep }),
  releaseEmbedder: (): Promise<null | undefined> =>
    inDesktopShell() ? invoke<null>("engine_release_embedder") : Promise.resolve(undefined),

  // Subscriptions are made only inside the shell (after `runtimeAvailable` said true).
  onStatus: (callback: (status: EngineStatus) => void): Promise<UnlistenFn> => listen<EngineStatus>(ENGINE_STATUS, callback),
  onDownload: (callback: (progress: DownloadProgress) => void): Promise<UnlistenFn> =>
    listen<DownloadProgress>(ENGINE_DOWNLOAD, callback),
  onToken: (callback: (id: string, delta: string) => void): Promise<UnlistenFn> =>
    listen<TokenEvent>(ENGINE_TOKEN, (p) => callback(p.id, p.delta)),
  onDone: (callback: (id: string, error: string | null) => void): Promise<UnlistenFn> =>
    listen<DoneEvent>(ENGINE_DONE, (p) => callback(p.id, p.error ?? null)),
};

/** The message list of a one-question request. */
export function singleTurn(text: string): Turn[] {
  return [{ role: "user", content: text }];
}

/** The text to show for whatever a call rejected with or threw. */
export { errorMessage } from "../data/errorMessage";
