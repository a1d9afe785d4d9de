// The assistant screen and its model cards in the real window: models installed from the hub
// stand-in with their progress, a download cancelled and resumed, the model in use switched
// and put to sleep (its inference-server stand-in gone), the space of the others freed; and
// the try-it box with a stand-in chat model in place before launch.
import { spawn, type ChildProcess } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { afterEach, describe, expect, it } from "vitest";
import { launchApp, waitFor, type App, type LaunchOptions } from "./harness.ts";
import { KEY, click, disabled, element, texts, typeInto, until } from "./pageKit.ts";
import { CHAT_FILE, HUB, alive, buildWithStandIn, chatRequests, placeModel, standinPids } from "./standins.ts";

const cleanups: Array<() => Promise<void> | void> = [];
afterEach(async () => {
  while (cleanups.length) await cleanups.pop()!();
});

/** Size of each model file the hub stand-in serves: 0.1 GiB once written with one decimal. */
const FILE_BYTES = 60 * 1024 * 1024;
/** The hub's pace: several progress events per file. */
const BYTES_PER_SECOND = 40 * 1024 * 1024;
const IDS = ["ministral-3b", "ministral-8b", "ministral-14b"];
const NAMES: Record<string, string> = { "ministral-3b": "Rapide", "ministral-8b": "Équilibré", "ministral-14b": "Approfondi" };
const FILES: Record<string, string> = {
  "ministral-3b": "Ministral-3-3B-Instruct-2512-Q4_K_M.gguf",
  "ministral-8b": "Ministral-3-8B-Instruct-2512-Q4_K_M.gguf",
  "ministral-14b": "Ministral-3-14B-Instruct-2512-Q4_K_M.gguf",
};
const TRY_SYSTEM =
  "Vous êtes un écrivain de langue française. Vous écrivez en prose littéraire, sans commentaire, sans préambule, sans guillemets autour de votre réponse. Vous ne dites jamais que vous êtes une intelligence artificielle.";

async function start(options: LaunchOptions): Promise<App> {
  const build = buildWithStandIn();
  cleanups.push(build.remove);
  const app = await launchApp({ binary: build.binary, ...options });
  cleanups.push(() => app.close());
  return app;
}

async function startHub(extra: string[]): Promise<string> {
  const args = ["--size", String(FILE_BYTES), "--rate", String(BYTES_PER_SECOND), "--lifetime", "300", ...extra];
  const hub: ChildProcess = spawn(HUB, args, {
    stdio: ["ignore", "pipe", "inherit"],
  });
  cleanups.push(() => {
    hub.kill("SIGTERM");
  });
  return new Promise<string>((resolve, reject) => {
    createInterface({ input: hub.stdout! }).once("line", (line) => resolve(line.trim()));
    hub.once("exit", (code) => reject(new Error(`the hub stand-in exited with ${code}`)));
  });
}

/** Creates the manuscript "Essai" and opens the view "assistance". */
async function openAssistant(app: App, text?: string): Promise<void> {
  await typeInto(app, "input[placeholder='Titre de votre roman']", `Essai${KEY.enter}`);
  if (text !== undefined) {
    await click(app, ".manuscript[contenteditable=true]");
    await typeInto(app, ".manuscript[contenteditable=true]", text);
  }
  // The view's one-time tip would cover the sidebar: it counts as seen.
  await app.execute("localStorage.setItem('ardel:astuce-vue:assistant', '1');");
  await click(app, "nav[aria-label=Sections] button", "assistance");
  await element(app, "main h1", "L'assistance");
}

const card = (id: string) => `[data-model-id="${id}"]`;
/** The card's lines (name, texts, state), without its buttons. */
const cardLines = (app: App, id: string) => texts(app, `${card(id)} :is(p, span)`);
const cardButtons = (app: App, id: string) => texts(app, `${card(id)} button`);
const errorCard = (app: App) => texts(app, "main [role=alert]");
const diskSection = (app: App) =>
  app.execute<string[] | null>(
    `const section = [...document.querySelectorAll("main section")].find((s) => s.querySelector("h2")?.textContent === "Place sur le disque");
     return section ? [...section.querySelectorAll("p, button")].map((e) => e.textContent.trim()) : null;`,
  );

function stopped(app: App): Promise<boolean> {
  return app.invoke("engine_status").then((out) => out.ok && (out.value as { status: string }).status === "off");
}

