// The story bible in browser mode: entry sheets with their fields, tags, links and the
// chapters that name them; the timeline with drag and drop; the idea box. Against the
// built page in Chromium with the local-storage repository.
import type { Locator, Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { useBrowser } from "./harness.ts";

const b = useBrowser();
const STORE_KEY = "ardel:dev-store";

interface Stored {
  entities: Array<{ id: string; name: string; kind: string; tags: string[]; fields: Record<string, string> }>;
  relations: Array<{ fromEntity: string; toEntity: string; label: string }>;
  events: Array<{ id: string; title: string; sortKey: number; storyDate: string | null }>;
  eventLinks: Array<{ eventId: string; nodeId: string }>;
  notes: Array<{ id: string; title: string | null; body: string; nodeId: string | null; anchorText: string | null }>;
  nodes: Array<{ id: string; title: string; kind: string; content: string }>;
}

/** What the browser-mode repository holds. */
async function stored(page: Page): Promise<Stored> {
  return page.evaluate((key) => JSON.parse(localStorage.getItem(key) ?? "{}"), STORE_KEY);
}

function treeRow(page: Page, title: string): Locator {
  return page.locator("[data-node-id]").filter({ has: page.getByRole("button", { name: title, exact: true }) });
}

function entityRow(page: Page, name: string): Locator {
  return page.locator("[data-entity-row]").filter({ has: page.getByRole("button", { name, exact: true }) });
}

async function startManuscript(page: Page): Promise<void> {
  await page.getByPlaceholder("Titre de votre roman").fill("Les Heures");
  await page.getByRole("button", { name: "Commencer un manuscrit" }).click();
  await treeRow(page, "Chapitre 1").waitFor();
}

async function showView(page: Page, label: string): Promise<void> {
  await page.locator("nav .nav-item", { hasText: label }).click();
}

/** The names in the entry list, each under its kind's heading, one line each. */
async function entityListing(page: Page): Promise<string[]> {
  return page.$$eval("aside h3.eyebrow, aside [data-entity-row] button:first-child", (els) =>
    els.map((el) => (el.tagName === "H3" ? `# ${el.textContent}` : (el.textContent ?? ""))),
  );
}

describe("the universe", () => {
  it("creates a character, names it, tags it, links it, finds it in a chapter and filters the list", async () => {
    const { page, problems } = await b.open("/");
    await startManuscript(page);
    await showView(page, "univers");

    // The empty universe offers the four kinds, the character first.
    await page.getByText("Votre univers est encore vide").waitFor();
    await page.getByText("Rien encore. Une fiche créée ici est ensuite repérée automatiquement dans le texte des chapitres.").waitFor();
    const create = page.locator("main .sheet button");
    expect(await create.allTextContents()).toEqual(["Un personnage", "Un lieu", "Un objet", "Une faction"]);
    expect(await create.first().getAttribute("class")).toContain("btn-primary");
    await b.screenshot(page, "bible-universe-empty");
    await page.getByRole("button", { name: "Un personnage", exact: true }).click();

    // The new character's name is selected, ready to be typed over, above its six fields.
    const name = page.getByLabel("Nom", { exact: true });
    await expect
      .poll(() => name.evaluate((el: HTMLInputElement) => [el.value, el.selectionStart, el.selectionEnd, document.activeElement === el]))
      .toEqual(["Personnage 1", 0, 12, true]);
    expect(await page.locator("main .eyebrow").first().textContent()).toBe("Personnage");
    expect(await page.locator("[data-field-row] input").evaluateAll((els) => els.map((e) => (e as HTMLInputElement).value))).toEqual([
      "Âge",
      "Rôle",
      "Apparence",
      "Voix",
      "Désir",
      "Faille",
    ]);
    await page.keyboard.type("Jeanne");
    await entityRow(page, "Jeanne").waitFor();
    expect((await stored(page)).entities.map((e) => e.name)).toEqual(["Jeanne"]);

    // A field is filled, renamed, refused a taken name, added and removed.
    await page.getByLabel("Âge", { exact: true }).fill("dix-sept ans");
    await page.locator('[data-field-row="1"] input').fill("Métier");
    await page.locator('[data-field-row="2"] input').fill("Voix");
    await page.getByPlaceholder("Nouveau champ").fill("  Lieu de naissance ");
    await page.keyboard.press("Enter");
    await expect.poll(() => page.locator('[data-field-row="2"] input').inputValue()).toBe("Apparence");
    await page.locator('[data-field-row="5"]').hover();
    await page.locator('[data-field-row="5"]').getByRole("button", { name: "Retirer le champ Faille" }).click();
    await expect
      .poll(async () => Object.entries((await stored(page)).entities[0]!.fields))
      .toEqual([
        ["Âge", "dix-sept ans"],
        ["Métier", ""],
        ["Apparence", ""],
        ["Voix", ""],
        ["Désir", ""],
        ["Lieu de naissance", ""],
      ]);

    // A tag typed with capitals and spaces becomes a chip and a filter; typed again, nothing more.
    const tagInput = page.getByPlaceholder("étiquette");
    await tagInput.fill(" Héros ");
    await tagInput.press("Enter");
    await page.locator("[data-tag]").first().waitFor();
    await tagInput.fill("héros");
    await tagInput.press("Enter");
    await page.getByRole("button", { name: "héros", exact: true }).waitFor();
    expect(await page.locator("[data-tag]").allTextContents()).toEqual(["héros✕"]);
    expect((await stored(page)).entities[0]!.tags).toEqual(["héros"]);

    // A place, then a link from Jeanne to it that shows on both sheets.
    await page.getByRole("button", { name: "Ajouter un lieu" }).click();
    await expect.poll(() => name.inputValue()).toBe("Lieu 1");
    await page.locator("main").getByText("Aucun lien.").waitFor();
    expect(await page.locator("main svg[role=img]").count()).toBe(0);
    await entityRow(page, "Jeanne").getByRole("button", { name: "Jeanne" }).click();
    await expect.poll(() => name.inputValue()).toBe("Jeanne");
    const lier = page.getByRole("button", { name: "lier", exact: true });
    expect(await lier.isDisabled()).toBe(true);
    await page.getByPlaceholder("frère de, rival de…").fill("sœur de");
    expect(await lier.isDisabled()).toBe(true);
    await page.getByLabel("Fiche liée").selectOption({ label: "Lieu 1" });
    await lier.click();
    const map = page.getByRole("img", { name: "Relations de Jeanne" });
    await map.waitFor();
    expect(await map.locator("line").evaluateAll((ls) => ls.map((l) => [l.getAttribute("x2"), l.getAttribute("y2")]))).toEqual([
      ["260", "45"],
    ]);
    expect(await page.locator("[data-relation-id]").allTextContents()).toEqual(["sœur deLieu 1✕"]);
    await map.evaluate((el) => el.scrollIntoView({ block: "center" }));
    await b.screenshot(page, "bible-sheet-with-map");
    await page.locator("[data-relation-id]").getByRole("button", { name: "Lieu 1" }).click();
    await expect.poll(() => name.inputValue()).toBe("Lieu 1");
    expect(await page.locator("[data-relation-id]").allTextContents()).toEqual(["sœur deJeanne✕"]);
    await page.getByRole("img", { name: "Relations de Lieu 1" }).locator("text", { hasText: "Jeanne" }).click();
    await expect.poll(() => name.inputValue()).toBe("Jeanne");

    // Jeanne named in Chapitre 1: the list counts it and the sheet opens the chapter.
    await page.getByText("Aucune apparition détectée.", { exact: false }).waitFor();
    await showView(page, "manuscrit");
    await page.locator(".manuscript[contenteditable=true]").click();
    await page.keyboard.type("Jeanne arrive.");
    // Saved by the editor's autosave, which looks for the entries' names as it stores the text.
    await expect.poll(() => stored(page).then((s) => s.nodes[0]?.content), { timeout: 5000 }).toContain("Jeanne arrive.");
    await showView(page, "univers");
    await expect.poll(() => entityRow(page, "Jeanne").locator("[data-mentions]").textContent(), { timeout: 5000 }).toBe("1");
    expect(await entityRow(page, "Lieu 1").locator("[data-mentions]").textContent()).toBe("");
    const appearance = page.locator("[data-tour=appearances]").getByRole("button", { name: "Chapitre 1" });
    await appearance.click();
    await expect.poll(() => treeRow(page, "Chapitre 1").getAttribute("class")).toContain("is-active");
    expect(await page.locator(".manuscript").textContent()).toBe("Jeanne arrive.");

    // The tag filter leaves Jeanne alone, with no heading for places.
    await showView(page, "univers");
    expect(await entityListing(page)).toEqual(["# Personnages", "Jeanne", "# Lieux", "Lieu 1"]);
    await page.getByRole("button", { name: "héros", exact: true }).click();
    expect(await entityListing(page)).toEqual(["# Personnages", "Jeanne"]);
    expect(await page.getByRole("button", { name: "héros", exact: true }).getAttribute("class")).toContain("is-active");
    await page.getByRole("button", { name: "héros", exact: true }).click();
    expect(await entityListing(page)).toEqual(["# Personnages", "Jeanne", "# Lieux", "Lieu 1"]);

    // Without the assistant's runtime there are no tabs and no field filling.
    for (const text of ["fiche", "lui parler", "remplir à partir d'une description"]) {
      expect(await page.getByRole("button", { name: text, exact: true }).count()).toBe(0);
    }
    expect(problems).toEqual([]);
  });

  it("deletes an entry only once its confirmation is accepted, with its links", async () => {
    const { page } = await b.open("/");
    await startManuscript(page);
    await showView(page, "univers");
    await page.getByRole("button", { name: "Un personnage", exact: true }).click();
    await page.getByRole("button", { name: "Ajouter un objet" }).click();
    await entityRow(page, "Objet 1").waitFor();
    await page.getByPlaceholder("frère de, rival de…").fill("appartient à");
    await page.getByLabel("Fiche liée").selectOption({ label: "Personnage 1" });
    await page.getByRole("button", { name: "lier", exact: true }).click();
    await page.locator("[data-relation-id]").waitFor();

    const questions: string[] = [];
    let accept = false;
    page.on("dialog", (dialog) => {
      questions.push(dialog.message());
      void (accept ? dialog.accept() : dialog.dismiss());
    });
    await entityRow(page, "Personnage 1").hover();
    await entityRow(page, "Personnage 1").getByRole("button", { name: "Supprimer Personnage 1" }).click();
    expect((await stored(page)).entities.length).toBe(2);
    accept = true;
    await entityRow(page, "Personnage 1").getByRole("button", { name: "Supprimer Personnage 1" }).click();
    await entityRow(page, "Personnage 1").waitFor({ state: "detached" });
    expect(questions).toEqual(["Supprimer la fiche « Personnage 1 » ?", "Supprimer la fiche « Personnage 1 » ?"]);
    await page.locator("main").getByText("Aucun lien.").waitFor();
    expect(await stored(page).then((s) => [s.entities.map((e) => e.name), s.relations])).toEqual([["Objet 1"], []]);
    await b.screenshot(page, "bible-sheet-object");
  });
});

/** The titles of the timeline's blocks, left to right. */
async function strip(page: Page): Promise<string[]> {
  return page.locator("[data-event-id] .title-2").allTextContents();
}

function block(page: Page, title: string): Locator {
  return page.locator("[data-event-id]").filter({ has: page.locator(".title-2", { hasText: title }) });
}

describe("the timeline", () => {
  it("reorders by drag and drop, dates an event, links it to chapters only, and deletes it", async () => {
    const { page, problems } = await b.open("/");
    await startManuscript(page);
    await page.getByRole("button", { name: "Ajouter une partie" }).click();
    await page.locator("[data-node-id] input").press("Enter");
    await treeRow(page, "Partie 1").waitFor();
    await showView(page, "chronologie");
    await page.getByText("Rien encore sur cette ligne.").waitFor();
    await page.getByText("Choisissez un bloc pour le détailler.").waitFor();
    expect(await page.locator("aside").getByText("Aucun événement.").count()).toBe(1);

    const add = page.locator("main").getByRole("button", { name: "Ajouter un événement" });
    for (let i = 1; i <= 3; i++) {
      await add.click();
      await block(page, `Événement ${i}`).waitFor();
    }
    expect(await strip(page)).toEqual(["Événement 1", "Événement 2", "Événement 3"]);

    // Événement 3 held over the left half of Événement 1 shows the marker on its left, and lands first.
    const from = (await block(page, "Événement 3").boundingBox())!;
    const to = (await block(page, "Événement 1").boundingBox())!;
    await page.mouse.move(from.x + 40, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(to.x + to.width * 0.25, to.y + to.height / 2, { steps: 8 });
    await page.mouse.move(to.x + to.width * 0.25 + 2, to.y + to.height / 2, { steps: 2 });
    await block(page, "Événement 1").locator("[data-drop-marker=left]").waitFor();
    await page.mouse.up();
    await expect.poll(() => strip(page)).toEqual(["Événement 3", "Événement 1", "Événement 2"]);
    expect(await page.locator("[data-drop-marker]").count()).toBe(0);
    const keys = (await stored(page)).events.map((e) => [e.title, e.sortKey]).sort((x, y) => Number(x[1]) - Number(y[1]));
    expect(keys).toEqual([
      ["Événement 3", 0],
      ["Événement 1", 1],
      ["Événement 2", 2],
    ]);
    expect(await page.locator("aside .row").allTextContents()).toEqual(["Événement 3", "Événement 1", "Événement 2"]);

    // A date shows on the block and in the sidebar.
    await block(page, "Événement 1").click();
    await page.getByPlaceholder("quand ?").fill("le lendemain");
    await page.getByPlaceholder("Ce qui se passe.").click();
    await block(page, "Événement 1").locator("[data-story-date]").getByText("le lendemain").waitFor();
    expect(await page.locator("aside .row.is-active").textContent()).toBe("Événement 1le lendemain");
    expect(await block(page, "Événement 3").locator("[data-story-date]").count()).toBe(0);

    // Only chapters are offered; linking makes the button primary and offers "↗".
    const chapters = page.locator("[data-event-detail] [data-chapter]");
    expect(await chapters.allTextContents()).toEqual(["Chapitre 1"]);
    const chapter = page.getByRole("button", { name: "Chapitre 1", exact: true });
    await chapter.click();
    await page.getByRole("button", { name: "Ouvrir Chapitre 1" }).waitFor();
    expect(await chapter.getAttribute("class")).toContain("btn-primary");
    expect(await block(page, "Événement 1").textContent()).toBe("le lendemainÉvénement 1Chapitre 1");
    await b.screenshot(page, "bible-timeline");
    await chapter.click();
    await page.getByRole("button", { name: "Ouvrir Chapitre 1" }).waitFor({ state: "detached" });
    expect(await chapter.getAttribute("class")).toContain("btn-secondary");
    await chapter.click();
    await page.getByRole("button", { name: "Ouvrir Chapitre 1" }).click();
    await expect.poll(() => treeRow(page, "Chapitre 1").getAttribute("class")).toContain("is-active");
    await showView(page, "chronologie");

    // Choosing in the sidebar selects the block.
    await page.locator("aside .row", { hasText: "Événement 2" }).click();
    await expect.poll(() => block(page, "Événement 2").getAttribute("class")).toContain("is-active");

    // Deletion asks first.
    const questions: string[] = [];
    let accept = false;
    page.on("dialog", (dialog) => {
      questions.push(dialog.message());
      void (accept ? dialog.accept() : dialog.dismiss());
    });
    await page.getByRole("button", { name: "Supprimer cet événement" }).click();
    expect(await strip(page)).toEqual(["Événement 3", "Événement 1", "Événement 2"]);
    accept = true;
    await page.getByRole("button", { name: "Supprimer cet événement" }).click();
    await expect.poll(() => strip(page)).toEqual(["Événement 3", "Événement 1"]);
    expect(questions).toEqual(["Supprimer « Événement 2 » ?", "Supprimer « Événement 2 » ?"]);
    expect((await stored(page)).events.map((e) => e.title).sort()).toEqual(["Événement 1", "Événement 3"]);
    expect(problems).toEqual([]);
  });
});

describe("the idea box", () => {
  it("files ideas under the open chapter, frees them, and shows quotes as text", async () => {
    const { page, problems } = await b.open("/");
    await startManuscript(page);
    await showView(page, "idées");
    await page.locator("main").getByText("Rien pour l'instant.").waitFor();
    await page.locator("aside").getByText("Aucune idée.").waitFor();

    await page.getByRole("button", { name: "liées à Chapitre 1" }).click();
    await page.getByText("Aucune idée rattachée à ce chapitre.").waitFor();
    await page.locator("main").getByRole("button", { name: "Ajouter une idée" }).click();
    const card = page.locator("[data-note-id]");
    await card.waitFor();
    expect(await card.getByLabel("Chapitre de l'idée").locator("option:checked").textContent()).toBe("Chapitre 1");
    await card.getByPlaceholder("Sans titre").fill("Le phare");
    await card.getByPlaceholder("…").fill("Il s'éteint la nuit où Jeanne arrive.");
    await page.locator("aside .row", { hasText: "Le phare" }).waitFor();
    expect(await page.locator("aside .row").textContent()).toBe("Le phareChapitre 1");

    // "ouvrir" opens the chapter.
    await card.getByRole("button", { name: "ouvrir" }).click();
    await expect.poll(() => treeRow(page, "Chapitre 1").getAttribute("class")).toContain("is-active");
    await showView(page, "idées");

    // A free idea, then "libre" takes the first one out of the chapter's list.
    await page.getByRole("button", { name: "toutes" }).click();
    await page.locator("main").getByRole("button", { name: "Ajouter une idée" }).click();
    await expect.poll(() => card.count()).toBe(2);
    expect(await card.first().getByLabel("Chapitre de l'idée").locator("option:checked").textContent()).toBe("libre");
    expect(await page.locator("aside .row").first().textContent()).toBe("Sans titre");
    await page.getByRole("button", { name: "liées à Chapitre 1" }).click();
    await expect.poll(() => card.count()).toBe(1);
    await card.getByLabel("Chapitre de l'idée").selectOption({ label: "libre" });
    await page.getByText("Aucune idée rattachée à ce chapitre.").waitFor();
    await page.getByRole("button", { name: "toutes" }).click();
    await expect.poll(() => card.count()).toBe(2);
    expect(await page.locator("main").getByRole("button", { name: "ouvrir" }).count()).toBe(0);
    expect(await stored(page).then((s) => s.notes.map((n) => [n.title, n.nodeId]))).toEqual([
      ["Le phare", null],
      [null, null],
    ]);

    // A quoted passage shows between guillemets, as text.
    await page.evaluate((key) => {
      const data = JSON.parse(localStorage.getItem(key)!);
      data.notes.find((n: { title: string | null }) => n.title === "Le phare").anchorText = "Le vent <b>tournait</b>\nau large.";
      localStorage.setItem(key, JSON.stringify(data));
    }, STORE_KEY);
    await page.reload();
    await showView(page, "idées");
    const quote = page.locator("[data-note-id] blockquote");
    await quote.waitFor();
    expect(await quote.textContent()).toBe("« Le vent <b>tournait</b>\nau large. »");
    expect(await page.locator("[data-note-id] b").count()).toBe(0);
    await b.screenshot(page, "bible-ideas");
    expect(problems).toEqual([]);
  });
});
