// The coherence reader in the real window, with the inference-server stand-in beside the
// executable: a chat model and the embedding model in place, a reading of three chapters
// against Marie's sheet, its progress, its two findings, one set aside and still set aside
// after a second reading, and no embedding server left after either; with the small chat
// model, no reading offered; and the second reader installed from the model-hub stand-in.
import { execFileSync, spawn, type ChildProcess } from "node:child_process";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { createInterface } from "node:readline";
import { describe, expect, it } from "vitest";
import { waitFor, type App } from "./harness.ts";
import { CHAT_FILE, EMBEDDER_FILE, HUB, alive, placeModel, useLaunches, waitForFirstScreen } from "./standins.ts";

const MIDDLE_FILE = "Ministral-3-8B-Instruct-2512-Q4_K_M.gguf";
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const DB = "sqlite:ardel.db";
const VERDICT = "PASSAGE : « Marie avait les yeux bleus »\nSOURCE : RECIT\nVERDICT : CONTRAIRE";
const RAIN = "La pluie tombait sur le port depuis trois jours et personne ne sortait plus.";

const { start, standInBuild, onCleanup } = useLaunches();

async function ok(app: App, cmd: string, args?: Record<string, unknown>): Promise<unknown> {
  const out = await app.invoke(cmd, args);
  if (!out.ok) throw new Error(`${cmd} failed: ${out.error}`);
  return out.value;
}

async function find(app: App, xpath: string): Promise<string | undefined> {
  const found = await app.session.send<Array<Record<string, string>>>("POST", "/elements", { using: "xpath", value: xpath });
  return found[0]?.[ELEMENT];
}

const buttonPath = (label: string, within = "") => `${within}//button[normalize-space()="${label}"]`;

async function click(app: App, what: string, xpath: string): Promise<void> {
  const element = await waitFor(what, 20_000, () => find(app, xpath));
  await app.session.send("POST", `/element/${element}/click`);
}

const hasButton = async (app: App, label: string) => (await find(app, buttonPath(label))) !== undefined;

/** Rows of one query on the application's database, as the sqlite3 tool prints them. */
function query(app: App, sql: string): string[] {
  const db = path.join(app.dirs.config, "digital.corvane.ardel", "ardel.db");
  return execFileSync("sqlite3", ["-readonly", "-separator", "|", db, sql], { encoding: "utf8" }).split("\n").filter(Boolean);
}

/** The requests the stand-in received on `route`, with their bodies. */
function requests(log: string, route: string): Array<Record<string, unknown>> {
  if (!existsSync(log)) return [];
  return readFileSync(log, "utf8")
    .split("\n")
    .filter(Boolean)
    .map((line) => JSON.parse(line) as { event: string; path?: string; body?: string })
    .filter((r) => r.event === "request" && r.path === route)
    .map((r) => JSON.parse(r.body!) as Record<string, unknown>);
}

/** The process ids of the embedding servers started, in start order. */
function embedderPids(log: string): number[] {
  if (!existsSync(log)) return [];
  return readFileSync(log, "utf8")
    .split("\n")
    .filter(Boolean)
    .map((line) => JSON.parse(line) as { event: string; pid?: number; argv?: string[] })
    .filter((r) => r.event === "start" && r.argv?.includes("--embedding"))
    .map((r) => r.pid!);
}

const IDS = {
  project: "0b6c2f4e-1a11-4c51-9b8e-000000000001",
  chapters: ["0b6c2f4e-1a11-4c51-9b8e-0000000000c1", "0b6c2f4e-1a11-4c51-9b8e-0000000000c2", "0b6c2f4e-1a11-4c51-9b8e-0000000000c3"],
  marie: "0b6c2f4e-1a11-4c51-9b8e-0000000000e1",
};

/**
 * Writes the manuscript of three chapters and Marie's sheet through the page's bridge, then
 * reloads the page so its stores read them, with the coherence view's tip marked as seen.
 */
