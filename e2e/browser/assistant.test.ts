// The assistant in browser mode, where there is no local engine: the assistant view says so
// and offers nothing else, the status bar offers no discussion, and the selection bubble
// offers only "annoter", which makes an idea anchored to the passage.
import type { Locator, Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { useBrowser } from "./harness.ts";

const b = useBrowser();
const STORE_KEY = "ardel:dev-store";

function editor(page: Page): Locator {
  return page.locator(".manuscript[contenteditable=true]");
}

function bubble(page: Page): Locator {
  return page.getByRole("toolbar", { name: "Sélection" });
}

async function startManuscript(page: Page): Promise<void> {
  await page.getByPlaceholder("Titre de votre roman").fill("Essai");
  await page.getByRole("button", { name: "Commencer un manuscrit" }).click();
  await editor(page).click();
}

describe("the assistant without its engine", () => {
  it("shows on its view only the title, the lead and the notice, and the sidebar says why", async () => {
    const { page, problems } = await b.open("/");
    await startManuscript(page);
    // No discussion without the engine.
    await expect.poll(() => page.locator("footer").getByRole("button", { name: "versions" }).count()).toBe(1);
    expect(await page.locator("footer").getByRole("button", { name: "en parler" }).count()).toBe(0);

    await page.getByRole("navigation", { name: "Sections" }).getByRole("button", { name: "assistance" }).click();
    const main = page.locator("main");
    await main.getByRole("heading", { name: "L'assistance" }).waitFor();
    const paragraphs = await main.locator("h1, p, button, textarea, section").evaluateAll((els) =>
      els.map((el) => `${el.tagName.toLowerCase()}: ${el.textContent}`),
    );
    expect(paragraphs).toEqual([
      "h1: L'assistance",
      "p: ardel peut vous aider à reprendre une phrase, chercher un mot, relancer un passage qui s'enlise. Tout se passe sur votre ordinateur : ce que vous écrivez n'est envoyé nulle part, et l'assistance fonctionne même sans connexion.",
      "p: L'assistance n'a pas pu démarrer sur cet ordinateur. ardel reste entièrement utilisable pour écrire : seules les propositions de rédaction et la relecture de cohérence sont indisponibles. Signalez-le-nous — c'est un défaut de notre côté, pas du vôtre.",
    ]);
    const sidebar = await page.locator("aside").first().locator("p").allTextContents();
    expect(sidebar).toEqual(
      expect.arrayContaining([
        "L'assistance n'est pas encore installée sur cet ordinateur.",
        "Une assistance s'installe une seule fois et reste sur votre disque. En installer une seconde n'efface pas la première : pour reprendre la place, voyez « Place sur le disque », à droite.",
      ]),
    );
    expect(await page.locator("aside [data-model-id]").count()).toBe(0);
    await b.screenshot(page, "assistant-no-engine");
    expect(problems).toEqual([]);
  });

  it("offers only 'annoter' on a selection, which anchors an idea to the passage and opens the ideas", async () => {
    const { page, problems } = await b.open("/");
    await startManuscript(page);
    await page.keyboard.type("Il pleut sur la lagune");
    expect(await bubble(page).count()).toBe(0);
    // "la lagune", selected from the keyboard.
    for (let i = 0; i < "la lagune".length; i++) await page.keyboard.press("Shift+ArrowLeft");
    await bubble(page).waitFor();
    expect(await bubble(page).getByRole("button").allTextContents()).toEqual(["annoter"]);
    await b.screenshot(page, "bubble-browser");

    await bubble(page).getByRole("button", { name: "annoter" }).click();
    await expect
      .poll(() => page.getByRole("navigation", { name: "Sections" }).getByRole("button", { name: "idées" }).getAttribute("aria-current"))
      .toBe("page");
    const notes = await page.evaluate((key) => {
      const data = JSON.parse(localStorage.getItem(key) ?? "{}");
      const titles = new Map<string, string>((data.nodes ?? []).map((n: { id: string; title: string }) => [n.id, n.title]));
      return (data.notes ?? []).map((n: { nodeId: string; anchorFrom: number; anchorTo: number; anchorText: string }) => ({
        chapter: titles.get(n.nodeId),
        from: n.anchorFrom,
        to: n.anchorTo,
        text: n.anchorText,
      }));
    }, STORE_KEY);
    // "Il pleut sur " is 13 characters after the paragraph's opening position.
    expect(notes).toEqual([{ chapter: "Chapitre 1", from: 14, to: 23, text: "la lagune" }]);
    expect(await bubble(page).count()).toBe(0);
    expect(problems).toEqual([]);
  });

  it("hides the bubble when the selection collapses or the editor loses the focus", async () => {
    const { page } = await b.open("/");
    await startManuscript(page);
    await page.keyboard.type("Il pleut");
    await page.keyboard.press("Shift+ArrowLeft");
    await bubble(page).waitFor();
    await page.keyboard.press("ArrowRight");
    await bubble(page).waitFor({ state: "detached" });
    await page.keyboard.press("Shift+Home");
    await bubble(page).waitFor();
    await page.locator("select[aria-label=Manuscrit]").focus();
    await bubble(page).waitFor({ state: "detached" });
  });
});
