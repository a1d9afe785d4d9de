// Import in the real window: the fixture novel's Markdown form, chosen through the sidebar's
// "Importer", previewed and appended to an open manuscript, lands chapter by chapter in
// ardel.db through the SQL bridge.
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { splitTextChapters } from "../../ui/workspace/import/splitChapters.ts";
import { NOVEL_MD } from "../paths.ts";
import { useApp, waitFor, type App } from "./harness.ts";

const desk = useApp();
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const ENTER = "\uE007";

async function find(app: App, what: string, xpath: string): Promise<string> {
  return waitFor(what, 20_000, async () => {
    const found = await app.session.send<Array<Record<string, string>>>("POST", "/elements", { using: "xpath", value: xpath });
    return found[0]?.[ELEMENT];
  });
}

async function click(app: App, what: string, xpath: string): Promise<void> {
  await app.session.send("POST", `/element/${await find(app, what, xpath)}/click`);
}

interface Row {
  title: string;
  content: string;
  word_count: number;
}

/** The manuscript's top-level nodes in order, read with SQLite's own shell. */
function chapters(app: App): Row[] {
  const db = path.join(app.dirs.config, "digital.corvane.ardel", "ardel.db");
  const out = execFileSync(
    "sqlite3",
    ["-readonly", "-json", db, "SELECT title, content, word_count FROM node WHERE parent_id IS NULL ORDER BY position"],
    { encoding: "utf8", maxBuffer: 64 * 1024 * 1024 },
  );
  return out.trim() ? (JSON.parse(out) as Row[]) : [];
}

const dialog = '//*[@role="dialog" and @aria-label="Importer"]';

describe("import in the window", () => {
  it("appends the novel's 31 chapters to the open manuscript, in ardel.db", async () => {
    const { app } = desk;
    const title = await find(app, "the first-manuscript screen", '//input[@placeholder="Titre de votre roman"]');
    await app.session.send("POST", `/element/${title}/value`, { text: "Roman" + ENTER });
    await find(app, "the first chapter", '//*[@data-node-id]//button[normalize-space()="Chapitre 1"]');

    // The file dialog's answer, given to the sidebar's file input as the driver does.
    const input = await find(app, "the import file input", "//aside//input[@type='file']");
    await app.session.send("POST", `/element/${input}/value`, { text: NOVEL_MD });
    await find(app, "the import preview", `${dialog}//p[contains(., "31 chapitres trouvés. 119\u202f654 mots.")]`);
    await app.screenshot("import-preview");
    await click(app, "the add button", `${dialog}//button[normalize-space()="ajouter au manuscrit"]`);

    const expected = splitTextChapters(readFileSync(NOVEL_MD, "utf8"), "deux-ans-de-vacances");
    const rows = await waitFor("the chapters in the database", 60_000, async () => {
      const all = chapters(app);
      return all.length === 32 && all[31]!.content !== "" && all;
    });
    expect(rows[0]).toEqual({ title: "Chapitre 1", content: "", word_count: 0 });
    const imported = rows.slice(1);
    expect(imported.map((r) => r.title)).toEqual(readFileSync(NOVEL_MD, "utf8").match(/^# .*$/gm)!.map((l) => l.slice(2)));
    expect(imported.map((r) => ({ title: r.title, html: r.content }))).toEqual(expected);
    expect(imported.reduce((n, r) => n + r.word_count, 0)).toBe(119_654);
    expect(imported[30]!.content.startsWith("<p>Il n’y a pas lieu de rapporter par le menu ce voyage")).toBe(true);

    // The first imported chapter is open, and the popover closes once the import has ended
    // (the chapter opens just before).
    await find(app, "the preface open in the editor", "//*[contains(@class, 'manuscript')]//p[starts-with(., 'Bien des Robinsons')]");
    await waitFor("the popover to close", 10_000, async () =>
      (await app.execute<number>(`return document.querySelectorAll('[role="dialog"]').length;`)) === 0,
    );
  });
});