async function writeBook(app: App, findings: string[] = []): Promise<void> {
  await waitForFirstScreen(app);
  const now = new Date().toISOString();
  const run = (q: string, values: unknown[]) => ok(app, "plugin:sql|execute", { db: DB, query: q, values });
  await run("INSERT INTO project (id, title, created_at, updated_at) VALUES ($1, $2, $3, $3)", [IDS.project, "La Lagune", now]);
  const contents = [`<p>Marie avait les yeux bleus, dit le narrateur.</p>`, `<p>${RAIN}</p>`, `<p>${RAIN}</p>`];
  for (const [i, id] of IDS.chapters.entries()) {
    await run(
      "INSERT INTO node (id, project_id, parent_id, kind, title, position, content, word_count, created_at, updated_at) VALUES ($1, $2, NULL, 'chapter', $3, $4, $5, 10, $6, $6)",
      [id, IDS.project, `Chapitre ${i + 1}`, i, contents[i], now],
    );
  }
  await run(
    "INSERT INTO entity (id, project_id, kind, name, summary, fields, created_at, updated_at) VALUES ($1, $2, 'character', 'Marie', '', $3, $4, $4)",
    [IDS.marie, IDS.project, JSON.stringify({ Yeux: "verts" }), now],
  );
  await run("INSERT INTO mention (node_id, entity_id) VALUES ($1, $2)", [IDS.chapters[0], IDS.marie]);
  for (const [i, excerpt] of findings.entries()) {
    await run(
      "INSERT INTO finding (id, project_id, kind, entity_id, node_id, claim, excerpt, detail, created_at) VALUES ($1, $2, 'redite', NULL, $3, NULL, $4, $4, $5)",
      [`0b6c2f4e-1a11-4c51-9b8e-0000000000f${i}`, IDS.project, IDS.chapters[1], excerpt, now],
    );
  }
  await app.execute("localStorage.setItem('ardel:astuce-vue:audit', '1');");
  await app.session.send("POST", "/refresh");
  await waitFor("the workspace", 20_000, () => hasButton(app, "cohérence"));
}

/**
 * Records, in the page, every line the progress meter shows, and counts the readings that
 * ended (the meter gone again).
 */
async function recordProgress(app: App): Promise<void> {
  await app.execute(`
    const state = (window.__coherence = { lines: [], ended: 0, running: false });
    const look = () => {
      const line = document.querySelector("[data-tour=audit] .meter + p");
      const running = line !== null;
      if (running && state.lines.at(-1) !== line.textContent) state.lines.push(line.textContent);
      if (state.running && !running) state.ended++;
      state.running = running;
    };
    new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true });
    look();`);
}

const progress = (app: App) => app.execute<{ lines: string[]; ended: number }>("return window.__coherence;");

/** The texts of the finding cards, eyebrow first. */
const cards = (app: App) =>
  app.execute<Array<{ eyebrow: string; text: string; wells: string[] }>>(
    `return [...document.querySelectorAll("[data-tour=audit] article")].map((a) => ({
       eyebrow: a.querySelector(".eyebrow").textContent,
       text: a.textContent,
       wells: [...a.querySelectorAll(".well")].map((w) => w.textContent),
     }));`,
  );

