import { describe, expect, it } from "vitest";
import { ENGINE_DONE, ENGINE_DOWNLOAD, ENGINE_STATUS, ENGINE_TOKEN } from "../shell/events";
import { useFakeShell } from "../shell/testing/fakeShell";
import { EMBEDDER_ID, EngineClient, NO_ENGINE, errorMessage, singleTurn, type Request } from "./engineClient";

const shell = useFakeShell();

const request: Request = { id: "essai", system: "S", messages: singleTurn("Q"), temperature: 0.85, maxTokens: 600 };

// Each function, how it is called, and the command and argument object it must send.
const CALLS: Array<{ name: string; call: () => Promise<unknown>; cmd: string; args: Record<string, unknown> }> = [
  { name: "hardware", call: () => EngineClient.hardware(), cmd: "engine_hardware", args: {} },
  { name: "models", call: () => EngineClient.models(), cmd: "engine_models", args: {} },
  { name: "status", call: () => EngineClient.status(), cmd: "engine_status", args: {} },
  { name: "runtimeAvailable", call: () => EngineClient.runtimeAvailable(), cmd: "engine_runtime_available", args: {} },
  { name: "download", call: () => EngineClient.download("ministral-8b"), cmd: "engine_download", args: { modelId: "ministral-8b" } },
  { name: "cancelDownload", call: () => EngineClient.cancelDownload(), cmd: "engine_cancel_download", args: {} },
  { name: "start", call: () => EngineClient.start("ministral-3b"), cmd: "engine_start", args: { modelId: "ministral-3b" } },
  { name: "stop", call: () => EngineClient.stop(), cmd: "engine_stop", args: {} },
  { name: "shutdown", call: () => EngineClient.shutdown(), cmd: "engine_shutdown", args: {} },
  { name: "generate", call: () => EngineClient.generate(request), cmd: "engine_generate", args: { request } },
  { name: "complete", call: () => EngineClient.complete(request), cmd: "engine_complete", args: { request } },
  {
    name: "generate without options",
    call: () => EngineClient.generate({ id: "d", system: "", messages: [] }),
    cmd: "engine_generate",
    args: { request: { id: "d", system: "", messages: [] } },
  },
  {
    name: "complete with options set to undefined",
    call: () => EngineClient.complete({ id: "v", system: "S", messages: [], temperature: undefined, maxTokens: 12 }),
    cmd: "engine_complete",
    args: { request: { id: "v", system: "S", messages: [], maxTokens: 12 } },
  },
  { name: "embedder", call: () => EngineClient.embedder(), cmd: "engine_embedder", args: {} },
  { name: "embed", call: () => EngineClient.embed(["a", "b"]), cmd: "engine_embed", args: { texts: ["a", "b"] } },
  { name: "freeSpace", call: () => EngineClient.freeSpace("ministral-3b"), cmd: "engine_free_space", args: { keep: "ministral-3b" } },
  { name: "releaseEmbedder", call: () => EngineClient.releaseEmbedder(), cmd: "engine_release_embedder", args: {} },
];

describe("outside the desktop application", () => {
  const resolving = new Set(["runtimeAvailable", "releaseEmbedder", "shutdown"]);

  it.each(CALLS.filter((c) => !resolving.has(c.name)))("$name rejects with the engine's absence", async ({ call }) => {
    const error = await call().then(
      () => null,
      (e: unknown) => e,
    );
    expect(error).toBeInstanceOf(Error);
    expect(errorMessage(error)).toBe(NO_ENGINE);
  });

  it("says there is no runtime and has nothing to release or shut down", async () => {
    await expect(EngineClient.runtimeAvailable()).resolves.toBe(false);
    await expect(EngineClient.releaseEmbedder()).resolves.toBeUndefined();
    await expect(EngineClient.shutdown()).resolves.toBeUndefined();
  });
});

describe("inside the desktop application", () => {
  it.each(CALLS)("$name sends $cmd with its exact arguments and answers the command's value", async ({ call, cmd, args }) => {
    const fake = shell().on(cmd, () => ({ answer: cmd }));
    await expect(call()).resolves.toEqual({ answer: cmd });
    expect(fake.calls).toHaveLength(1);
    // Exact keys: an option left out is not sent as an undefined or null key.
    expect(fake.calls[0]!.cmd).toBe(cmd);
    expect(fake.calls[0]!.args).toStrictEqual(args);
  });

  it("passes the command's refusal on as it came", async () => {
    shell().on("engine_start", () => {
      throw "ce modèle n'est pas encore téléchargé";
    });
    const error = await EngineClient.start("ministral-8b").catch((e: unknown) => e);
    expect(error).toBe("ce modèle n'est pas encore téléchargé");
    expect(errorMessage(error)).toBe("ce modèle n'est pas encore téléchargé");
  });

  it("hands each event's payload to its subscriber, tokens and ends as two arguments", async () => {
    const fake = shell();
    const seen: unknown[] = [];
    const stops = await Promise.all([
      EngineClient.onStatus((s) => seen.push(["status", s])),
      EngineClient.onDownload((p) => seen.push(["download", p])),
      EngineClient.onToken((id, delta) => seen.push(["token", id, delta])),
      EngineClient.onDone((id, error) => seen.push(["done", id, error])),
    ]);
    fake.emit(ENGINE_STATUS, { status: "running", modelId: "ministral-3b" });
    fake.emit(ENGINE_DOWNLOAD, { modelId: EMBEDDER_ID, received: 5, total: 10 });
    fake.emit(ENGINE_TOKEN, { id: "essai", delta: "Il " });
    fake.emit(ENGINE_DONE, { id: "essai", error: null });
    fake.emit(ENGINE_DONE, { id: "discussion", error: "le moteur ne répond pas : x" });
    expect(seen).toEqual([
      ["status", { status: "running", modelId: "ministral-3b" }],
      ["download", { modelId: EMBEDDER_ID, received: 5, total: 10 }],
      ["token", "essai", "Il "],
      ["done", "essai", null],
      ["done", "discussion", "le moteur ne répond pas : x"],
    ]);
    for (const stop of stops) await stop();
    for (const name of [ENGINE_STATUS, ENGINE_DOWNLOAD, ENGINE_TOKEN, ENGINE_DONE]) expect(fake.listenerCount(name)).toBe(0);
  });
});

describe("helpers", () => {
  it("singleTurn makes one user turn, the text unchanged", () => {
    expect(singleTurn("")).toEqual([{ role: "user", content: "" }]);
    expect(singleTurn(" a\n")).toEqual([{ role: "user", content: " a\n" }]);
  });

  it.each([
    { value: "téléchargement impossible : annulé", expected: "téléchargement impossible : annulé" },
    { value: new Error("boum"), expected: "boum" },
    { value: 3, expected: "3" },
    { value: null, expected: "null" },
  ])("errorMessage of $value", ({ value, expected }) => {
    expect(errorMessage(value)).toBe(expected);
  });
});
