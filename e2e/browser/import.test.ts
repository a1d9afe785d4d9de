// Import in browser mode: a Markdown draft appended to an open manuscript after the sidebar's
// preview, a text file saved in the Windows code page, the whole fixture novel as a Word
// document, a Word file that starts a new manuscript from the first-manuscript screen, and
// files past the import's bounds.
import { Document, HeadingLevel, Packer, Paragraph, TextRun } from "docx";
import type { Locator, Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { handZip, zeroStream } from "../../ui/workspace/import/testing/zipKit.ts";
import { NOVEL_DOCX } from "../paths.ts";
import { useBrowser } from "./harness.ts";

const b = useBrowser();
const STORE_KEY = "ardel:dev-store";

const BROUILLON = "Avant-propos sans titre.\n\n# Un\nLigne une\nligne deux\n\na < b & c\n## Deux\nTexte deux.\nChapitre douze\nfin.\n";

function row(page: Page, title: string): Locator {
  return page.locator("[data-node-id]").filter({ has: page.getByRole("button", { name: title, exact: true }) });
}

async function treeTitles(page: Page): Promise<string[]> {
  return page.$$eval("[data-node-id]", (rows) => rows.map((r) => r.querySelector("button")?.textContent ?? ""));
}

/** Contents of the stored nodes of the browser-mode repository, by title. */
async function storedContent(page: Page): Promise<Record<string, string>> {
  return page.evaluate((key) => {
    const data = JSON.parse(localStorage.getItem(key) ?? "{}") as { nodes?: Array<{ title: string; content: string }> };
    return Object.fromEntries((data.nodes ?? []).map((n) => [n.title, n.content]));
  }, STORE_KEY);
}

async function startManuscript(page: Page, title: string): Promise<void> {
  await page.getByPlaceholder("Titre de votre roman").fill(title);
  await page.getByRole("button", { name: "Commencer un manuscrit" }).click();
  await row(page, "Chapitre 1").waitFor();
}

const importInput = (page: Page) => page.locator("aside input[type=file]");
const popover = (page: Page) => page.getByRole("dialog", { name: "Importer" });

async function chooseFile(page: Page, name: string, content: string | Buffer): Promise<void> {
  await importInput(page).setInputFiles({ name, mimeType: "application/octet-stream", buffer: Buffer.from(content) });
}

describe("import from the sidebar", () => {
  it("previews a Markdown draft, appends its chapters after the open manuscript's, and can be cancelled", async () => {
    const { page, problems } = await b.open("/");
    await startManuscript(page, "Roman");
    expect(await page.getByRole("button", { name: "Importer", exact: true }).getAttribute("class")).toBe("btn btn-secondary btn-compact");
    expect(await importInput(page).getAttribute("accept")).toBe(".txt,.md,.docx");

    await chooseFile(page, "brouillon.md", BROUILLON);
    await popover(page).waitFor();
    expect(await popover(page).locator("p").allTextContents()).toEqual([
      "Importer",
      "4 chapitres trouvés. 15 mots. Ils s'ajouteront à la suite des vôtres.",
    ]);
    expect(await popover(page).locator("li").allTextContents()).toEqual(["brouillon", "Un", "Deux", "Chapitre douze"]);
    // Over the sidebar's lower block, inset on both sides, just above it.
    const box = (await popover(page).boundingBox())!;
    const block = (await page.getByRole("button", { name: "Ajouter un chapitre", exact: true }).locator("xpath=../..").boundingBox())!;
    expect(Math.round(box.x - block.x)).toBe(12);
    expect(Math.round(block.x + block.width - (box.x + box.width))).toBe(12);
    expect(Math.round(block.y - (box.y + box.height))).toBe(4);
    await b.screenshot(page, "import-popover");

    await popover(page).getByRole("button", { name: "ajouter au manuscrit" }).click();
    await popover(page).waitFor({ state: "detached" });
    await row(page, "Chapitre douze").waitFor();
    expect(await treeTitles(page)).toEqual(["Chapitre 1", "brouillon", "Un", "Deux", "Chapitre douze"]);
    expect(await row(page, "brouillon").getAttribute("class")).toContain("is-active");
    await page.locator(".manuscript", { hasText: "Avant-propos sans titre." }).waitFor();
    const stored = await storedContent(page);
    expect(stored["Un"]).toBe("<p>Ligne une ligne deux</p><p>a &lt; b &amp; c</p>");
    expect(stored["Chapitre douze"]).toBe("<p>fin.</p>");

    // The same file again: the input was emptied, so it is read again.
    await chooseFile(page, "brouillon.md", BROUILLON);
    await popover(page).waitFor();
    await popover(page).getByRole("button", { name: "annuler" }).click();
    await popover(page).waitFor({ state: "detached" });
    await chooseFile(page, "brouillon.md", BROUILLON);
    await popover(page).waitFor();
    await page.keyboard.press("Escape");
    await popover(page).waitFor({ state: "detached" });
    expect(await treeTitles(page)).toHaveLength(5);
    expect(problems).toEqual([]);
  });

  it("reads a French text saved in the Windows code page with its accents", async () => {
    const { page } = await b.open("/");
    await startManuscript(page, "Roman");
    const text = "# Été\nLa fenêtre était ouverte. Noël à l’aube – 5 €.\n";
    const special: Record<string, number> = { "’": 0x92, "–": 0x96, "€": 0x80 };
    await chooseFile(page, "vieux.txt", Buffer.from([...text].map((c) => special[c] ?? c.charCodeAt(0))));
    await popover(page).waitFor();
    expect(await popover(page).locator("li").allTextContents()).toEqual(["Été"]);
    await popover(page).getByRole("button", { name: "ajouter au manuscrit" }).click();
    await row(page, "Été").waitFor();
    expect((await storedContent(page))["Été"]).toBe("<p>La fenêtre était ouverte. Noël à l’aube – 5 €.</p>");
  });

  it("appends the whole novel from its Word form", async () => {
    const { page, problems } = await b.open("/");
    await startManuscript(page, "Roman");
    await importInput(page).setInputFiles(NOVEL_DOCX);
    await popover(page).waitFor({ timeout: 30_000 });
    expect(await popover(page).locator("p").nth(1).textContent()).toBe(
      "32 chapitres trouvés. 119\u202f660 mots. Ils s'ajouteront à la suite des vôtres.",
    );
    const titles = await popover(page).locator("li").allTextContents();
    expect(titles).toHaveLength(31);
    expect(titles.slice(0, 3)).toEqual(["deux-ans-de-vacances", "Préface", "Chapitre I – La tempête"]);
    expect(titles.at(-1)).toBe("…");
    await popover(page).getByRole("button", { name: "ajouter au manuscrit" }).click();
    await row(page, "Chapitre XXX – Entre les canaux").waitFor({ timeout: 30_000 });
    expect(await treeTitles(page)).toHaveLength(33);
    expect(await page.getByTestId("totals").textContent()).toBe("119\u202f660 mots · environ 479 pages");
    expect(problems).toEqual([]);
  });
});

/** A Word file made here: headings, a bold word, a level-4 heading and an empty paragraph. */
async function monRoman(): Promise<Buffer> {
  const doc = new Document({
    sections: [
      {
        children: [
          new Paragraph({ text: "Prologue", heading: HeadingLevel.HEADING_1 }),
          new Paragraph("Il pleuvait."),
          new Paragraph("Chapitre premier"),
          new Paragraph({ children: [new TextRun("Elle "), new TextRun({ text: "courait", bold: true }), new TextRun(".")] }),
          new Paragraph("Chapitre douze : la fuite"),
          new Paragraph({ text: "Note", heading: HeadingLevel.HEADING_4 }),
          new Paragraph(""),
          new Paragraph("Chapitre 3"),
          new Paragraph("Fin."),
        ],
      },
    ],
  });
  return Packer.toBuffer(doc);
}

describe("import from the first-manuscript screen", () => {
  it("starts a manuscript from a Word file, then offers the first tour", async () => {
    const { page, problems } = await b.open("/", { tour: true });
    await page.locator("input[type=file]").setInputFiles({
      name: "mon-roman.v2.docx",
      mimeType: "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
      buffer: await monRoman(),
    });
    await page.getByRole("heading", { name: "Reprendre « mon-roman.v2 »" }).waitFor();
    expect(await page.locator(".lede").textContent()).toBe("3 chapitres trouvés. 12 mots.");
    expect(await page.locator("ol li").allTextContents()).toEqual(["Prologue", "Chapitre premier", "Chapitre 3"]);
    await b.screenshot(page, "import-pending");

    await page.getByRole("button", { name: "Créer le manuscrit" }).click();
    await row(page, "Chapitre 3").waitFor();
    expect(await treeTitles(page)).toEqual(["Prologue", "Chapitre premier", "Chapitre 3"]);
    await page.locator(".manuscript", { hasText: "Il pleuvait." }).waitFor();
    expect(await row(page, "Prologue").getAttribute("class")).toContain("is-active");
    const stored = await storedContent(page);
    expect(stored["Chapitre premier"]).toBe("<p>Elle <strong>courait</strong>.</p><p>Chapitre douze : la fuite</p><p>Note</p>");
    expect(stored["Chapitre 3"]).toBe("<p>Fin.</p>");

    const card = page.getByRole("dialog", { name: "Votre texte reste chez vous" });
    await card.waitFor();
    expect(await card.getByText("1 / 5").count()).toBe(1);
    expect(problems).toEqual([]);
  });
});

// Large files cross the debugging protocol: slow on a busy machine.
describe("bounds of an import", { timeout: 120_000 }, () => {
  const GIB = 1024 ** 3;
  it.each<[string, string, () => Uint8Array, RegExp]>([
    [
      "a Word file that declares 1.5 GB",
      "bombe.docx",
      () => handZip([{ name: "word/document.xml", data: zeroStream(1024 * 1024), deflated: true, claims: 1.5 * GIB }]),
      /^lecture du fichier impossible : fichier trop volumineux : le document décompressé ferait 1\u202f536 Mo, au plus 200 Mo$/,
    ],
    [
      "a Word file that claims a kilobyte and inflates to 256 MB",
      "menteur.docx",
      () => handZip([{ name: "word/media/image1.png", data: zeroStream(GIB / 4), deflated: true, claims: 1024 }]),
      /^lecture du fichier impossible : fichier trop volumineux : le document décompressé dépasse 20\d Mo, au plus 200 Mo$/,
    ],
    [
      "a text file of 9 MB",
      "enorme.txt",
      () => new Uint8Array(9 * 1024 * 1024 - 100).fill(0x61),
      /^lecture du fichier impossible : fichier trop volumineux : 9 Mo de texte, au plus 8 Mo — découpez-le en plusieurs fichiers$/,
    ],
  ])("%s is refused with the figure, and nothing is added", async (_, name, bytes, message) => {
    const { page, problems } = await b.open("/");
    await startManuscript(page, "Roman");
    await chooseFile(page, name, Buffer.from(bytes()));
    await popover(page).waitFor({ timeout: 60_000 });
    expect(await popover(page).locator("p").nth(1).textContent()).toMatch(message);
    expect(await popover(page).getByRole("button", { name: "ajouter au manuscrit" }).count()).toBe(0);
    await popover(page).getByRole("button", { name: "fermer" }).click();
    await popover(page).waitFor({ state: "detached" });
    expect(await treeTitles(page)).toEqual(["Chapitre 1"]);
    expect(problems).toEqual([]);
  });
});