/** Waits for a download of `id` to show its progress, with its meter partly filled. */
async function downloading(app: App, id: string): Promise<void> {
  await waitFor(`${id} downloading`, 20_000, async () => {
    const [line, fill] = await app.execute<[string | null, string | null]>(
      `const c = document.querySelector(arguments[0]);
       return [c?.querySelector("[data-testid=progress]")?.textContent ?? null, c?.querySelector(".meter-fill")?.style.width ?? null];`,
      card(id),
    );
    return !!line && /^installation · \d\.\d sur 0\.1 Go$/.test(line) && !!fill && parseFloat(fill) > 0;
  });
}

async function hardware(app: App): Promise<{ totalRamGb: number; freeDiskGb: number }> {
  const out = await app.invoke("engine_hardware");
  if (!out.ok) throw new Error(`engine_hardware: ${out.error}`);
  return out.value as { totalRamGb: number; freeDiskGb: number };
}

describe("the assistant screen with the hub", () => {
  it("installs with progress, cancels and resumes, switches, puts to sleep and frees the space", async () => {
    // Every download stops halfway until the test opens its file's gate.
    const gates = mkdtempSync(path.join(tmpdir(), "ardel-gates-"));
    cleanups.push(() => rmSync(gates, { recursive: true, force: true }));
    const open = (id: string) => writeFileSync(path.join(gates, FILES[id]!), "");
    const base = await startHub(["--hold-at", String(FILE_BYTES / 2), "--gate", gates]);
    // A model downloaded from the hub is no behaviour file: its servers log where the
    // application's environment says, which it passes on to them.
    const log = path.join(gates, "standin.log");
    const app = await start({ env: { ARDEL_TEST_HUB: base, LLAMA_STANDIN_LOG: log } });
    await openAssistant(app);

    const machine = await hardware(app);
    expect(await texts(app, "main [data-testid=machine]")).toEqual([
      `Votre machine dispose de ${Math.round(machine.totalRamGb)} Go de mémoire et de ${Math.round(machine.freeDiskGb)} Go libres sur le disque.`,
    ]);
    expect(await texts(app, "main section p")).toEqual(["Installez une assistance à gauche pour l'essayer ici."]);
    expect(await diskSection(app)).toBeNull();
    const names = await app.execute<string[]>(`return [...document.querySelectorAll("[data-model-id] .title-2")].map((e) => e.textContent);`);
    expect(names).toEqual(["Rapide", "Équilibré", "Approfondi"]);
    for (const id of IDS) expect(await cardButtons(app, id)).toEqual(["installer"]);
    expect(await cardLines(app, "ministral-3b")).toContain("2.0 Go sur le disque · Ministral 3 · 3 milliards de paramètres");

    // A model installed in full starts at once.
    open("ministral-8b");
    await click(app, `${card("ministral-8b")} button`, "installer");
    await until("the first model ready", async () => (await cardLines(app, "ministral-8b")).includes("prête"), true, 60_000);
    expect(await app.execute<boolean>(`return document.querySelector(arguments[0]).classList.contains("is-active");`, card("ministral-8b"))).toBe(true);
    expect(await errorCard(app)).toEqual([]);

    // A download cancelled halfway: the card offers to resume it where it stopped.
    await click(app, `${card("ministral-3b")} button`, "installer");
    await downloading(app, "ministral-3b");
    expect(await disabled(app, `${card("ministral-14b")} button`, "installer")).toBe(true);
    await app.screenshot("assistant-download");
    await click(app, `${card("ministral-3b")} button`, "annuler");
    await until("the cancellation", () => errorCard(app), ["téléchargement interrompu"]);
    await until("the resume button", () => cardButtons(app, "ministral-3b"), ["reprendre"]);
    expect(await cardLines(app, "ministral-3b")).toContain("installation interrompue à 0.0 Go — elle reprendra là où elle s'est arrêtée");
    expect(await diskSection(app)).toEqual([
      "ardel ne se sert que d'une assistance à la fois : en ce moment, Équilibré. Rapide occupe encore 0,0 Go sur votre disque. Vos textes n'y sont pour rien et n'y perdront rien.",
      "libérer l'espace",
    ]);

    // While any download runs, nothing else is installed, resumed or erased.
    await click(app, `${card("ministral-14b")} button`, "installer");
    await downloading(app, "ministral-14b");
    expect(await disabled(app, `${card("ministral-3b")} button`, "reprendre")).toBe(true);
    expect(await disabled(app, "main section button", "libérer l'espace")).toBe(true);
    await click(app, `${card("ministral-14b")} button`, "annuler");
    await until("the second cancellation", () => cardButtons(app, "ministral-14b"), ["reprendre"]);

    // Resuming ends with that model running, in place of the other one.
    open("ministral-3b");
    await click(app, `${card("ministral-3b")} button`, "reprendre");
    await until("the resumed model ready", async () => (await cardLines(app, "ministral-3b")).includes("prête"), true, 60_000);
    expect(await errorCard(app)).toEqual([]);
    expect(await cardButtons(app, "ministral-8b")).toEqual(["basculer"]);
    await app.screenshot("assistant-screen-light");
    await click(app, "footer button", "sombre");
    await app.screenshot("assistant-screen-dark");
    await click(app, "footer button", "clair");
    const [eight, three] = standinPids(log);
    expect([alive(eight!), alive(three!)]).toEqual([false, true]);

    // Switching stops the server of the model left; putting to sleep stops the last one.
    await click(app, `${card("ministral-8b")} button`, "basculer");
    await until("the switch", async () => (await cardLines(app, "ministral-8b")).includes("prête"), true, 60_000);
    await until("the previous server gone", async () => alive(three!), false);
    await click(app, `${card("ministral-8b")} button`, "mettre en veille");
    await until("the model asleep", () => cardButtons(app, "ministral-8b"), ["basculer"]);
    await until("the engine stopped", () => stopped(app), true);
    const pids = standinPids(log);
    expect(pids).toHaveLength(3);
    await until("every server gone", async () => pids.filter(alive), []);

    // Asleep, the model kept is the one the assistant would start: the installed recommended
    // one (this machine's choice), else the first installed.
    const models = (await app.invoke("engine_models")) as { ok: true; value: Array<{ id: string; recommended: boolean; installed: boolean }> };
    const installed = models.value.filter((m) => m.installed);
    const kept = (installed.find((m) => m.recommended) ?? installed[0]!).id;
    const others = IDS.filter((id) => id !== kept);
    const disk = (await diskSection(app))!;
    expect(disk[0]).toMatch(
      new RegExp(
        `^ardel ne se sert que d'une assistance à la fois : en ce moment, ${NAMES[kept]}\\. ${NAMES[others[0]!]} et ${NAMES[others[1]!]} occupent encore 0,\\d Go sur votre disque\\.`,
      ),
    );
    await click(app, "main section button", "libérer l'espace");
    expect(await diskSection(app)).toEqual([
      disk[0],
      `Effacer ${NAMES[others[0]!]} et ${NAMES[others[1]!]} ? Vous pourrez les réinstaller plus tard depuis la liste à gauche, mais il faudra tout retélécharger.`,
      "effacer",
      "annuler",
    ]);
    await click(app, "main section button", "effacer");
    await until("the freed line", () => diskSection(app), [`0,1 Go libérés. ardel garde ${NAMES[kept]}, celle dont vous vous servez.`]);
    for (const id of others) expect(await cardButtons(app, id)).toEqual(["installer"]);
    expect(readFileSync(log, "utf8")).not.toContain('"event":"orphaned"');
  }, 240_000);
});

