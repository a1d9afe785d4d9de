// The sheets' fields in browser mode: text typed moments before the page is reloaded is in
// local storage and back in its field afterwards. A field hands its text on 500 ms after the
// last keystroke; with the page clock held, only the page's departure can store it.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { useBrowser } from "./harness.ts";

const b = useBrowser();

/** From here on, no timer of the page fires: the fields' pause never ends. */
async function holdClock(page: Page): Promise<void> {
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
}

interface StoredEntity {
  summary: string | null;
  fields: Record<string, string>;
}

async function storedEntities(page: Page): Promise<StoredEntity[]> {
  return page.evaluate(() => JSON.parse(localStorage.getItem("ardel:dev-store") ?? "{}").entities ?? []);
}

describe("a sheet's fields when the page goes away", () => {
  it("keeps a summary and a free field typed within 500 ms of the reload", async () => {
    const { page, problems } = await b.open("/", { clock: true });
    await page.getByPlaceholder("Titre de votre roman").fill("Les Heures");
    await page.getByRole("button", { name: "Commencer un manuscrit" }).click();
    await page.locator("[data-node-id]").first().waitFor();
    await page.locator("nav .nav-item", { hasText: "univers" }).click();
    await page.locator("main .sheet button", { hasText: "Un personnage" }).click();
    const summary = page.getByLabel("Résumé");
    const age = page.getByLabel("Âge", { exact: true });
    await age.waitFor();

    await holdClock(page);
    await summary.click();
    await page.keyboard.type("Une pêcheuse têtue.");
    await age.click();
    await page.keyboard.type("trente-deux ans");
    // Leaving the summary handed it on; the age still waits for its pause.
    expect((await storedEntities(page)).map((e) => [e.summary, e.fields["Âge"]])).toEqual([["Une pêcheuse têtue.", ""]]);
    await page.reload();
    await page.clock.resume();

    expect((await storedEntities(page)).map((e) => [e.summary, e.fields["Âge"]])).toEqual([
      ["Une pêcheuse têtue.", "trente-deux ans"],
    ]);
    await page.locator("nav .nav-item", { hasText: "univers" }).click();
    await page.locator("aside").getByRole("button", { name: "Personnage 1", exact: true }).click();
    await expect.poll(() => page.getByLabel("Âge", { exact: true }).inputValue()).toBe("trente-deux ans");
    expect(await page.getByLabel("Résumé").inputValue()).toBe("Une pêcheuse têtue.");
    expect(problems).toEqual([]);
  });
});
