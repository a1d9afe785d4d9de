// What every desktop test needs: the test build of the application in its real window, under
// Debian's WebKitWebDriver (the whole run sits inside `xvfb-run -a`). Each launch gets a
// driver of its own on a free loopback port and fresh XDG folders, so no test sees another's
// database, web storage or settings; the application inherits them through the driver's
// environment. Every command goes through the one keep-alive client of ./webdriver.ts.
//
//   const desk = useApp();                       // a fresh application for each test
//   const answer = await desk.app.invoke("engine_status");
//   await desk.app.screenshot("start");
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { createServer, type AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { afterAll, afterEach, beforeEach } from "vitest";
import { REPO, RESULTS } from "../paths.ts";
import { closeConnections, driverReady, newSession, type Session } from "./webdriver.ts";

/** The test build: the application with WebDriver automation behind `--automation`. */
export const APP_BINARY = path.join(REPO, "build", "test", "ardel");
export const DRIVER = "/usr/bin/WebKitWebDriver";
/** The page's origin in the window. */
export const PAGE_ORIGIN = "ardel://localhost";

/** How a call of the page's bridge ended, as the page saw it. */
export type InvokeOutcome =
  | { ok: true; value: unknown }
  | { ok: false; error: string; type: string; isError: boolean };

export interface LaunchOptions {
  /** More environment for the application (ARDEL_TEST_SAVE_PATH, ...). */
  env?: Record<string, string>;
  /** Another copy of the test build to start (one with a binaries/ folder beside it). */
  binary?: string;
  /** Leave the guided tour to show on the first manuscript (by default it counts as seen). */
  tour?: boolean;
  /**
   * Runs once the launch's folders exist and before the application starts, to put files in
   * place that the page reads as it loads (model files in the data folder, ...).
   */
  prepare?: (dirs: AppDirs) => void | Promise<void>;
}

/** The temporary folders of one launch; `root` holds them all and a scratch folder. */
export interface AppDirs {
  root: string;
  config: string;
  data: string;
  cache: string;
  scratch: string;
}

export interface App {
  readonly session: Session;
  /** The temporary folders of this launch. */
  readonly dirs: AppDirs;
  /** Calls `window.__ardel.invoke` in the page and reports how the promise settled. */
  invoke(cmd: string, args?: Record<string, unknown>): Promise<InvokeOutcome>;
  /** Runs a function body in the page. */
  execute<T = unknown>(script: string, ...args: unknown[]): Promise<T>;
  /** Saves a PNG of the page under test-results/desktop/NAME.png; answers its path. */
  screenshot(name: string): Promise<string>;
  /** The page as a PNG, once what the page changed last has been painted. */
  settledScreenshot(): Promise<Buffer>;
  /** Process ids of the application (not its web processes), found by its process group. */
  appPids(): number[];
  /** What the driver and the application wrote on their standard streams. */
  log(): string;
  /** Ends the session, the driver and the application, and removes the folders. */
  close(): Promise<void>;
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

/** Polls `probe` until it answers a value other than undefined/false, or fails after `ms`. */
export async function waitFor<T>(what: string, ms: number, probe: () => Promise<T | undefined | false>): Promise<T> {
  const deadline = Date.now() + ms;
  let last: unknown;
  for (;;) {
    try {
      const v = await probe();
      if (v !== undefined && v !== false) return v;
    } catch (err) {
      last = err;
    }
    if (Date.now() > deadline) {
      throw new Error(`timed out waiting for ${what}${last ? `: ${String(last)}` : ""}`);
    }
    await sleep(50);
  }
}

function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address() as AddressInfo;
      server.close(() => resolve(port));
    });
  });
}

/** Members of a process group, from /proc (comm names the program). */
function groupMembers(pgid: number): Array<{ pid: number; comm: string }> {
  const out: Array<{ pid: number; comm: string }> = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    let stat: string;
    try {
      stat = readFileSync(`/proc/${entry}/stat`, "utf8");
    } catch {
      continue; // ended between the listing and the read
    }
    // pid (comm) state ppid pgrp ...; comm may hold spaces and parentheses.
    const close = stat.lastIndexOf(")");
    const comm = stat.slice(stat.indexOf("(") + 1, close);
    const fields = stat.slice(close + 2).split(" ");
    if (Number(fields[2]) === pgid && fields[0] !== "Z") out.push({ pid: Number(entry), comm });
  }
  return out;
}

const running = new Set<ChildProcess>();
process.on("exit", () => {
  // A test run that dies must not leave a driver or a window behind.
  for (const child of running) {
    try {
      if (child.pid) process.kill(-child.pid, "SIGKILL");
    } catch {
      // the group is already gone
    }
  }
});

async function stopGroup(child: ChildProcess): Promise<void> {
  if (!child.pid || child.exitCode !== null || child.signalCode !== null) {
    running.delete(child);
    return;
  }
  const exited = new Promise<void>((resolve) => child.once("exit", () => resolve()));
  try {
    process.kill(-child.pid, "SIGTERM");
  } catch {
    // the group is already gone
  }
  const killed = await Promise.race([exited.then(() => true), sleep(5_000).then(() => false)]);
  if (!killed) {
    try {
      process.kill(-child.pid, "SIGKILL");
    } catch {
      // the group is already gone
    }
    await exited;
  }
  running.delete(child);
}

/**
 * The window's snapshot shows the last painted frame: let the page finish its transitions and
 * paint what it just changed (fonts that finished loading, styles set by a script) first.
 */
