// Export in browser mode: the sidebar's menu, the author's name, the three files as
// downloads, and printing with the page's formats (the print dialog stubbed: WebDriver and
// Playwright cannot drive it), down to the PDF Chromium makes of the print sheet.
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { strFromU8, unzipSync } from "fflate";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { RESULTS } from "../paths.ts";
import { useBrowser } from "./harness.ts";

const b = useBrowser();
const STORE_KEY = "ardel:dev-store";
const DRAFT = "# Un\nIl pleuvait sur la ville.\n\nLa fenêtre était ouverte.\n\n# Deux\nFin du livre.\n";

const menu = (page: Page) => page.getByRole("menu", { name: "Exporter" });
const toggle = (page: Page) => page.locator("button[data-tour=export]");
const item = (page: Page, label: string) => menu(page).getByRole("menuitem").filter({ hasText: label });

/** "Mon roman" with the draft's two chapters after its first one, by the author Jeanne. */
async function manuscript(page: Page, author = "Jeanne"): Promise<void> {
  await page.getByPlaceholder("Titre de votre roman").fill("Mon roman");
  await page.getByRole("button", { name: "Commencer un manuscrit" }).click();
  await page.locator("aside input[type=file]").setInputFiles({ name: "brouillon.md", mimeType: "text/markdown", buffer: Buffer.from(DRAFT) });
  await page.getByRole("dialog", { name: "Importer" }).getByRole("button", { name: "ajouter au manuscrit" }).click();
  await page.locator("[data-node-id]").filter({ hasText: "Deux" }).waitFor();
  await toggle(page).click();
  await menu(page).getByPlaceholder("tel qu'il doit paraître").fill(author);
  await menu(page).getByPlaceholder("tel qu'il doit paraître").blur();
  await page.waitForFunction(
    ([key, name]) => JSON.parse(localStorage.getItem(key!) ?? "{}").projects?.[0]?.author === (name || null),
    [STORE_KEY, author.trim()],
  );
}

async function storedAuthor(page: Page): Promise<unknown> {
  return page.evaluate((key) => JSON.parse(localStorage.getItem(key) ?? "{}").projects[0].author, STORE_KEY);
}

/** Replaces the print dialog: each call records what the page looked like, and keeps a copy of the sheet to print. */
async function stubPrint(page: Page): Promise<void> {
  await page.evaluate(() => {
    const w = window as unknown as { printed: Array<{ printing: boolean; format: string | null }> };
    w.printed = [];
    window.print = () => {
      const sheet = document.querySelector(".print-sheet:not(.kept-sheet)");
      w.printed.push({ printing: sheet !== null, format: document.documentElement.getAttribute("data-page-format") });
      document.querySelectorAll(".kept-sheet").forEach((old) => old.remove());
      if (sheet) {
        // Beside the sheet, where the root lays it out, and kept once the sheet goes.
        const copy = sheet.cloneNode(true) as HTMLElement;
        copy.classList.add("kept-sheet");
        sheet.parentElement!.append(copy);
      }
    };
  });
}

const printed = (page: Page) => page.evaluate(() => (window as unknown as { printed: unknown[] }).printed);

