// The guided tour in browser mode: the first tour on a fresh profile, its hole and veils,
// the keys, the marks it leaves, and the full tour from the status bar, with a step whose
// element is not on screen.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { useBrowser } from "./harness.ts";

const b = useBrowser();

const card = (page: Page) => page.locator("[role=dialog].pop");

async function cardShows(page: Page, title: string, counter: string): Promise<void> {
  await card(page).getByRole("heading", { name: title }).waitFor();
  await page.waitForFunction(() => getComputedStyle(document.querySelector("[role=dialog].pop")!).opacity === "1");
  expect(await card(page).locator("span").first().textContent()).toBe(counter);
}

async function buttons(page: Page): Promise<string[]> {
  return card(page).getByRole("button").allTextContents();
}

/** The local-storage marks of the tour and tips. */
async function marks(page: Page): Promise<Record<string, string>> {
  return page.evaluate(() =>
    Object.fromEntries(
      Object.keys(localStorage)
        .filter((k) => k.startsWith("ardel:guide") || k.startsWith("ardel:astuce"))
        .map((k) => [k, localStorage.getItem(k)!]),
    ),
  );
}

describe("the first tour", () => {
  it("runs once on a fresh profile, five steps with a hole around each element", async () => {
    const { page, problems } = await b.open("/", { tour: true });
    expect(await marks(page)).toEqual({ "ardel:guide-v2": "1" });
    await page.getByPlaceholder("Titre de votre roman").fill("Roman");
    await page.getByRole("button", { name: "Commencer un manuscrit" }).click();

    await cardShows(page, "Votre texte reste chez vous", "1 / 5");
    expect(await buttons(page)).toEqual(["fermer", "suivant"]);
    // Four veils around the wordmark and a frame on the hole; the card below it.
    expect(await page.locator(".guide-veil").count()).toBe(4);
    const wordmark = (await page.locator("[data-tour=wordmark]").boundingBox())!;
    const hole = (await page.getByTestId("guide-hole").boundingBox())!;
    expect(hole.x).toBeCloseTo(Math.max(8, wordmark.x - 8), 1);
    expect(hole.y).toBeCloseTo(Math.max(8, wordmark.y - 8), 1);
    expect(hole.x + hole.width).toBeCloseTo(wordmark.x + wordmark.width + 8, 1);
    expect(hole.y + hole.height).toBeCloseTo(wordmark.y + wordmark.height + 8, 1);
    const placed = (await card(page).boundingBox())!;
    expect(placed.y).toBeCloseTo(hole.y + hole.height + 16, 1);

    await page.keyboard.press("ArrowRight");
    await cardShows(page, "Votre roman, à gauche", "2 / 5");
    // The veil takes the clicks around the hole: the add button below the tree is under it.
    const add = (await page.getByRole("button", { name: "Ajouter un chapitre", exact: true }).boundingBox())!;
    const under = await page.evaluate(([x, y]) => document.elementFromPoint(x!, y!)?.className, [add.x + 10, add.y + 5]);
    expect(under).toContain("guide-veil");
    await b.screenshot(page, "guide-hole");

    await page.keyboard.press("ArrowLeft");
    await cardShows(page, "Votre texte reste chez vous", "1 / 5");
    // On the first step ArrowLeft does nothing: the tour stays, and the next key moves on from there.
    await page.keyboard.press("ArrowLeft");
    await page.keyboard.press("ArrowRight");
    await cardShows(page, "Votre roman, à gauche", "2 / 5");
    for (let i = 0; i < 3; i++) await page.keyboard.press("ArrowRight");
    await cardShows(page, "La barre du bas", "5 / 5");
    expect(await buttons(page)).toEqual(["fermer", "précédent", "commencer à écrire"]);
    expect(await card(page).locator("p").textContent()).toMatch(
      /« sombre », pour les séances tardives\. Les autres sections — univers, chronologie, progression, assistance — se présenteront d'elles-mêmes la première fois que vous les ouvrirez\.$/,
    );

    await card(page).getByRole("button", { name: "commencer à écrire" }).click();
    await card(page).waitFor({ state: "detached" });
    expect(await page.locator(".guide-veil").count()).toBe(0);
    expect(await marks(page)).toEqual({ "ardel:guide-vu": "1", "ardel:guide-v2": "1" });

    await page.reload();
    await page.locator("[data-node-id]").first().waitFor();
    await page.locator(".manuscript[contenteditable=true]").waitFor();
    expect(await page.locator(".guide-veil, [role=dialog].pop").count()).toBe(0);
    expect(problems).toEqual([]);
  });
});

describe("the full tour", () => {
  it("follows its steps across views; an element not on screen gives a centred card over one veil", async () => {
    const { page, problems } = await b.open("/");
    await page.getByRole("button", { name: "Commencer un manuscrit" }).click();
    await page.locator("[data-node-id]").first().waitFor();
    await page.getByRole("button", { name: "guide", exact: true }).click();
    await cardShows(page, "Votre texte reste chez vous", "1 / 13");
    for (let i = 0; i < 4; i++) await card(page).getByRole("button", { name: "suivant" }).click();

    // The universe view, its sections in the sidebar.
    await cardShows(page, "Vos personnages, vos lieux", "5 / 13");
    expect(await page.locator(".nav-item.is-active").textContent()).toBe("univers");
    await page.getByTestId("guide-hole").waitFor();

    // No entry is open: nothing to cut a hole around.
    await page.keyboard.press("ArrowRight");
    await cardShows(page, "ardel retrouve vos personnages", "6 / 13");
    expect(await page.locator(".guide-veil").count()).toBe(1);
    const box = (await card(page).boundingBox())!;
    expect(Math.abs(box.x + box.width / 2 - 640)).toBeLessThanOrEqual(1);
    expect(Math.abs(box.y + box.height / 2 - 430)).toBeLessThanOrEqual(1);

    await page.keyboard.press("Escape");
    await card(page).waitFor({ state: "detached" });
    // Ending the whole tour marks every view's tip seen.
    expect(await marks(page)).toEqual({
      "ardel:guide-vu": "1",
      "ardel:guide-v2": "1",
      "ardel:astuce-vue:universe": "1",
      "ardel:astuce-vue:timeline": "1",
      "ardel:astuce-vue:progress": "1",
      "ardel:astuce-vue:audit": "1",
      "ardel:astuce-vue:assistant": "1",
    });
    expect(problems).toEqual([]);
  });
});