describe("the try-it box", () => {
  it("asks the model in use with the engine's own settings, and opening the screen starts nothing more", async () => {
    let log = "";
    const app = await start({
      prepare: (dirs) => {
        log = placeModel(dirs, CHAT_FILE, { chat: { text: "La neige tombait sur le port." } });
      },
    });
    await openAssistant(app, "Il pleut sur la lagune.");
    await until("the model ready", async () => (await cardLines(app, "ministral-3b")).includes("prête"), true, 60_000);
    expect(standinPids(log)).toHaveLength(1);

    const field = "main textarea[placeholder=\"Décrivez une nuit d'hiver dans un village de pêcheurs.\"]";
    const question = "Continuez ce passage, sans le répéter :\n\nIl pleut sur la lagune.";
    expect(await disabled(app, "main button", "demander")).toBe(true);
    await click(app, "main button", "partir de « Chapitre 1 »");
    expect(await app.execute<string>(`return document.querySelector(arguments[0]).value;`, field)).toBe(question);
    await click(app, "main button", "demander");
    await until("the answer", () => texts(app, "main .card p"), ["La neige tombait sur le port."]);
    // The field keeps the question, to ask it again or change it.
    expect(await app.execute<string>(`return document.querySelector(arguments[0]).value;`, field)).toBe(question);

    const requests = chatRequests(log);
    expect(requests).toEqual([
      {
        messages: [
          { role: "system", content: TRY_SYSTEM },
          { role: "user", content: question },
        ],
        temperature: 0.9,
        max_tokens: 512,
        stream: true,
      },
    ]);
    // The screen's own start-up found the assistant started: one server, as at launch.
    expect(standinPids(log)).toHaveLength(1);
  });
});