async function settledScreenshot(s: Session): Promise<Buffer> {
  await s.executeAsync(
    `const done = arguments[arguments.length - 1];
     document.fonts.ready
       .then(() => Promise.allSettled(document.getAnimations().map((a) => a.finished)))
       .then(() => requestAnimationFrame(() => requestAnimationFrame(() => done(null))));`,
  );
  return s.screenshot();
}

/** Starts a driver and a session on the test build, and waits until the page is ready. */
export async function launchApp(options: LaunchOptions = {}): Promise<App> {
  const binary = options.binary ?? APP_BINARY;
  if (!existsSync(binary)) throw new Error(`no test build at ${binary}: build the target ardel in build/test`);
  const root = mkdtempSync(path.join(tmpdir(), "ardel-desktop-"));
  const dirs: AppDirs = {
    root,
    config: path.join(root, "config"),
    data: path.join(root, "data"),
    cache: path.join(root, "cache"),
    scratch: path.join(root, "scratch"),
  };
  for (const d of [dirs.config, dirs.data, dirs.cache, dirs.scratch]) mkdirSync(d);
  try {
    await options.prepare?.(dirs);
  } catch (err) {
    rmSync(root, { recursive: true, force: true });
    throw err;
  }

  const port = await freePort();
  const base = `http://127.0.0.1:${port}`;
  const logChunks: string[] = [];
  const driver = spawn(DRIVER, [`--port=${port}`], {
    detached: true, // its own process group: the application and its web processes join it
    stdio: ["ignore", "pipe", "pipe"],
    env: {
      ...process.env,
      XDG_CONFIG_HOME: dirs.config,
      XDG_DATA_HOME: dirs.data,
      XDG_CACHE_HOME: dirs.cache,
      GSETTINGS_BACKEND: "memory",
      NO_AT_BRIDGE: "1",
      // The update check 30 s after start stays on the machine: a closed loopback port.
      ARDEL_TEST_UPDATES: "http://127.0.0.1:1",
      ...options.env,
    },
  });
  running.add(driver);
  driver.stdout?.on("data", (c: Buffer) => logChunks.push(c.toString("utf8")));
  driver.stderr?.on("data", (c: Buffer) => logChunks.push(c.toString("utf8")));
  const log = () => logChunks.join("");

  let session: Session | null = null;
  const close = async () => {
    try {
      if (session) {
        await session.delete().catch((err: unknown) => {
          // The window may already be closed (a test closed it): the session then is gone too.
          logChunks.push(`\n[harness] delete session: ${String(err)}\n`);
        });
      }
    } finally {
      await stopGroup(driver);
      rmSync(root, { recursive: true, force: true });
    }
  };

  try {
    await waitFor("WebKitWebDriver to listen", 15_000, async () => {
      if (driver.exitCode !== null) throw new Error(`the driver exited with ${driver.exitCode}`);
      return driverReady(base);
    });
    session = await newSession(base, {
      "webkitgtk:browserOptions": { binary, args: ["--automation"] },
    });
    const s = session;
    await s.setTimeouts({ script: 30_000, pageLoad: 30_000 });
    await waitFor("the page to load with its bridge", 20_000, () =>
      s.execute<boolean>("return document.readyState === 'complete' && !!window.__ardel;"),
    );
    // The tour is offered once a manuscript exists, and covers the page while it runs.
    if (!options.tour) await s.execute("localStorage.setItem('ardel:guide-vu', '1');");
  } catch (err) {
    const detail = log();
    await close();
    throw new Error(`${(err as Error).message}\n--- driver and application output ---\n${detail}`);
  }

  const s = session;
  return {
    session: s,
    dirs,
    invoke(cmd, args) {
      return s.executeAsync<InvokeOutcome>(
        `const done = arguments[arguments.length - 1];
         const cmd = arguments[0];
         const args = arguments.length > 2 ? arguments[1] : undefined;
         Promise.resolve()
           .then(() => (args === undefined ? window.__ardel.invoke(cmd) : window.__ardel.invoke(cmd, args)))
           .then(
             (value) => done({ ok: true, value: value === undefined ? null : value }),
             (error) => done({ ok: false, error: typeof error === "string" ? error : String(error),
                               type: typeof error, isError: error instanceof Error }));`,
        ...(args === undefined ? [cmd] : [cmd, args]),
      );
    },
    execute: (script, ...args) => s.execute(script, ...args),
    async screenshot(name) {
      const dir = path.join(RESULTS, "desktop");
      mkdirSync(dir, { recursive: true });
      const file = path.join(dir, `${name}.png`);
      writeFileSync(file, await settledScreenshot(s));
      return file;
    },
    settledScreenshot: () => settledScreenshot(s),
    appPids: () =>
      driver.pid ? groupMembers(driver.pid).filter((p) => p.comm === path.basename(binary).slice(0, 15)).map((p) => p.pid) : [],
    log,
    close,
  };
}

/** A fresh application for each test of the enclosing block. */
export function useApp(options: LaunchOptions | (() => LaunchOptions) = {}): { readonly app: App } {
  let current: App | null = null;
  beforeEach(async () => {
    current = await launchApp(typeof options === "function" ? options() : options);
  });
  afterEach(async () => {
    const app = current;
    current = null;
    await app?.close();
  });
  afterAll(() => closeConnections());
  return {
    get app() {
      if (!current) throw new Error("the application starts in beforeEach");
      return current;
    },
  };
}
