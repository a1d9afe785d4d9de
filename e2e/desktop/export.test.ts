// Export in the real window: the Word manuscript and the EPUB go through the save dialog
// (answered by the test build's fixed path, since WebDriver cannot drive a GTK dialog) and
// `write_export`; a print goes through the shell's print handler, which the test build
// points at a PDF file instead of the print dialog, on the paper of the page's format.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { strFromU8, unzipSync } from "fflate";
import { afterAll, describe, expect, it } from "vitest";
import { RESULTS } from "../paths.ts";
import { useApp, waitFor, type App } from "./harness.ts";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const ENTER = "\uE007";
const DRAFT = "# Un\nIl pleuvait sur la ville.\n\nLa fenêtre était ouverte.\n\n# Deux\nFin du livre.\n";

const folder = mkdtempSync(path.join(tmpdir(), "ardel-export-"));
const draft = path.join(folder, "brouillon.md");
writeFileSync(draft, DRAFT);
// The dialog's answer has no extension: each export adds its own.
const chosen = path.join(folder, "Mon livre");
const printed = path.join(folder, "impression.pdf");
afterAll(() => rmSync(folder, { recursive: true, force: true }));

const desk = useApp({ env: { ARDEL_TEST_SAVE_PATH: chosen, ARDEL_TEST_PRINT_PATH: printed } });

async function element(app: App, what: string, xpath: string): Promise<string> {
  return waitFor(what, 20_000, async () => {
    const found = await app.session.send<Array<Record<string, string>>>("POST", "/elements", { using: "xpath", value: xpath });
    return found[0]?.[ELEMENT];
  });
}
async function click(app: App, what: string, xpath: string): Promise<void> {
  await app.session.send("POST", `/element/${await element(app, what, xpath)}/click`);
}
async function type(app: App, what: string, xpath: string, text: string): Promise<void> {
  await app.session.send("POST", `/element/${await element(app, what, xpath)}/value`, { text });
}

function query(app: App, sql: string): string[] {
  const db = path.join(app.dirs.config, "digital.corvane.ardel", "ardel.db");
  return execFileSync("sqlite3", ["-readonly", db, sql], { encoding: "utf8" }).split("\n").filter(Boolean);
}

const MENU = '//*[@role="menu" and @aria-label="Exporter"]';
const menuItem = (label: string) => `${MENU}//*[@role="menuitem"][span[1][normalize-space()="${label}"]]`;
const menuOpen = async (app: App) => (await app.execute<number>(`return document.querySelectorAll('[role="menu"]').length;`)) > 0;

/** The manuscript, "Mon roman" with the draft's chapters unless told, by Jeanne, and the export menu open. */
async function manuscript(app: App, title = "Mon roman", file = draft, last = "Deux"): Promise<void> {
  await type(app, "the first-manuscript screen", '//input[@placeholder="Titre de votre roman"]', title + ENTER);
  await element(app, "the first chapter", '//*[@data-node-id]//button[normalize-space()="Chapitre 1"]');
  await type(app, "the import file input", "//aside//input[@type='file']", file);
  await click(app, "the add button", '//*[@role="dialog" and @aria-label="Importer"]//button[normalize-space()="ajouter au manuscrit"]');
  await element(app, "the imported chapter", `//*[@data-node-id]//button[normalize-space()="${last}"]`);
  await click(app, "the export toggle", "//button[@data-tour='export']");
  await type(app, "the author field", `${MENU}//input[@placeholder="tel qu'il doit paraître"]`, "Jeanne");
  await waitFor("the author in the database", 10_000, async () => query(app, "SELECT author FROM project")[0] === "Jeanne");
}

/** Chooses an item of the open menu and waits until the export has ended and closed the menu. */
async function exportAs(app: App, label: string): Promise<void> {
  if (!(await menuOpen(app))) await click(app, "the export toggle", "//button[@data-tour='export']");
  await click(app, label, menuItem(label));
  await waitFor(`the end of « ${label} »`, 60_000, async () => !(await menuOpen(app)));
}

