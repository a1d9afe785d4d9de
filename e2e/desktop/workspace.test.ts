// The workspace in the real window: a writer starts a first manuscript, adds a chapter
// and names it, and both land in ardel.db through the SQL bridge.
import { execFileSync } from "node:child_process";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { useApp, waitFor, type App } from "./harness.ts";

const desk = useApp();
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const ENTER = "\uE007";

async function find(app: App, xpath: string): Promise<string | undefined> {
  const found = await app.session.send<Array<Record<string, string>>>("POST", "/elements", { using: "xpath", value: xpath });
  return found[0]?.[ELEMENT];
}

async function waitElement(app: App, what: string, xpath: string): Promise<string> {
  return waitFor(what, 20_000, () => find(app, xpath));
}

async function click(app: App, element: string): Promise<void> {
  await app.session.send("POST", `/element/${element}/click`);
}

async function type(app: App, element: string, text: string): Promise<void> {
  await app.session.send("POST", `/element/${element}/value`, { text });
}

/** Rows of one query on the application's database, as the sqlite3 tool prints them. */
function query(app: App, sql: string): string[] {
  const db = path.join(app.dirs.config, "digital.corvane.ardel", "ardel.db");
  const out = execFileSync("sqlite3", ["-readonly", "-separator", "|", db, sql], { encoding: "utf8" });
  return out.split("\n").filter(Boolean);
}

const treeRow = (title: string) => `//*[@data-node-id]//button[normalize-space()="${title}"]`;

describe("the workspace in the window", () => {
  it("creates a manuscript and a chapter, and finds them in ardel.db", async () => {
    const { app } = desk;
    const title = await waitElement(app, "the first-manuscript screen", '//input[@placeholder="Titre de votre roman"]');
    await app.screenshot("workspace-welcome");
    await type(app, title, "Le Désert des Tartares" + ENTER);
    await waitElement(app, "the first chapter", treeRow("Chapitre 1"));

    await click(app, await waitElement(app, "the add-chapter button", '//button[normalize-space()="Ajouter un chapitre"]'));
    const rename = await waitElement(app, "the new chapter's title field", "//*[@data-node-id]//input");
    await type(app, rename, "Le fort" + ENTER);
    await waitElement(app, "the renamed chapter", treeRow("Le fort"));

    const projects = await waitFor("the manuscript in the database", 10_000, async () => {
      const rows = query(app, "SELECT id, title FROM project");
      return rows.length > 0 && rows;
    });
    expect(projects).toHaveLength(1);
    const [projectId, projectTitle] = projects[0]!.split("|");
    expect(projectTitle).toBe("Le Désert des Tartares");

    await waitFor("the chapter's title in the database", 10_000, async () =>
      query(app, "SELECT title FROM node WHERE title = 'Le fort'").length === 1,
    );
    expect(query(app, "SELECT project_id, parent_id IS NULL, kind, title, position FROM node ORDER BY position")).toEqual([
      `${projectId}|1|chapter|Chapitre 1|0`,
      `${projectId}|1|chapter|Le fort|1`,
    ]);
    await app.screenshot("workspace-tree");
  });
});