describe("the export menu", () => {
  it("offers the author's name and six ways out; blank spaces store no author", async () => {
    const { page, problems } = await b.open("/");
    await manuscript(page, "Jeanne d'Arc");
    expect(await toggle(page).getAttribute("aria-expanded")).toBe("true");
    expect(await toggle(page).getAttribute("class")).toBe("btn btn-secondary btn-compact is-active");
    expect(await menu(page).locator(".eyebrow").textContent()).toBe("Exporter");
    const items = await menu(page).getByRole("menuitem").evaluateAll((els) => els.map((e) => [...e.children].map((c) => c.textContent)));
    expect(items).toEqual([
      ["Word — manuscrit", "à envoyer à une maison d'édition"],
      ["PDF — A4", "le format qu'attend un éditeur"],
      ["PDF — format roman", "le format courant d'un roman broché"],
      ["PDF — format poche", "le format d'un livre de poche"],
      ["EPUB — livre numérique", "pour les liseuses et l'auto-édition"],
      ["Texte brut", "pour coller le texte ailleurs, sans mise en forme"],
    ]);
    // Above the sidebar's lower block, across it.
    const box = (await menu(page).boundingBox())!;
    const aside = (await page.locator("aside").boundingBox())!;
    expect(box.x).toBeGreaterThan(aside.x);
    expect(box.x + box.width).toBeLessThan(aside.x + aside.width);
    expect(box.y + box.height).toBeLessThanOrEqual((await toggle(page).boundingBox())!.y);
    await b.screenshot(page, "export-menu");

    await menu(page).getByPlaceholder("tel qu'il doit paraître").fill("  ");
    await page.waitForFunction((key) => JSON.parse(localStorage.getItem(key) ?? "{}").projects[0].author === null, STORE_KEY);
    expect(await storedAuthor(page)).toBeNull();
    await menu(page).getByRole("button", { name: "Annuler" }).click();
    await menu(page).waitFor({ state: "detached" });
    expect(await toggle(page).getAttribute("aria-expanded")).toBe("false");
    expect(problems).toEqual([]);
  });

  it("downloads the Word manuscript, the book and the text under the title's slug", async () => {
    const { page, problems } = await b.open("/");
    await manuscript(page);
    const download = async (label: string) => {
      if (!(await menu(page).isVisible())) await toggle(page).click();
      const [file] = await Promise.all([page.waitForEvent("download"), item(page, label).click()]);
      await menu(page).waitFor({ state: "detached" });
      const saved = path.join(RESULTS, "browser", file.suggestedFilename());
      mkdirSync(path.dirname(saved), { recursive: true });
      await file.saveAs(saved);
      return { name: file.suggestedFilename(), bytes: readFileSync(saved) };
    };
    const docx = await download("Word — manuscrit");
    expect(docx.name).toBe("mon-roman.docx");
    expect(strFromU8(unzipSync(docx.bytes)["word/document.xml"]!)).toContain("Il pleuvait sur la ville.");
    const epub = await download("EPUB — livre numérique");
    expect(epub.name).toBe("mon-roman.epub");
    expect(Object.keys(unzipSync(epub.bytes))).toContain("OEBPS/ch3.xhtml");
    const text = await download("Texte brut");
    expect(text.name).toBe("mon-roman.txt");
    expect(text.bytes.toString("utf8")).toBe(
      "Mon roman\n\nCHAPITRE 1\n\n\nUN\n\nIl pleuvait sur la ville.\n\nLa fenêtre était ouverte.\n\n\nDEUX\n\nFin du livre.\n\n",
    );
    expect(problems).toEqual([]);
  });

  it("marks only the running export, then prints in the chosen format and leaves its page rule", async () => {
    const { page, problems } = await b.open("/", { clock: true });
    await manuscript(page);
    await stubPrint(page);
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
    await item(page, "PDF — format poche").click();
    // The sheet waits to be laid out: the item shows it is busy; the others stay usable.
    const labels = () => menu(page).getByRole("menuitem").evaluateAll((els) => els.map((e) => [e.firstElementChild!.textContent, (e as HTMLButtonElement).disabled]));
    expect(await labels()).toEqual([
      ["Word — manuscrit", false],
      ["PDF — A4", false],
      ["PDF — format roman", false],
      ["…", true],
      ["EPUB — livre numérique", false],
      ["Texte brut", false],
    ]);
    await page.clock.runFor(1000);
    await menu(page).waitFor({ state: "detached" });
    const pageRule = () =>
      page.evaluate(() => ({
        format: document.documentElement.getAttribute("data-page-format"),
        rules: [...document.querySelectorAll("style#ardel-page-size")].map((s) => s.textContent),
        sheets: document.querySelectorAll("#root .print-sheet:not(.kept-sheet)").length,
      }));
    expect(await printed(page)).toEqual([{ printing: true, format: "poche" }]);
    expect(await pageRule()).toEqual({ format: "poche", rules: ["@page { size: 11cm 18cm; margin: 14mm 12mm; }"], sheets: 0 });

    await toggle(page).click();
    await item(page, "PDF — A4").click();
    await page.clock.runFor(1000);
    await menu(page).waitFor({ state: "detached" });
    expect(await pageRule()).toEqual({ format: "a4", rules: ["@page { size: 21cm 29.7cm; margin: 25mm 20mm; }"], sheets: 0 });
    expect(problems).toEqual([]);
  });
});

describe("the printed manuscript", () => {
  const POINTS_PER_CM = 72 / 2.54;
  it.each([
    ["PDF — A4", "a4", 21, 29.7],
    ["PDF — format roman", "roman", 14, 21.6],
    ["PDF — format poche", "poche", 11, 18],
  ])("%s: Chromium prints the sheet on its page size, the title page alone", async (label, format, width, height) => {
    const { page, problems } = await b.open("/");
    await manuscript(page);
    await stubPrint(page);
    await item(page, label).click();
    await menu(page).waitFor({ state: "detached" });
    expect(await printed(page)).toEqual([{ printing: true, format }]);

    const pdf = path.join(RESULTS, "browser", `export-print-${format}.pdf`);
    writeFileSync(pdf, await page.pdf({ preferCSSPageSize: true, printBackground: true }));
    const info = execFileSync("pdfinfo", ["-f", "1", "-l", "1", pdf], { encoding: "utf8" });
    const [w, h] = info.match(/Page\s+1 size:\s+([\d.]+) x ([\d.]+) pts/)!.slice(1).map(Number);
    expect(Math.abs(w! - width * POINTS_PER_CM)).toBeLessThanOrEqual(1);
    expect(Math.abs(h! - height * POINTS_PER_CM)).toBeLessThanOrEqual(1);
    const pages = Number(info.match(/^Pages:\s+(\d+)/m)![1]);
    expect(pages).toBe(4);
    const text = (n: number) => execFileSync("pdftotext", ["-f", String(n), "-l", String(n), pdf, "-"], { encoding: "utf8" }).trim();
    expect(text(1).split(/\s*\n\s*/)).toEqual(["Mon roman", "Jeanne"]);
    expect(text(2)).toBe("Chapitre 1");
    expect(text(3).startsWith("Un\n")).toBe(true);
    // The drop capital stands apart from the rest of its word.
    expect(text(3)).toContain("l pleuvait sur la ville.\nLa fenêtre était ouverte.");
    execFileSync("pdftoppm", ["-png", "-r", "60", "-f", "1", "-l", "3", pdf, pdf.replace(/\.pdf$/, "")]);
    expect(problems).toEqual([]);
  });
});
