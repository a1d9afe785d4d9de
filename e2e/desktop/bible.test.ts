// The story bible's assistant in the real window, with the inference-server stand-in: a
// character is interviewed in its own voice and an answer kept as an idea; its fields are
// filled from a description and kept in ardel.db. The stand-in plays the answers of a script
// file, read again at every request, and logs every request body.
import { execFileSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { ATELIER_SYSTEM, atelierPrompt } from "../../ui/bible/atelier.ts";
import { interviewSystemPrompt } from "../../ui/bible/interview.ts";
import type { Relation } from "../../ui/data/records.ts";
import { entityRecord } from "../../ui/data/testing/records.ts";
import { launchApp, waitFor, type App } from "./harness.ts";
import { ELEMENT, clickXPath, typeXPath, xpathElement } from "./pageKit.ts";
import { CHAT_FILE, buildWithStandIn, placeModel } from "./standins.ts";

const ENTER = "\uE007";
const BACKSPACE = "\uE003";

const cleanups: Array<() => Promise<void> | void> = [];
afterEach(async () => {
  while (cleanups.length) await cleanups.pop()!();
});

const element = xpathElement;
const click = clickXPath;
const type = typeXPath;

/** Moves the pointer over an element: what shows on hover shows. */
async function hover(app: App, what: string, xpath: string): Promise<void> {
  const target = await element(app, what, xpath);
  await app.session.send("POST", "/actions", {
    actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [{ type: "pointerMove", origin: { [ELEMENT]: target }, x: 0, y: 0 }] }],
  });
}

const button = (label: string) => `//button[normalize-space()="${label}"]`;

/** Rows of one query on the application's database, as the sqlite3 tool prints them. */
function query(app: App, sql: string): string[] {
  const db = path.join(app.dirs.config, "digital.corvane.ardel", "ardel.db");
  return execFileSync("sqlite3", ["-readonly", "-separator", "|", db, sql], { encoding: "utf8" }).split("\n").filter(Boolean);
}

/** The chat requests the stand-in received, in order. */
function chatBodies(log: string): Array<{ messages: Array<{ role: string; content: string }>; temperature: number; max_tokens: number }> {
  return readFileSync(log, "utf8")
    .split("\n")
    .filter(Boolean)
    .map((line) => JSON.parse(line) as { event: string; path?: string; body?: string })
    .filter((r) => r.event === "request" && r.path === "/v1/chat/completions")
    .map((r) => JSON.parse(r.body!));
}

/** The ids of the streamed pieces the page received since `recordTokens`. */
const tokenIds = (app: App) => app.execute<string[]>("return [...new Set(window.__tokens.map((t) => t.id))];");

function recordTokens(app: App): Promise<unknown> {
  return app.execute(`window.__tokens = []; return window.__ardel.listen("engine://token", (p) => window.__tokens.push(p));`);
}

/** Whether the field that `css` finds holds `value`. */
const holds = (app: App, css: string, value: string) =>
  app.execute<boolean>("return [...document.querySelectorAll(arguments[0])].some((e) => e.value === arguments[1]);", css, value);

const text = (app: App, css: string) =>
  app.execute<string[]>("return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent);", css);