describe("export in the window", () => {
  it("writes the Word manuscript and the EPUB where the save dialog answered, each with its extension", async () => {
    const { app } = desk;
    await manuscript(app);
    await app.screenshot("export-menu");

    await exportAs(app, "Word — manuscrit");
    const docx = unzipSync(readFileSync(`${chosen}.docx`));
    const body = strFromU8(docx["word/document.xml"]!);
    expect(body).toContain("Il pleuvait sur la ville.");
    expect(strFromU8(docx["docProps/core.xml"]!)).toContain("<dc:creator>Jeanne</dc:creator>");

    await exportAs(app, "EPUB — livre numérique");
    const report = execFileSync("java", ["-jar", "/usr/share/java/epubcheck.jar", `${chosen}.epub`], { encoding: "utf8" });
    expect(report).toContain("No errors or warnings detected.");
    expect(strFromU8(unzipSync(readFileSync(`${chosen}.epub`))["OEBPS/ch2.xhtml"]!)).toContain("<p>Il pleuvait sur la ville.</p>");
    expect(existsSync(chosen)).toBe(false);
  });

  it("prints the manuscript on the paper of each format, the title page first", async () => {
    const { app } = desk;
    await manuscript(app);
    const POINTS_PER_MM = 72 / 25.4;
    for (const [label, width, height] of [
      ["PDF — A4", 210, 297],
      ["PDF — format roman", 140, 216],
      ["PDF — format poche", 110, 180],
    ] as const) {
      rmSync(printed, { force: true });
      await exportAs(app, label);
      // The page's print() returned once the print had run: the file is complete.
      const info = execFileSync("pdfinfo", ["-f", "1", "-l", "1", printed], { encoding: "utf8" });
      const [w, h] = info.match(/Page\s+1 size:\s+([\d.]+) x ([\d.]+) pts/)!.slice(1).map(Number);
      expect(Math.abs(w! - width * POINTS_PER_MM), label).toBeLessThanOrEqual(1);
      expect(Math.abs(h! - height * POINTS_PER_MM), label).toBeLessThanOrEqual(1);
      mkdirSync(path.join(RESULTS, "desktop"), { recursive: true });
      execFileSync("pdftoppm", ["-png", "-r", "50", "-f", "1", "-l", "3", printed, path.join(RESULTS, "desktop", `export-print-${width}`)]);
      const page = (n: number) => execFileSync("pdftotext", ["-f", String(n), "-l", String(n), printed, "-"], { encoding: "utf8" });
      const lines = (n: number) => page(n).split(/\s*\n\s*/).filter(Boolean);
      expect(lines(1), label).toEqual(["Mon roman", "Jeanne"]);
      expect(lines(2), label).toEqual(["Chapitre 1"]);
      expect(page(3), label).toContain("La fenêtre était ouverte.");
    }
    expect(await app.execute<string | null>("return document.documentElement.getAttribute('data-page-format');")).toBe("poche");
    expect(await app.execute<number>("return document.querySelectorAll('.print-sheet').length;")).toBe(0);
  });

  it("prints once when a second print is asked for while the first runs: the first, whole", async () => {
    const { app } = desk;
    await manuscript(app);
    rmSync(printed, { force: true });
    // The second click comes once the first has asked the shell to print, its sheet up.
    await app.execute(`
      const item = (label) => [...document.querySelectorAll('[role="menuitem"]')].find((b) => b.firstChild.textContent === label);
      const roman = item("PDF — format roman");
      const print = window.print;
      window.secondClickDuring = null;
      window.print = () => {
        window.print = print;
        const answer = print.call(window);
        window.secondClickDuring = document.querySelectorAll(".print-sheet").length;
        roman.click();
        return answer;
      };
      item("PDF — A4").click();
    `);
    await waitFor("the second click", 10_000, async () => (await app.execute<number | null>("return window.secondClickDuring;")) !== null);
    expect(await app.execute<number>("return window.secondClickDuring;")).toBe(1);
    await waitFor("the end of the print", 60_000, async () => !(await menuOpen(app)));
    expect(await app.execute<number>("return document.querySelectorAll('.print-sheet').length;")).toBe(0);
    const info = execFileSync("pdfinfo", [printed], { encoding: "utf8" });
    expect(info).toMatch(/^Pages:\s+4$/m);
    expect(info).toMatch(/^Page size:\s+595(\.\d+)? x 84[12](\.\d+)? pts \(A4\)/m);
    const text = execFileSync("pdftotext", [printed, "-"], { encoding: "utf8" }).replace(/\s+/g, " ");
    // The opening letter of each text stands apart, as the drop capital.
    for (const words of ["Mon roman Jeanne Chapitre 1 Un", "pleuvait sur la ville. La fenêtre était ouverte. Deux", "in du livre."]) {
      expect(text).toContain(words);
    }
    expect(await app.execute<string>("return document.documentElement.getAttribute('data-page-format');")).toBe("a4");
  });

  it("prints headings in the display face whose text reads back whole: every letter, alternates and ligatures", async () => {
    const { app } = desk;
    // Every letter from a to z, the face's alternates (h, m, n, s, ñ, &) and its ligatures (ff, fi, fl, ffi, ffl).
    const title = "Simone Martin & Íñigo";
    const chapters = ["Portez ce vieux whisky au juge blond qui fume", "Effluves, affiches, fin du flacon"];
    const file = path.join(folder, "pangramme.md");
    writeFileSync(file, chapters.map((c) => `# ${c}\nnuit, matin et soir.\n\n`).join(""));
    await manuscript(app, title, file, chapters[1]);
    rmSync(printed, { force: true });
    await exportAs(app, "PDF — A4");
    mkdirSync(path.join(RESULTS, "desktop"), { recursive: true });
    execFileSync("pdftoppm", ["-png", "-r", "50", "-f", "1", "-l", "4", printed, path.join(RESULTS, "desktop", "export-print-headings")]);
    const page = (n: number) =>
      execFileSync("pdftotext", ["-f", String(n), "-l", String(n), printed, "-"], { encoding: "utf8" }).replace(/\s+/g, " ").trim();
    expect(page(1)).toBe(`${title} Jeanne`);
    expect(page(2)).toBe("Chapitre 1");
    // The opening letter of a node's text is the display face's drop capital.
    expect(page(3)).toBe(`${chapters[0]} n uit, matin et soir.`);
    expect(page(4)).toBe(`${chapters[1]} n uit, matin et soir.`);
  });
});