describe("a coherence reading in the window", () => {
  it("reads the manuscript, reports a contradiction and a near repeat, and remembers what was set aside", async () => {
    let log = "";
    let ready = "";
    const app = await start({
      binary: standInBuild(),
      prepare: (dirs) => {
        log = placeModel(dirs, MIDDLE_FILE, { chat: { text: VERDICT } });
        // The first embedding server waits for the test before it is ready: the run is
        // caught under way.
        ready = path.join(dirs.scratch, "embedder-ready");
        placeModel(dirs, EMBEDDER_FILE, { readyFile: ready });
      },
    });
    await waitFor("the chat model to run", 60_000, async () => {
      const status = (await ok(app, "engine_status")) as { status: string };
      return status.status === "running";
    });
    expect(await ok(app, "engine_status")).toEqual({ status: "running", modelId: "ministral-8b" });
    await writeBook(app);
    await click(app, "the coherence view", buttonPath("cohérence", "//nav"));
    await waitFor("the reading's button", 20_000, () => hasButton(app, "lancer la relecture"));

    await recordProgress(app);
    await click(app, "the reading's button", buttonPath("lancer la relecture"));
    await waitFor("the first chapter being read", 20_000, async () => (await progress(app)).lines.includes("lecture du manuscrit — 1 sur 3"));
    expect(await hasButton(app, "arrêter")).toBe(true);
    await app.screenshot("coherence-running");
    writeFileSync(ready, "");
    await waitFor("the reading to end", 60_000, async () => (await progress(app)).ended === 1);

    expect((await progress(app)).lines).toEqual([
      "préparation",
      "lecture du manuscrit — 1 sur 3",
      "lecture du manuscrit — 2 sur 3",
      "lecture du manuscrit — 3 sur 3",
      "relecture de Marie",
      "recherche des redites",
    ]);
    // The stand-in writes its log line once it has answered: wait for the last one.
    await waitFor("the stand-in's log", 10_000, async () => requests(log, "/v1/embeddings").length === 4 && requests(log, "/v1/chat/completions").length > 0);
    // One verdict, on the one passage of the one chapter that names Marie.
    const verdicts = requests(log, "/v1/chat/completions");
    expect(verdicts).toHaveLength(1);
    expect(verdicts[0]).toMatchObject({ temperature: expect.closeTo(0.1, 6), max_tokens: 200 });
    const messages = verdicts[0]!.messages as Array<{ role: string; content: string }>;
    expect(messages.map((m) => m.role)).toEqual(["system", "user"]);
    expect(messages[1]!.content.startsWith("PASSAGE DU MANUSCRIT\nMarie avait les yeux bleus, dit le narrateur.\n\n")).toBe(true);
    expect(messages[1]!.content).toContain("la fiche indique « Yeux : verts »");
    // Three chapters and one fact embedded, 64 values each, by one server, let go at the end.
    expect(requests(log, "/v1/embeddings").map((b) => b.input)).toEqual([
      ["passage: Marie avait les yeux bleus, dit le narrateur."],
      [`passage: ${RAIN}`],
      [`passage: ${RAIN}`],
      ["query: Yeux : verts"],
    ]);
    const firstServers = embedderPids(log);
    expect(firstServers).toHaveLength(1);
    expect(firstServers.filter(alive)).toEqual([]);

    expect(await hasButton(app, "relire à nouveau")).toBe(true);
    const found = await cards(app);
    expect(found).toHaveLength(2);
    const contradiction = found.find((c) => c.eyebrow === "Marie · Chapitre 1")!;
    expect(contradiction.text).toContain("La fiche dit Yeux : verts — le texte dit Marie avait les yeux bleus");
    expect(contradiction.wells).toEqual(["« Marie avait les yeux bleus, dit le narrateur. »"]);
    const redite = found.find((c) => c.eyebrow.startsWith("redite"))!;
    expect(redite.eyebrow).toMatch(/^redite · Chapitre [23]$/);
    expect(redite.wells).toEqual([`« ${RAIN} »`, `« ${RAIN} »`]);
    await app.screenshot("coherence-findings");

    // The contradiction is set aside.
    const before = query(app, "SELECT kind, id, created_at FROM finding ORDER BY kind");
    expect(before.map((r) => r.split("|")[0])).toEqual(["contradiction", "redite"]);
    await click(app, "the contradiction's button", `//article[.//p[normalize-space()="Marie · Chapitre 1"]]${buttonPath("c'est voulu")}`);
    await waitFor("the set-aside list's button", 10_000, () => hasButton(app, "voir ce que vous avez écarté (1)"));
    expect((await cards(app)).map((c) => c.eyebrow)).toEqual([redite.eyebrow]);
    await waitFor("the dismissal in the database", 10_000, async () => query(app, "SELECT dismissed FROM finding WHERE kind = 'contradiction'")[0] === "1");

    // A second reading: nothing changed, the verdict is the same, and it stays set aside.
    await click(app, "the reading's button", buttonPath("relire à nouveau"));
    await waitFor("the second reading to end", 60_000, async () => (await progress(app)).ended === 2);
    const after = query(app, "SELECT kind, id, created_at, dismissed FROM finding ORDER BY kind");
    expect(after).toHaveLength(2);
    expect(after[0]).toBe(`${before[0]}|1`);
    const [kind, id, , dismissed] = after[1]!.split("|");
    expect([kind, dismissed]).toEqual(["redite", "0"]);
    expect(id).not.toBe(before[1]!.split("|")[1]);
    await waitFor("the stand-in's log", 10_000, async () => requests(log, "/v1/embeddings").length === 5 && requests(log, "/v1/chat/completions").length > 1);
    expect(requests(log, "/v1/chat/completions")).toHaveLength(2);
    expect(embedderPids(log)).toHaveLength(2);
    expect(embedderPids(log).filter(alive)).toEqual([]);
    expect(await hasButton(app, "voir ce que vous avez écarté (1)")).toBe(true);

    // Opening the near repeat's chapter.
    await click(app, "the chapter's button", `//article${buttonPath("ouvrir le chapitre")}`);
    await waitFor("the manuscript view", 10_000, () =>
      app.execute<boolean>(`return document.querySelector('[data-tour=editor] .manuscript')?.textContent.includes(arguments[0]) ?? false;`, RAIN),
    );
    expect(await app.execute<string | null>(`return document.querySelector("nav [aria-current=page]")?.textContent ?? null;`)).toBe("manuscrit");
  });

  it("with the small chat model offers no reading and still lists what was found", async () => {
    const app = await start({
      binary: standInBuild(),
      prepare: (dirs) => {
        placeModel(dirs, CHAT_FILE, {});
        placeModel(dirs, EMBEDDER_FILE, {});
      },
    });
    await waitFor("the chat model to run", 60_000, async () => ((await ok(app, "engine_status")) as { status: string }).status === "running");
    await writeBook(app, ["Un passage déjà relevé."]);
    await click(app, "the coherence view", buttonPath("cohérence", "//nav"));
    await waitFor("the eco notice", 20_000, () =>
      app.execute<boolean>(`return document.body.textContent.includes("Cette relecture demande une assistance plus fine que la vôtre.");`),
    );
    expect(await hasButton(app, "lancer la relecture")).toBe(false);
    expect(await hasButton(app, "relire à nouveau")).toBe(false);
    expect((await cards(app)).map((c) => c.wells)).toEqual([["« Un passage déjà relevé. »", "« Un passage déjà relevé. »"]]);
    await app.screenshot("coherence-eco");
  });
});

