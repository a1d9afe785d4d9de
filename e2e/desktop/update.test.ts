// Self-updating in the real window. A copy of the test build in a temporary folder is
// pointed at the update server's stand-in (ARDEL_TEST_UPDATES), which offers 0.1.8 signed
// with a key made for this run by Debian's minisign. The first check comes FIRST_CHECK_DELAY
// after start; the package is a small program that records that it ran.
//
// A click on the status bar's button then saves the open chapter's version, stops both
// local inference servers, writes the package over the executable and starts it. A package
// with one byte changed is refused: a console warning, no button, the executable as it was.
import { execFileSync, spawn, type ChildProcess } from "node:child_process";
import {
  copyFileSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  rmSync,
  statSync,
  symlinkSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { afterEach, describe, expect, it } from "vitest";
import { FIRST_CHECK_DELAY, RESTART_DELAY } from "../../ui/updates/updateTiming.ts";
import { REPO } from "../paths.ts";
import { APP_BINARY, launchApp, waitFor, type App } from "./harness.ts";

const UPDATES = path.join(REPO, "build", "test", "tests", "fakes", "ardel-fake-updates");
const STANDIN = path.join(REPO, "build", "test", "tests", "fakes", "llama_server", "llama-server");
const CHAT_FILE = "Ministral-3-3B-Instruct-2512-Q4_K_M.gguf";
const EMBEDDER_FILE = "multilingual-e5-base-Q8_0.gguf";
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const READY_LABEL = "0.1.8 prête — redémarrer";
const READY_TOOLTIP = "ardel 0.1.8 est téléchargée. Redémarrer l'installe en une minute ; votre texte est enregistré avant.";
/** Time for the check, the download and the window to show it, beyond the first delay. */
const CHECK_SLACK = 60_000;
const TEST_TIME = FIRST_CHECK_DELAY + CHECK_SLACK + 60_000;

const cleanups: Array<() => Promise<void> | void> = [];
afterEach(async () => {
  while (cleanups.length) await cleanups.pop()!();
});

function tempDir(prefix: string): string {
  const dir = mkdtempSync(path.join(tmpdir(), prefix));
  cleanups.push(() => rmSync(dir, { recursive: true, force: true }));
  return dir;
}

interface Release {
  /** The folder of the copy under test: `ardel` and `binaries/llama-server`. */
  binary: string;
  package: Buffer;
  /** Where the package, once started, writes its arguments. */
  mark: string;
  /** ARDEL_TEST_UPDATES: the stand-in's address and the test key. */
  source: string;
  /** The stand-in's base address. */
  base: string;
}

/** A copy of the test build, a key pair, a signed package and the stand-in serving it. */
async function release(options: { flip?: number } = {}): Promise<Release> {
  const dir = tempDir("ardel-update-");
  const binary = path.join(dir, "app", "ardel");
  mkdirSync(path.join(dir, "app", "binaries"), { recursive: true });
  copyFileSync(APP_BINARY, binary);
  symlinkSync(STANDIN, path.join(dir, "app", "binaries", "llama-server"));

  const keys = path.join(dir, "keys");
  mkdirSync(keys);
  execFileSync("minisign", ["-G", "-W", "-p", path.join(keys, "test.pub"), "-s", path.join(keys, "test.sec")], { stdio: "ignore" });
  const mark = path.join(dir, "started.txt");
  const pkg = path.join(dir, "ardel-0.1.8");
  writeFileSync(pkg, `#!/bin/sh\n# ardel 0.1.8, test package ${path.basename(dir)}: records that it ran.\nprintf '%s\\n' "$*" > "$ARDEL_TEST_PACKAGE_MARK"\n`);
  execFileSync("minisign", ["-S", "-s", path.join(keys, "test.sec"), "-m", pkg, "-x", `${pkg}.minisig`, "-t", "ardel 0.1.8"], {
    stdio: "ignore",
  });

  const args = ["--version", "0.1.8", "--package", pkg, "--signature", `${pkg}.minisig`, "--lifetime", "300"];
  if (options.flip !== undefined) args.push("--flip", String(options.flip));
  const server: ChildProcess = spawn(UPDATES, args, { stdio: ["ignore", "pipe", "inherit"] });
  cleanups.push(() => void server.kill("SIGTERM"));
  const base = await new Promise<string>((resolve, reject) => {
    createInterface({ input: server.stdout! }).once("line", (line) => resolve(line.trim()));
    server.once("exit", (code) => reject(new Error(`the update stand-in exited with ${code}`)));
  });
  const key = readFileSync(path.join(keys, "test.pub")).toString("base64");
  return { binary, package: readFileSync(pkg), mark, source: `${base} ${key}`, base };
}

async function start(r: Release): Promise<App> {
  const app = await launchApp({
    binary: r.binary,
    env: { ARDEL_TEST_UPDATES: r.source, ARDEL_TEST_PACKAGE_MARK: r.mark },
  });
  cleanups.push(() => app.close());
  // The page's console is not reachable from here: keep its warnings where a test can read them.
  await app.execute(
    `window.__warnings = [];
     const warn = console.warn.bind(console);
     console.warn = (...args) => { window.__warnings.push(args.map(String).join(" ")); warn(...args); };`,
  );
  return app;
}

async function requestsTo(r: Release): Promise<string[]> {
  const log = (await (await fetch(`${r.base}/_fake/log`)).json()) as Array<{ target: string }>;
  return log.map((e) => e.target);
}

async function find(app: App, using: "css selector" | "xpath", value: string): Promise<string> {
  return waitFor(`an element ${value}`, 15_000, async () => {
    const found = await app.session.send<Record<string, string>>("POST", "/element", { using, value });
    return found[ELEMENT];
  });
}

/** The status bar's update button as the writer sees it, or null while there is none. */
function updateButton(app: App): Promise<{ text: string; title: string; disabled: boolean } | null> {
  return app.execute(
    `const b = [...document.querySelectorAll("footer button")].find((e) => /prête|redémarrage/.test(e.textContent));
     return b ? { text: b.textContent, title: b.title, disabled: b.disabled } : null;`,
  );
}

async function ok(app: App, cmd: string, args?: Record<string, unknown>): Promise<unknown> {
  const out = await app.invoke(cmd, args);
  if (!out.ok) throw new Error(`${cmd}: ${out.error}\n${app.log()}`);
  return out.value;
}

function sqlite(app: App, sql: string): string[] {
  const db = path.join(app.dirs.config, "digital.corvane.ardel", "ardel.db");
  return execFileSync("sqlite3", ["-separator", "|", db, sql], { encoding: "utf8" }).split("\n").filter(Boolean);
}

/** Both inference servers running from the stand-in; answers their process ids. */
async function startEngines(app: App): Promise<number[]> {
  const models = path.join(app.dirs.data, "digital.corvane.ardel", "models");
  const log = path.join(app.dirs.scratch, "standin.log");
  mkdirSync(models, { recursive: true });
  for (const file of [CHAT_FILE, EMBEDDER_FILE]) writeFileSync(path.join(models, file), JSON.stringify({ log }));
  await ok(app, "engine_start", { modelId: "ministral-3b" });
  await ok(app, "engine_embed", { texts: [] });
  const pids = readFileSync(log, "utf8")
    .split("\n")
    .filter(Boolean)
    .map((line) => JSON.parse(line) as { event: string; pid?: number })
    .filter((e) => e.event === "start")
    .map((e) => e.pid!);
  expect(pids).toHaveLength(2);
  return pids;
}

const alive = (pid: number) => existsSync(`/proc/${pid}`) && !readFileSync(`/proc/${pid}/stat`, "utf8").includes(") Z ");

describe("an update in the window", () => {
  it("is offered about 30 s after start, and a click saves, stops the engines, installs and starts it", async () => {
    const r = await release();
    const launched = Date.now();
    const app = await start(r);

    // A manuscript whose open chapter changes after it was opened.
    await app.session.send("POST", `/element/${await find(app, "css selector", "input[placeholder='Titre de votre roman']")}/value`, {
      text: "Les Heures",
    });
    await app.session.send("POST", `/element/${await find(app, "css selector", "form button[type=submit]")}/click`);
    await app.session.send("POST", `/element/${await find(app, "css selector", ".manuscript[contenteditable=true]")}/value`, {
      text: "La mer monta pendant la nuit.",
    });
    await waitFor("the chapter to be saved", 15_000, async () =>
      sqlite(app, "SELECT content FROM node WHERE kind = 'chapter'")[0]?.includes("La mer monta"),
    );
    const engines = await startEngines(app);

    const shown = await waitFor("the update button", FIRST_CHECK_DELAY + CHECK_SLACK, async () => (await updateButton(app)) ?? undefined);
    expect(Date.now() - launched).toBeGreaterThanOrEqual(FIRST_CHECK_DELAY);
    expect(shown).toEqual({ text: READY_LABEL, title: READY_TOOLTIP, disabled: false });
    expect((await requestsTo(r)).filter((t) => t.startsWith("/paquets/"))).toEqual(["/paquets/ardel-0.1.8-linux-x86_64"]);
    expect(readFileSync(r.binary).equals(readFileSync(APP_BINARY))).toBe(true); // downloaded, not installed
    await app.screenshot("update-ready");

    const clicked = Date.now();
    await app.session.send("POST", `/element/${await find(app, "xpath", `//footer//button[contains(., 'prête')]`)}/click`);
    // The label holds for RESTART_DELAY at least: the save comes after that wait.
    const restarting = await waitFor("the restarting label", RESTART_DELAY, async () => {
      const button = await updateButton(app);
      return button?.text === "redémarrage…" ? button : undefined;
    });
    expect(restarting).toEqual({ text: "redémarrage…", title: READY_TOOLTIP, disabled: true });

    await waitFor("the application to exit", 30_000, async () => app.appPids().length === 0);
    await waitFor("the new program to run", 15_000, async () => existsSync(r.mark));
    expect(readFileSync(r.mark, "utf8")).toBe("--automation\n");
    expect(readFileSync(r.binary).equals(r.package)).toBe(true);
    expect(statSync(r.binary).mode & 0o777).toBe(0o755);

    // The version was taken after the wait, with the chapter as it was typed.
    const versions = sqlite(app, "SELECT content, created_at FROM snapshot");
    expect(versions).toHaveLength(1);
    const [content, createdAt] = versions[0]!.split("|");
    expect(content).toContain("La mer monta pendant la nuit.");
    expect(Date.parse(createdAt!) - clicked).toBeGreaterThanOrEqual(RESTART_DELAY);
    for (const pid of engines) expect(alive(pid)).toBe(false);
    expect(app.log()).not.toContain("restart failed");
  }, TEST_TIME);

  it("with one byte of the package changed: a warning, no button, the executable unchanged", async () => {
    const r = await release({ flip: 40 });
    const app = await start(r);
    const warnings = await waitFor("the check's warning", FIRST_CHECK_DELAY + CHECK_SLACK, async () => {
      const seen = await app.execute<string[]>("return window.__warnings;");
      return seen.length > 0 ? seen : undefined;
    });
    expect(warnings).toEqual(["mise à jour : vérification sans suite mise à jour refusée : la signature ne correspond pas au paquet"]);
    expect(await updateButton(app)).toBeNull();
    expect((await requestsTo(r)).filter((t) => t.startsWith("/paquets/"))).toHaveLength(1);
    expect(readFileSync(r.binary).equals(readFileSync(APP_BINARY))).toBe(true);
    expect(app.appPids().length).toBeGreaterThan(0);
  }, TEST_TIME);
});
