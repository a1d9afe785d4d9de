// The local engine in the real window, with the loopback stand-ins of the test tree: a chat
// model started and stopped from the page with its status events, a streamed answer
// assembled from token events before the call resolves, and a model downloaded from the
// stand-in hub with its progress events. No stand-in process outlives the application.
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync, readFileSync, statSync } from "node:fs";
import path from "node:path";
import { createInterface } from "node:readline";
import { afterEach, describe, expect, it } from "vitest";
import { launchApp, waitFor, type App } from "./harness.ts";
import {
  CHAT_FILE,
  EMBEDDER_FILE,
  HUB,
  alive,
  buildWithStandIn as standInBuild,
  modelsDir,
  placeModel as placeIn,
  standinPids,
  waitForFirstScreen,
} from "./standins.ts";

const cleanups: Array<() => Promise<void> | void> = [];
afterEach(async () => {
  while (cleanups.length) await cleanups.pop()!();
});

async function start(options: Parameters<typeof launchApp>[0]): Promise<App> {
  const app = await launchApp(options);
  cleanups.push(() => app.close());
  return app;
}

/**
 * The application with the stand-in in its binaries/ folder, linked only once the page has
 * decided at launch that there is no inference server: the page's assistant then neither
 * listens nor starts a model, and these tests drive the engine alone.
 */
async function startWithStandIn(): Promise<App> {
  const build = standInBuild({ linked: false });
  cleanups.push(build.remove);
  const app = await start({ binary: build.binary });
  await waitForFirstScreen(app);
  build.link();
  return app;
}

const placeModel = (app: App, file: string, behaviour: Record<string, unknown>) => placeIn(app.dirs, file, behaviour);

/** Records every event of the given names in window.__seen, in order. */
async function recordEvents(app: App, names: string[]): Promise<void> {
  await app.session.executeAsync(
    `const done = arguments[arguments.length - 1];
     window.__seen = [];
     Promise.all(arguments[0].map((name) =>
       window.__ardel.listen(name, (payload) => window.__seen.push({ name, payload }))))
       .then(() => done(null), (e) => done(String(e)));`,
    names,
  );
}

const seen = (app: App) => app.execute<Array<{ name: string; payload: Record<string, unknown> }>>("return window.__seen;");

async function ok(app: App, cmd: string, args?: Record<string, unknown>): Promise<unknown> {
  const out = await app.invoke(cmd, args);
  if (!out.ok) throw new Error(`${cmd}: ${out.error}\n${app.log()}`);
  return out.value;
}