describe("the story bible's assistant in the window", () => {
  it("interviews a character, keeps an answer as an idea and fills the fields from a description", async () => {
    let log = "";
    let script = "";
    let release = "";
    const play = (chat: Record<string, unknown>) => writeFileSync(script, JSON.stringify({ chat }));
    const build = buildWithStandIn();
    cleanups.push(build.remove);
    const app = await launchApp({
      binary: build.binary,
      prepare: (dirs) => {
        script = path.join(dirs.scratch, "script.json");
        release = path.join(dirs.scratch, "release");
        log = placeModel(dirs, CHAT_FILE, { script });
      },
    });
    cleanups.push(() => app.close());

    await type(app, "the first-manuscript screen", '//input[@placeholder="Titre de votre roman"]', "La Lagune" + ENTER);
    await element(app, "the first chapter", '//*[@data-node-id]//button[normalize-space()="Chapitre 1"]');
    // The universe's first-visit tip counts as seen: it would cover the list's buttons.
    await app.execute(`localStorage.setItem("ardel:astuce-vue:universe", "1");`);
    await click(app, "the universe view", '//nav//button[normalize-space()="univers"]');

    // A place to link to, then the character: its name, its summary, one field filled, the rest blank.
    await click(app, "the add-place button", button("Ajouter un lieu"));
    await waitFor("the place's sheet", 20_000, () => holds(app, 'input[aria-label="Nom"]', "Lieu 1"));
    await click(app, "the add-character button", button("Ajouter un personnage"));
    await waitFor("the character's sheet", 20_000, () => holds(app, 'input[aria-label="Nom"]', "Personnage 1"));
    // The driver types at the end of the field: the writer erases the given name first.
    await type(app, "the name", '//input[@aria-label="Nom"]', BACKSPACE.repeat("Personnage 1".length) + "Jeanne");
    await type(app, "the summary", '//textarea[@aria-label="Résumé"]', "Une pêcheuse têtue.");
    await type(app, "the age", '//textarea[@aria-label="Âge"]', "32");
    await type(app, "the link's label", '//input[@aria-label="Nature du lien"]', "sœur de");
    await click(app, "the place among the choices", '//select[@aria-label="Fiche liée"]/option[normalize-space()="Lieu 1"]');
    await click(app, "the link button", button("lier"));
    await waitFor("the sheet in ardel.db", 10_000, async () => {
      const rows = query(app, "SELECT name, summary, json_extract(fields, '$.Âge') FROM entity WHERE kind = 'character'");
      return rows[0] === "Jeanne|Une pêcheuse têtue.|32" && query(app, "SELECT label FROM relation").length === 1;
    });
    const [jeanneId] = query(app, "SELECT id FROM entity WHERE kind = 'character'");
    const [placeId] = query(app, "SELECT id FROM entity WHERE kind = 'place'");
    await waitFor("the chat model to run", 60_000, async () => {
      const out = await app.invoke("engine_status");
      return out.ok && (out.value as { status: string }).status === "running";
    });

    // "lui parler": the answer streams in behind the caret, then shows whole.
    play({ text: "Sur le quai, comme toujours.", holdAfter: 2, releaseFile: release });
    await recordTokens(app);
    await click(app, "the interview tab", button("lui parler"));
    await type(app, "the question", '//textarea[@aria-label="Question"]', "Où étiez-vous hier soir ?" + ENTER);
    await waitFor("the answer's first words", 20_000, async () => (await text(app, "[data-streaming] p:last-child"))[0] === "Sur le▍");
    expect(await text(app, "button.btn-primary")).toContain("il répond…");
    writeFileSync(release, "");
    await waitFor("the whole answer", 20_000, async () => {
      const answers = await text(app, '[data-turn="assistant"]:not([data-streaming]) p:nth-child(2)');
      return answers[0] === "Sur le quai, comme toujours.";
    });
    expect(await text(app, "[data-streaming]")).toEqual([]);
    // The request streams under the interview's slot name and a number of its own.
    expect(await tokenIds(app)).toEqual([expect.stringMatching(new RegExp(`^interview-${jeanneId}:\\d+$`))]);

    const jeanne = entityRecord(jeanneId!, "Jeanne", {
      summary: "Une pêcheuse têtue.",
      fields: { Âge: "32", Rôle: "", Apparence: "", Voix: "", Désir: "", Faille: "" },
    });
    const place = { ...jeanne, id: placeId!, kind: "place" as const, name: "Lieu 1" };
    const link: Relation = { id: "", fromEntity: jeanneId!, toEntity: placeId!, label: "sœur de", createdAt: "" };
    const [interview] = chatBodies(log);
    expect(interview).toMatchObject({
      messages: [
        { role: "system", content: interviewSystemPrompt(jeanne, [link], [place]) },
        { role: "user", content: "Où étiez-vous hier soir ?" },
      ],
      temperature: 0.9,
      max_tokens: 320,
    });
    expect(interview!.messages[0]!.content).toContain("\nVos liens :\n- sœur de Lieu 1\n");

    // "garder dans mes idées" shows while the pointer is over the answer.
    await hover(app, "the answer", '//*[@data-turn="assistant"]');
    await click(app, "the keep button", button("garder dans mes idées"));
    await waitFor("the idea in ardel.db", 10_000, async () =>
      query(app, "SELECT title, body, node_id IS NULL FROM note")[0] === "Jeanne|Sur le quai, comme toujours.|1",
    );
    await app.screenshot("bible-interview");

    // The atelier: a scripted answer with a bullet, a bold label, a new field and a line ": rien".
    play({ text: "- Rôle : pêcheuse\n**Âge** : 33 ans\nLieu de naissance : Chioggia\n: rien" });
    await click(app, "the sheet tab", button("fiche"));
    await click(app, "the atelier", button("remplir à partir d'une description"));
    await type(app, "the description", '//textarea[@aria-label="Description"]', "Une pêcheuse de la lagune, née loin d'ici.");
    await click(app, "the propose button", button("proposer"));
    await waitFor("the proposal", 20_000, async () => (await text(app, "[data-proposed] > span:first-child")).length === 3);
    expect(await text(app, "[data-proposed] > span:first-child")).toEqual(["Rôle", "Âge", "Lieu de naissance"]);
    expect(await tokenIds(app)).toEqual([
      expect.stringMatching(new RegExp(`^interview-${jeanneId}:\\d+$`)),
      expect.stringMatching(new RegExp(`^atelier-${jeanneId}:\\d+$`)),
    ]);
    const atelier = chatBodies(log)[1]!;
    expect(atelier).toMatchObject({
      messages: [
        { role: "system", content: ATELIER_SYSTEM },
        { role: "user", content: atelierPrompt(jeanne, "Une pêcheuse de la lagune, née loin d'ici.") },
      ],
      temperature: 0.85,
      max_tokens: 400,
    });
    expect(atelier.messages[1]!.content).toContain("Remplissez ces champs : Âge, Rôle, Apparence, Voix, Désir, Faille.");
    await app.execute(`document.querySelector("[data-proposal]").scrollIntoView({ block: "center" });`);
    await app.screenshot("bible-atelier");

    await click(app, "the keep-all button", button("tout garder"));
    await waitFor("the kept fields in ardel.db", 10_000, async () =>
      query(app, "SELECT fields FROM entity WHERE kind = 'character'")[0]?.includes("Chioggia"),
    );
    const [fields] = query(app, "SELECT fields FROM entity WHERE kind = 'character'");
    expect(Object.entries(JSON.parse(fields!))).toEqual([
      ["Âge", "33 ans"],
      ["Rôle", "pêcheuse"],
      ["Apparence", ""],
      ["Voix", ""],
      ["Désir", ""],
      ["Faille", ""],
      ["Lieu de naissance", "Chioggia"],
    ]);
    await waitFor("the new field's row", 10_000, () => holds(app, 'input[aria-label="Nom du champ"]', "Lieu de naissance"));
  });
});
