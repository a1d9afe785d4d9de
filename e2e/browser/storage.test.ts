// Browser mode with its local storage filling up: the whole novel in one chapter, left again
// and again after a change, each departure keeping a version of it, until the storage of
// Chromium itself has no room left. The writer still moves from chapter to chapter, the text
// is still stored, and the status bar says what the versions lost.
import { readFileSync } from "node:fs";
import type { Locator, Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { useBrowser } from "./harness.ts";
import { NOVEL_MD } from "../paths.ts";

const b = useBrowser();
const STORE_KEY = "ardel:dev-store";

function row(page: Page, title: string): Locator {
  return page.locator("[data-node-id]").filter({ has: page.getByRole("button", { name: title, exact: true }) });
}

async function openChapter(page: Page, title: string): Promise<void> {
  await row(page, title).getByRole("button", { name: title, exact: true }).click();
}

const editor = (page: Page) => page.locator(".manuscript[contenteditable=true]");

const escapeHtml = (text: string) => text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");

/** The whole novel as one chapter's HTML: one paragraph per paragraph of the file. */
function novelHtml(): string {
  return readFileSync(NOVEL_MD, "utf8")
    .split(/\n\s*\n/)
    .map((p) => p.replace(/^#+ /, "").replace(/[ \t\r\n\f]+/g, " ").trim())
    .filter((p) => p !== "")
    .map((p) => `<p>${escapeHtml(p)}</p>`)
    .join("");
}

/** What the browser-mode repository holds of a chapter, and how many versions it has. */
function stored(page: Page, title: string): Promise<{ end: string; versions: number }> {
  return page.evaluate(
    ([key, title]) => {
      const data = JSON.parse(localStorage.getItem(key) ?? "{}");
      const node = data.nodes.find((n: { title: string }) => n.title === title);
      return {
        end: node.content.slice(-20),
        versions: data.snapshots.filter((s: { nodeId: string }) => s.nodeId === node.id).length,
      };
    },
    [STORE_KEY, title] as const,
  );
}

describe("a full browser storage", () => {
  it("never keeps the writer on the whole novel's chapter, and says what the versions lost", { timeout: 240_000 }, async () => {
    const { page, problems } = await b.open("/");
    await page.getByPlaceholder("Titre de votre roman").fill("Les Heures");
    await page.getByRole("button", { name: "Commencer un manuscrit" }).click();
    await row(page, "Chapitre 1").waitFor();
    await page.getByRole("button", { name: "Ajouter un chapitre", exact: true }).last().click();
    const field = page.locator("[data-node-id] input");
    await field.press("Enter");
    await field.waitFor({ state: "detached" });

    // The whole novel goes into the first chapter, as the repository stores it.
    const html = novelHtml();
    expect(html.length).toBeGreaterThan(700_000);
    await page.evaluate(
      ([key, html]) => {
        const data = JSON.parse(localStorage.getItem(key)!);
        data.nodes.find((n: { title: string }) => n.title === "Chapitre 1").content = html;
        localStorage.setItem(key, JSON.stringify(data));
      },
      [STORE_KEY, html] as const,
    );
    await page.reload();
    await row(page, "Chapitre 1").waitFor();

    let typed = "";
    for (let i = 0; i < 10; i++) {
      await openChapter(page, "Chapitre 1");
      await expect.poll(() => editor(page).evaluate((el) => el.children.length), { timeout: 30_000 }).toBeGreaterThan(3000);
      await editor(page).click();
      await page.keyboard.press("Control+End");
      await page.keyboard.type("z");
      typed += "z";
      await openChapter(page, "Chapitre 2");
      // The other chapter opens, and what was typed is stored before it does.
      await expect.poll(() => editor(page).evaluate((el) => el.textContent), { timeout: 30_000 }).toBe("");
      expect((await stored(page, "Chapitre 1")).end).toBe(`${html.slice(0, -"</p>".length)}${typed}</p>`.slice(-20));
    }

    const notice = page.getByTestId("storage-notice");
    await notice.waitFor();
    expect(await notice.textContent()).toMatch(/^stockage du navigateur plein : /);
    expect(await page.getByTestId("storage-notice").count()).toBe(1);
    expect((await stored(page, "Chapitre 1")).versions).toBeLessThan(10);
    await b.screenshot(page, "storage-full");
    expect(problems).toEqual([]);
  });
});