describe("the second reader's installation in the window", () => {
  it("downloads it from the hub with its progress, then offers the reading", async () => {
    const hub: ChildProcess = spawn(HUB, ["--size", "2000000", "--rate", "400000", "--lifetime", "120"], { stdio: ["ignore", "pipe", "inherit"] });
    onCleanup(() => {
      hub.kill("SIGTERM");
    });
    const base = await new Promise<string>((resolve, reject) => {
      createInterface({ input: hub.stdout! }).once("line", (line) => resolve(line.trim()));
      hub.once("exit", (code) => reject(new Error(`the hub stand-in exited with ${code}`)));
    });
    const app = await start({ binary: standInBuild(), env: { ARDEL_TEST_HUB: base } });
    await waitForFirstScreen(app);
    const field = await waitFor("the title field", 10_000, () => find(app, '//input[@placeholder="Titre de votre roman"]'));
    await app.session.send("POST", `/element/${field}/value`, { text: "La Lagune\uE007" });
    await app.execute("localStorage.setItem('ardel:astuce-vue:audit', '1');");
    await click(app, "the coherence view", buttonPath("cohérence", "//nav"));

    await waitFor("the install card", 20_000, () => hasButton(app, "installer le lecteur"));
    expect(await app.execute<string>("return document.querySelector('[data-tour=audit] .card').textContent;")).toContain("Il occupe environ 300 Mo.");
    await app.screenshot("coherence-install");
    await recordProgress(app);
    await click(app, "the install button", buttonPath("installer le lecteur"));
    const line = await waitFor("the download's percentage", 20_000, async () => {
      const lines = (await progress(app)).lines;
      return lines.find((l) => /^installation en cours — \d+ %$/.test(l));
    });
    expect(Number(/(\d+) %/.exec(line)![1])).toBeLessThanOrEqual(100);
    await app.screenshot("coherence-installing");

    await waitFor("the reading's button", 30_000, () => hasButton(app, "lancer la relecture"));
    expect(await app.execute<boolean>(`return document.body.textContent.includes("ardel relit vos fiches en regard de votre texte");`)).toBe(true);
    expect(await hasButton(app, "installer le lecteur")).toBe(false);
    expect(await ok(app, "engine_embedder")).toMatchObject({ installed: true });
  });
});