describe("the chat model in the window", () => {
  it("starts from the page with starting then running, stops with off, and leaves no server behind", async () => {
    const app = await startWithStandIn();
    const log = placeModel(app, CHAT_FILE, { healthDelayMs: 300 });
    expect(await ok(app, "engine_runtime_available")).toBe(true);
    await recordEvents(app, ["engine://status"]);

    expect(await ok(app, "engine_start", { modelId: "ministral-3b" })).toEqual({ status: "running", modelId: "ministral-3b" });
    expect(await ok(app, "engine_status")).toEqual({ status: "running", modelId: "ministral-3b" });
    const [first] = standinPids(log);
    expect(first && alive(first)).toBe(true);

    await ok(app, "engine_stop");
    await waitFor("the off event", 5_000, async () => (await seen(app)).length === 3);
    expect((await seen(app)).map((e) => e.payload)).toEqual([
      { status: "starting", modelId: "ministral-3b" },
      { status: "running", modelId: "ministral-3b" },
      { status: "off" },
    ]);
    await waitFor("the stopped server to end", 5_000, async () => !alive(first!));

    // Started again, then the window closes: the application takes its server with it.
    await ok(app, "engine_start", { modelId: "ministral-3b" });
    const pids = standinPids(log);
    expect(pids).toHaveLength(2);
    expect(alive(pids[1]!)).toBe(true);
    await app.session.closeWindow().catch(() => undefined);
    await waitFor("the application to exit", 15_000, async () => app.appPids().length === 0);
    for (const pid of pids) expect(alive(pid)).toBe(false);
  });

  it("turns the status off with an event when its server is killed, and starts again", async () => {
    const app = await startWithStandIn();
    const log = placeModel(app, CHAT_FILE, {});
    await recordEvents(app, ["engine://status"]);
    await ok(app, "engine_start", { modelId: "ministral-3b" });
    const [pid] = standinPids(log);
    process.kill(pid!, "SIGKILL");

    await waitFor("the off event", 10_000, async () => (await seen(app)).length === 3);
    expect((await seen(app)).map((e) => e.payload)).toEqual([
      { status: "starting", modelId: "ministral-3b" },
      { status: "running", modelId: "ministral-3b" },
      { status: "off" },
    ]);
    expect(await ok(app, "engine_status")).toEqual({ status: "off" });
    // What the assistant then offers: a start, which works.
    expect(await ok(app, "engine_start", { modelId: "ministral-3b" })).toEqual({ status: "running", modelId: "ministral-3b" });
  });

  it("streams an answer whose tokens all reach the page before the call resolves", async () => {
    const app = await startWithStandIn();
    const tokens = ["Il", " pleuvait", " sur", " la", " lagune", " —", " « enfin »", " dit", " Briant", "."];
    const log = placeModel(app, CHAT_FILE, { chat: { tokens, repeat: 20, pauseMs: 2 } });
    await ok(app, "engine_start", { modelId: "ministral-3b" });

    const result = await app.session.executeAsync<{ text: string; done: unknown[]; tokensAtAnswer: number; answer: unknown }>(
      `const finish = arguments[arguments.length - 1];
       const slot = { text: "", tokens: 0, done: [] };
       const id = "proposition";
       Promise.all([
         window.__ardel.listen("engine://token", (p) => { if (p.id === id) { slot.text += p.delta; slot.tokens++; } }),
         window.__ardel.listen("engine://done", (p) => { if (p.id === id) slot.done.push({ ...p, tokensSoFar: slot.tokens }); }),
       ]).then(() => window.__ardel.invoke("engine_generate", { request: {
           id, system: "Tu es un assistant d'écriture.", messages: [{ role: "user", content: "Continue." }],
           temperature: 0.85, maxTokens: 600 } }))
         .then((answer) => finish({ text: slot.text, done: slot.done, tokensAtAnswer: slot.tokens, answer }),
               (e) => finish({ text: slot.text, done: slot.done, tokensAtAnswer: slot.tokens, answer: "rejected: " + e }));`,
    );
    expect(result.answer).toBeNull();
    expect(result.text).toBe(tokens.join("").repeat(20));
    expect(result.done).toHaveLength(1);
    expect(result.done[0]).toMatchObject({ id: "proposition", error: null, tokensSoFar: result.tokensAtAnswer });

    // What the server was sent.
    const request = readFileSync(log, "utf8")
      .split("\n")
      .filter(Boolean)
      .map((l) => JSON.parse(l) as { event: string; path?: string; body?: string })
      .find((r) => r.event === "request" && r.path === "/v1/chat/completions");
    expect(request).toBeDefined();
    const body = JSON.parse(request!.body!) as Record<string, unknown>;
    expect(Object.keys(body)).toEqual(["messages", "temperature", "max_tokens", "stream"]);
    expect(body.messages).toEqual([
      { role: "system", content: "Tu es un assistant d'écriture." },
      { role: "user", content: "Continue." },
    ]);
  });
});

describe("a model download in the window", () => {
  it("fetches the embedding model from the hub with progress events", async () => {
    const hub: ChildProcess = spawn(HUB, ["--rate", "4000000", "--lifetime", "120"], { stdio: ["ignore", "pipe", "inherit"] });
    cleanups.push(() => {
      hub.kill("SIGTERM");
    });
    const base = await new Promise<string>((resolve, reject) => {
      const lines = createInterface({ input: hub.stdout! });
      lines.once("line", (line) => resolve(line.trim()));
      hub.once("exit", (code) => reject(new Error(`the hub stand-in exited with ${code}`)));
    });
    const app = await start({ env: { ARDEL_TEST_HUB: base } });
    await recordEvents(app, ["engine://download"]);
    expect(await ok(app, "engine_embedder")).toMatchObject({ installed: false });

    expect(await ok(app, "engine_download", { modelId: "lecteur-coherence" })).toBeNull();
    const file = path.join(modelsDir(app.dirs), EMBEDDER_FILE);
    expect(statSync(file).isFile()).toBe(true);
    expect(existsSync(`${file}.partial`)).toBe(false);
    expect(await ok(app, "engine_embedder")).toMatchObject({ installed: true, partialBytes: 0 });

    const events = (await seen(app)).map((e) => e.payload as { modelId: string; received: number; total: number });
    expect(events.length).toBeGreaterThan(1);
    const last = events[events.length - 1]!;
    expect(last).toEqual({ modelId: "lecteur-coherence", received: statSync(file).size, total: statSync(file).size });
    for (let i = 1; i < events.length; i++) expect(events[i]!.received).toBeGreaterThanOrEqual(events[i - 1]!.received);
  });
});
