// The loopback stand-ins of the test tree as the desktop tests use them: a copy of the test
// build with the inference-server stand-in in a binaries/ folder beside it, stand-in model
// files in a launch's data folder (each a JSON behaviour naming its request log), and the
// log's reading (which processes the application started).
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { REPO } from "../paths.ts";
import { afterEach } from "vitest";
import { APP_BINARY, launchApp, waitFor, type App, type AppDirs, type LaunchOptions } from "./harness.ts";

/** The inference-server stand-in of the test build. */
export const STANDIN = path.join(REPO, "build", "test", "tests", "fakes", "llama_server", "llama-server");
/** The model hub stand-in of the test build. */
export const HUB = path.join(REPO, "build", "test", "tests", "fakes", "ardel-fake-hub");
/** The file names of the catalogue's smallest chat model and of the embedding model. */
export const CHAT_FILE = "Ministral-3-3B-Instruct-2512-Q4_K_M.gguf";
export const EMBEDDER_FILE = "multilingual-e5-base-Q8_0.gguf";

export interface StandInBuild {
  /** The executable to launch. */
  readonly binary: string;
  /** Puts the stand-in in the binaries/ folder (the application looks for it at each use). */
  link(): void;
  /** Removes the copy. */
  remove(): void;
}

/**
 * A copy of the test build with the inference-server stand-in in a binaries/ folder beside it.
 * With `linked: false` the folder starts empty, so the page finds no inference server at launch
 * and leaves the engine to the test; `link()` then makes it available.
 */
export function buildWithStandIn(options: { linked?: boolean } = {}): StandInBuild {
  const dir = mkdtempSync(path.join(tmpdir(), "ardel-bin-"));
  const binary = path.join(dir, "ardel");
  copyFileSync(APP_BINARY, binary);
  mkdirSync(path.join(dir, "binaries"));
  const link = () => symlinkSync(STANDIN, path.join(dir, "binaries", "llama-server"));
  if (options.linked ?? true) link();
  return { binary, link, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

/**
 * Waits for the page's first screen (the first-manuscript screen of a fresh profile). The page
 * asks whether the inference server exists as it opens its database, the shell answers that at
 * once, and the screen waits for several database answers queued behind it: once it shows, the
 * assistant has decided whether there is an inference server.
 */
export async function waitForFirstScreen(app: App): Promise<void> {
  await waitFor("the first-manuscript screen", 20_000, () =>
    app.execute<boolean>(`return !!document.querySelector('input[placeholder="Titre de votre roman"]');`),
  );
}

/** The application's models folder in a launch's data folder. */
export function modelsDir(dirs: Pick<AppDirs, "data">): string {
  return path.join(dirs.data, "digital.corvane.ardel", "models");
}

/**
 * Places a stand-in model: its behaviour as JSON, with the path of the request log that every
 * server started on it appends to (in the launch's scratch folder). Answers that log's path.
 */
export function placeModel(dirs: Pick<AppDirs, "data" | "scratch">, file: string, behaviour: Record<string, unknown>): string {
  const log = path.join(dirs.scratch, "standin.log");
  mkdirSync(modelsDir(dirs), { recursive: true });
  writeFileSync(path.join(modelsDir(dirs), file), JSON.stringify({ ...behaviour, log }));
  return log;
}

/** The process ids of the servers started on a stand-in model, in start order. */
export function standinPids(log: string): number[] {
  if (!existsSync(log)) return [];
  return readFileSync(log, "utf8")
    .split("\n")
    .filter(Boolean)
    .map((line) => JSON.parse(line) as { event: string; pid?: number })
    .filter((r) => r.event === "start" && typeof r.pid === "number")
    .map((r) => r.pid!);
}

/** The bodies of the chat requests a stand-in's log holds, oldest first (none without a log). */
export function chatRequests<T = Record<string, unknown>>(log: string): T[] {
  if (!existsSync(log)) return [];
  return readFileSync(log, "utf8")
    .split("\n")
    .filter(Boolean)
    .map((line) => JSON.parse(line) as { event: string; path?: string; body?: string })
    .filter((r) => r.event === "request" && r.path === "/v1/chat/completions")
    .map((r) => JSON.parse(r.body!) as T);
}

/** Whether a process runs (a zombie does not count). */
export function alive(pid: number): boolean {
  try {
    return !readFileSync(`/proc/${pid}/stat`, "utf8").includes(") Z ");
  } catch {
    return false; // gone between the test and the read
  }
}

export interface Launches {
  /** Launches the application; it is closed after the test. */
  start(options: LaunchOptions): Promise<App>;
  /** A copy of the test build with the stand-in linked; removed after the test. */
  standInBuild(): string;
  /** Runs after the test, before the launches made so far are closed (last added, first run). */
  onCleanup(fn: () => Promise<void> | void): void;
}

/** For a test file: launches and stand-in builds that go away after each test. */
export function useLaunches(): Launches {
  const cleanups: Array<() => Promise<void> | void> = [];
  afterEach(async () => {
    while (cleanups.length) await cleanups.pop()!();
  });
  return {
    async start(options) {
      const app = await launchApp(options);
      cleanups.push(() => app.close());
      return app;
    },
    standInBuild() {
      const build = buildWithStandIn();
      cleanups.push(build.remove);
      return build.binary;
    },
    onCleanup: (fn) => void cleanups.push(fn),
  };
}
