// The workspace in browser mode: the first-manuscript screen, the manuscript tree
// (add, rename, delete, drag and drop), its totals, a reload, focus mode and the two
// themes, against the built page in Chromium with the local-storage repository.
import type { Locator, Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { useBrowser } from "./harness.ts";

const b = useBrowser();
const STORE_KEY = "ardel:dev-store";

/** The tree as text, one line per row, two spaces of indent per level. */
async function outline(page: Page): Promise<string[]> {
  return page.$$eval("[data-node-id]", (rows) =>
    rows.map((row) => {
      const depth = (parseFloat((row as HTMLElement).style.paddingLeft) - 12) / 14;
      const title = row.querySelector("button")?.textContent ?? (row.querySelector("input") as HTMLInputElement | null)?.value;
      return "  ".repeat(depth) + title;
    }),
  );
}

function row(page: Page, title: string): Locator {
  return page.locator("[data-node-id]").filter({ has: page.getByRole("button", { name: title, exact: true }) });
}

/** What the browser-mode repository holds: node titles by kind, and the manuscripts. */
async function stored(page: Page): Promise<{ projects: string[]; nodes: Array<[string, string, string | null]> }> {
  return page.evaluate((key) => {
    const data = JSON.parse(localStorage.getItem(key) ?? "{}");
    const titles = new Map<string, string>((data.nodes ?? []).map((n: { id: string; title: string }) => [n.id, n.title]));
    return {
      projects: (data.projects ?? []).map((p: { title: string }) => p.title),
      nodes: (data.nodes ?? []).map((n: { kind: string; title: string; parentId: string | null }) => [
        n.kind,
        n.title,
        n.parentId === null ? null : (titles.get(n.parentId) ?? "?"),
      ]),
    };
  }, STORE_KEY);
}

async function startManuscript(page: Page, title = "Les Heures"): Promise<void> {
  await page.getByPlaceholder("Titre de votre roman").fill(title);
  await page.getByRole("button", { name: "Commencer un manuscrit" }).click();
  await row(page, "Chapitre 1").waitFor();
}

/** Adds a top-level node through the sidebar button and accepts the proposed title. */
async function addTop(page: Page, label: "Ajouter un chapitre" | "Ajouter une partie", rename?: string): Promise<void> {
  await page.getByRole("button", { name: label, exact: true }).last().click();
  const field = page.locator("[data-node-id] input");
  await field.waitFor();
  if (rename !== undefined) await field.fill(rename);
  await field.press("Enter");
  await field.waitFor({ state: "detached" });
}

/** What the target row shows while a node is held over it: its tint, and where the marker sits. */
async function zoneShown(page: Page, target: string): Promise<{ tinted: boolean; marker: string | null }> {
  return row(page, target).evaluate((el) => {
    const marker = el.querySelector("span[aria-hidden].absolute");
    const edge = marker ? (marker.className.includes("top-0") ? "top" : "bottom") : null;
    return { tinted: el.classList.contains("bg-ink-12"), marker: edge };
  });
}

/**
 * Drops the row `dragged` on the row `target`, at a fraction of the target's height.
 * With `shot`, checks the zone shown just before the drop and saves a screenshot of it
 * (the tint's fade finished). The caller waits for what the drop changes; a refused drop
 * changes nothing, so an accepted drop after it shows that it was handled.
 */
async function drop(
  page: Page,
  dragged: string,
  target: string,
  fraction: number,
  shot?: { name: string; zone: { tinted: boolean; marker: string | null } },
): Promise<void> {
  const from = (await row(page, dragged).boundingBox())!;
  const to = (await row(page, target).boundingBox())!;
  await page.mouse.move(from.x + 30, from.y + from.height / 2);
  await page.mouse.down();
  await page.mouse.move(to.x + 40, to.y + to.height * fraction, { steps: 8 });
  await page.mouse.move(to.x + 42, to.y + to.height * fraction, { steps: 2 });
  if (shot) {
    expect(await zoneShown(page, target)).toEqual(shot.zone);
    await b.screenshot(page, shot.name);
  }
  await page.mouse.up();
}

describe("the first manuscript", () => {
  it("is created from the welcome screen, titled as typed, with its first chapter open", async () => {
    const { page, problems } = await b.open("/");
    await page.getByText("Rien n'est encore écrit.").waitFor();
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute("placeholder"))).toBe(
      "Titre de votre roman",
    );
    await b.screenshot(page, "workspace-welcome");
    await page.getByPlaceholder("Titre de votre roman").fill("  Les Heures  ");
    await page.keyboard.press("Enter");
    await row(page, "Chapitre 1").waitFor();
    expect(await page.getByLabel("Manuscrit").locator("option:checked").textContent()).toBe("Les Heures");
    expect(await row(page, "Chapitre 1").getAttribute("class")).toContain("is-active");
    expect(await stored(page)).toEqual({ projects: ["Les Heures"], nodes: [["chapter", "Chapitre 1", null]] });
    expect(problems).toEqual([]);
  });

  it("with a blank title is called Manuscrit sans titre", async () => {
    const { page } = await b.open("/");
    await page.getByRole("button", { name: "Commencer un manuscrit" }).click();
    await row(page, "Chapitre 1").waitFor();
    expect((await stored(page)).projects).toEqual(["Manuscrit sans titre"]);
  });
});

describe("the manuscript tree", () => {
  it("adds chapters, a part and scenes, renames by double click, and keeps it all over a reload", async () => {
    const { page, problems } = await b.open("/");
    await startManuscript(page);

    await addTop(page, "Ajouter un chapitre", "L'orage");
    // A new part is offered for renaming; Escape keeps its title as it was.
    await page.getByRole("button", { name: "Ajouter une partie" }).click();
    const field = page.locator("[data-node-id] input");
    await field.waitFor();
    expect(await field.inputValue()).toBe("Partie 1");
    expect(await field.evaluate((el: HTMLInputElement) => [el.selectionStart, el.selectionEnd, document.activeElement === el])).toEqual([
      0,
      8,
      true,
    ]);
    await field.fill("Jamais");
    await field.press("Escape");
    await field.waitFor({ state: "detached" });
    // The open chapter stays open when a part is added.
    expect(await row(page, "L'orage").getAttribute("class")).toContain("is-active");

    await row(page, "Chapitre 1").hover();
    await row(page, "Chapitre 1").getByRole("button", { name: "Ajouter une scène" }).click();
    await page.locator("[data-node-id] input").press("Enter");
    await row(page, "Partie 1").hover();
    await row(page, "Partie 1").getByRole("button", { name: "Ajouter un chapitre" }).click();
    await page.locator("[data-node-id] input").fill("Dans la partie");
    await page.locator("[data-node-id] input").press("Enter");

    await row(page, "Chapitre 1").getByRole("button").first().dblclick();
    await page.locator("[data-node-id] input").fill("  Ouverture ");
    await page.locator("[data-node-id] input").press("Enter");

    // F2 on a focused row renames it too.
    await row(page, "L'orage").getByRole("button").first().focus();
    await page.keyboard.press("F2");
    await page.locator("[data-node-id] input").fill("L'averse");
    await page.keyboard.press("Enter");
    await row(page, "L'averse").waitFor();
    await row(page, "L'averse").getByRole("button").first().dblclick();
    await page.locator("[data-node-id] input").fill("L'orage");
    await page.keyboard.press("Enter");

    // A part's title opens nothing.
    await row(page, "Partie 1").getByRole("button").first().click();
    expect(await row(page, "Partie 1").getAttribute("class")).not.toContain("is-active");

    const expected = ["Ouverture", "  Scène 1", "L'orage", "Partie 1", "  Dans la partie"];
    expect(await outline(page)).toEqual(expected);
    expect(await row(page, "Scène 1").evaluate((el) => getComputedStyle(el).paddingLeft)).toBe("26px");
    expect((await stored(page)).nodes).toEqual([
      ["chapter", "Ouverture", null],
      ["chapter", "L'orage", null],
      ["part", "Partie 1", null],
      ["scene", "Scène 1", "Ouverture"],
      ["chapter", "Dans la partie", "Partie 1"],
    ]);
    await b.screenshot(page, "workspace-tree-light");

    await page.reload();
    await row(page, "Ouverture").waitFor();
    expect(await outline(page)).toEqual(expected);
    expect(problems).toEqual([]);
  });

  it("deletes a node and its content only once the confirmation is accepted", async () => {
    const { page } = await b.open("/");
    await startManuscript(page);
    await row(page, "Chapitre 1").hover();
    await row(page, "Chapitre 1").getByRole("button", { name: "Ajouter une scène" }).click();
    await page.locator("[data-node-id] input").press("Enter");
    await addTop(page, "Ajouter un chapitre");

    const questions: string[] = [];
    let accept = false;
    page.on("dialog", (dialog) => {
      questions.push(dialog.message());
      void (accept ? dialog.accept() : dialog.dismiss());
    });
    await row(page, "Chapitre 1").hover();
    await row(page, "Chapitre 1").getByRole("button", { name: "Supprimer" }).click();
    expect(await outline(page)).toEqual(["Chapitre 1", "  Scène 1", "Chapitre 2"]);

    accept = true;
    await row(page, "Chapitre 1").getByRole("button", { name: "Supprimer" }).click();
    await row(page, "Chapitre 1").waitFor({ state: "detached" });
    expect(questions).toEqual(["Supprimer « Chapitre 1 » et son contenu ?", "Supprimer « Chapitre 1 » et son contenu ?"]);
    expect(await outline(page)).toEqual(["Chapitre 2"]);
    expect((await stored(page)).nodes).toEqual([["chapter", "Chapitre 2", null]]);
    // The deleted chapter was open: the first remaining one takes its place.
    expect(await row(page, "Chapitre 2").getAttribute("class")).toContain("is-active");
  });

  it("moves chapters by drag and drop and refuses a chapter inside a chapter", async () => {
    const { page, problems } = await b.open("/");
    await startManuscript(page);
    await addTop(page, "Ajouter un chapitre");
    await addTop(page, "Ajouter un chapitre");
    await addTop(page, "Ajouter une partie");
    expect(await outline(page)).toEqual(["Chapitre 1", "Chapitre 2", "Chapitre 3", "Partie 1"]);

    // The middle of a part's row: the chapter becomes its last chapter.
    await drop(page, "Chapitre 3", "Partie 1", 0.5, { name: "workspace-drag-inside", zone: { tinted: true, marker: null } });
    await expect.poll(() => outline(page)).toEqual(["Chapitre 1", "Chapitre 2", "Partie 1", "  Chapitre 3"]);

    // The upper third of a chapter's row: just before it, under the same parent.
    await drop(page, "Chapitre 2", "Chapitre 1", 0.2, { name: "workspace-drag-before", zone: { tinted: false, marker: "top" } });
    await expect.poll(() => outline(page)).toEqual(["Chapitre 2", "Chapitre 1", "Partie 1", "  Chapitre 3"]);
    await drop(page, "Chapitre 1", "Chapitre 3", 0.85, { name: "workspace-drag-after", zone: { tinted: false, marker: "bottom" } });
    await expect.poll(() => outline(page)).toEqual(["Chapitre 2", "Partie 1", "  Chapitre 3", "  Chapitre 1"]);

    // Refused: a chapter inside a chapter, a part inside a chapter, a part into its own chapter.
    await drop(page, "Chapitre 2", "Chapitre 3", 0.5);
    await drop(page, "Partie 1", "Chapitre 2", 0.5);
    await drop(page, "Partie 1", "Chapitre 1", 0.2);
    // Then one accepted drop: once it shows, the refused ones before it were handled.
    await drop(page, "Chapitre 1", "Chapitre 3", 0.2);
    const after = ["Chapitre 2", "Partie 1", "  Chapitre 1", "  Chapitre 3"];
    await expect.poll(() => outline(page)).toEqual(after);
    // No drop zone is left showing once the drags are over.
    expect(await page.locator("[data-node-id].bg-ink-12").count()).toBe(0);

    await page.reload();
    await row(page, "Chapitre 2").waitFor();
    expect(await outline(page)).toEqual(after);
    expect(problems).toEqual([]);
  });
});

describe("the manuscript selector", () => {
  it("creates one manuscript per Nouveau manuscrit…, none for a blank title or Escape, and renames", async () => {
    const { page } = await b.open("/");
    await startManuscript(page);
    const selector = page.getByLabel("Manuscrit");

    await selector.selectOption("__new__");
    await page.getByPlaceholder("Titre du manuscrit").fill("Deuxième");
    await page.getByPlaceholder("Titre du manuscrit").press("Enter");
    await row(page, "Chapitre 1").waitFor();
    await expect.poll(async () => (await stored(page)).projects.length).toBe(2);

    await selector.selectOption("__new__");
    await page.getByPlaceholder("Titre du manuscrit").press("Enter");
    await selector.selectOption("__new__");
    await page.getByPlaceholder("Titre du manuscrit").fill("Abandonné");
    await page.getByPlaceholder("Titre du manuscrit").press("Escape");
    await selector.selectOption("__new__");
    await page.getByPlaceholder("Titre du manuscrit").fill("Par le clic ailleurs");
    await page.getByText("ardel").first().click();
    await expect
      .poll(async () => (await stored(page)).projects.sort())
      .toEqual(["Deuxième", "Les Heures", "Par le clic ailleurs"]);

    await selector.selectOption("__rename__");
    expect(await page.getByPlaceholder("Titre du manuscrit").inputValue()).toBe("Par le clic ailleurs");
    // The focused field's underline runs straight to its ends (the focus ring's rounding would curl them).
    expect(
      await page.getByPlaceholder("Titre du manuscrit").evaluate((el) => {
        const s = getComputedStyle(el);
        return [document.activeElement === el, s.borderBottomLeftRadius, s.borderBottomRightRadius];
      }),
    ).toEqual([true, "0px", "0px"]);
    await page.getByPlaceholder("Titre du manuscrit").fill("Troisième");
    await page.getByPlaceholder("Titre du manuscrit").press("Enter");
    await expect.poll(async () => (await stored(page)).projects.sort()).toEqual(["Deuxième", "Les Heures", "Troisième"]);
    expect(await selector.locator("option").allTextContents()).toEqual([
      "Troisième",
      "Deuxième",
      "Les Heures",
      "Renommer ce manuscrit…",
      "Nouveau manuscrit…",
    ]);

    await selector.selectOption({ label: "Les Heures" });
    await expect.poll(() => outline(page)).toEqual(["Chapitre 1"]);
  });
});

/** A stored manuscript whose nodes carry the given word counts (parts included). */
function seed(counts: Array<["part" | "chapter", number]>): string {
  const now = new Date().toISOString();
  const projectId = "00000000-0000-4000-8000-000000000001";
  return JSON.stringify({
    projects: [
      { id: projectId, title: "Compté", subtitle: null, genre: null, synopsis: null, targetWords: null, author: null, dailyTarget: null, createdAt: now, updatedAt: now },
    ],
    nodes: counts.map(([kind, words], i) => ({
      id: `00000000-0000-4000-8000-1000000000${String(i).padStart(2, "0")}`,
      projectId,
      parentId: null,
      kind,
      title: `${kind} ${i}`,
      position: i,
      content: "",
      wordCount: words,
      status: "draft",
      synopsis: null,
      targetWords: null,
      createdAt: now,
      updatedAt: now,
    })),
  });
}

describe("the totals line", () => {
  it.each<[string, Array<["part" | "chapter", number]>, string]>([
    ["nothing written", [["chapter", 0]], "0 mots · environ 0 page"],
    ["300 words, a part's included", [["part", 100], ["chapter", 200]], "300 mots · environ 1 page"],
    ["400 words", [["chapter", 400]], "400 mots · environ 2 pages"],
    ["thousands, grouped the Belgian French way", [["chapter", 1234], ["chapter", 61000]], "62\u202f234 mots · environ 249 pages"],
  ])("%s", async (_case, counts, line) => {
    const { page } = await b.open("/");
    await page.evaluate(([key, value]) => localStorage.setItem(key, value), [STORE_KEY, seed(counts)] as const);
    await page.reload();
    await page.getByTestId("totals").waitFor();
    expect(await page.getByTestId("totals").textContent()).toBe(line);
  });
});

describe("focus mode and themes", () => {
  it("Ctrl+Enter hides the sidebar and brings it back", async () => {
    const { page } = await b.open("/");
    await startManuscript(page);
    await page.keyboard.press("Control+Enter");
    await page.locator("aside").waitFor({ state: "detached" });
    await page.keyboard.press("Control+Enter");
    await page.locator("aside").waitFor();
  });

  it("renders in the light and the dark theme", async () => {
    const { page, problems } = await b.open("/");
    await startManuscript(page);
    await addTop(page, "Ajouter une partie");
    await row(page, "Chapitre 1").hover();
    const tokens = () =>
      page.evaluate(() => {
        const root = getComputedStyle(document.documentElement);
        return {
          theme: document.documentElement.dataset.theme ?? null,
          paper: root.getPropertyValue("--paper").trim(),
          ink: root.getPropertyValue("--ink").trim(),
          body: getComputedStyle(document.body).color,
        };
      });
    const setTheme = (theme: string) => page.evaluate((t) => document.documentElement.setAttribute("data-theme", t), theme);

    await setTheme("light");
    // The colours fade over .22s.
    await expect.poll(tokens).toEqual({ theme: "light", paper: "#f7f3ea", ink: "#23303a", body: "rgb(35, 48, 58)" });
    await b.screenshot(page, "workspace-light");

    await setTheme("dark");
    await expect.poll(tokens).toEqual({ theme: "dark", paper: "#1b252c", ink: "#e8e2d6", body: "rgb(232, 226, 214)" });
    // In the dark theme the window's ground is the paper itself.
    await expect.poll(() => page.evaluate(() => getComputedStyle(document.body).backgroundColor)).toBe("rgb(27, 37, 44)");
    await b.screenshot(page, "workspace-dark");
    expect(problems).toEqual([]);
  });
});

describe("the style sheet", () => {
  /** A probe element with the given classes, and some of its computed style. */
  async function probe(page: Page, html: string, read: string[]): Promise<Record<string, string>> {
    return page.evaluate(
      ([markup, props]) => {
        const host = document.createElement("div");
        host.innerHTML = markup;
        document.body.append(host);
        const el = host.firstElementChild as HTMLElement;
        const style = getComputedStyle(el);
        const out: Record<string, string> = {};
        for (const p of props) out[p] = style.getPropertyValue(p);
        host.remove();
        return out;
      },
      [html, read] as const,
    );
  }

  /** The sRGB channels of a computed colour, 0 to 255. */
  function channels(color: string): number[] {
    const srgb = /color\(srgb ([\d.e-]+) ([\d.e-]+) ([\d.e-]+)/.exec(color);
    if (srgb) return srgb.slice(1, 4).map((v) => Number(v) * 255);
    return (/rgba?\(([^)]+)\)/.exec(color)?.[1] ?? "").split(",").slice(0, 3).map(Number);
  }

  function near(actual: number[], expected: number[]): void {
    expect(actual.length).toBe(3);
    actual.forEach((v, i) => expect(Math.abs(v - expected[i]!)).toBeLessThan(0.6));
  }

  const mix = (a: number[], b: number[], share: number) => a.map((v, i) => v * share + b[i]! * (1 - share));
  const LIGHT = { paper: [247, 243, 234], ink: [35, 48, 58] };
  const DARK = { paper: [27, 37, 44], ink: [232, 226, 214] };

  it("mixes the grounds and surfaces of each theme from its ink and paper, and fades the body", async () => {
    const { page } = await b.open("/");
    await page.getByPlaceholder("Titre de votre roman").waitFor();
    const read = async () => ({
      ground: channels((await probe(page, '<div style="background: var(--ground)"></div>', ["background-color"]))["background-color"]!),
      surface: channels((await probe(page, '<div style="background: var(--surface)"></div>', ["background-color"]))["background-color"]!),
      raised: channels((await probe(page, '<div style="background: var(--surface-raised)"></div>', ["background-color"]))["background-color"]!),
    });
    const light = await read();
    near(light.ground, mix(LIGHT.ink, LIGHT.paper, 0.07));
    near(light.surface, LIGHT.paper);
    near(light.raised, LIGHT.paper);

    await page.evaluate(() => document.documentElement.setAttribute("data-theme", "dark"));
    const dark = await read();
    near(dark.ground, DARK.paper);
    near(dark.surface, mix(DARK.ink, DARK.paper, 0.05));
    near(dark.raised, mix(DARK.ink, DARK.paper, 0.09));

    const body = await page.evaluate(() => getComputedStyle(document.body).transition);
    expect(body).toContain("background-color 0.22s cubic-bezier(0.22, 0.61, 0.36, 1)");
    expect(body).toContain("color 0.22s cubic-bezier(0.22, 0.61, 0.36, 1)");
  });

  it("with the reduced-motion preference, transitions last next to nothing", async () => {
    const { page } = await b.open("/");
    await page.emulateMedia({ reducedMotion: "reduce" });
    await page.getByPlaceholder("Titre de votre roman").waitFor();
    const durations = await page.evaluate(() => getComputedStyle(document.body).transitionDuration);
    expect(durations.split(",").every((d) => parseFloat(d) === 0.00001)).toBe(true);
  });

  it.each([
    [1180, "absolute"],
    [1181, "static"],
  ])("at a window %i px wide the side panel is %s", async (width, position) => {
    const { page } = await b.open("/", { viewport: { width, height: 800 } });
    await page.getByPlaceholder("Titre de votre roman").waitFor();
    expect((await probe(page, '<aside class="panel"></aside>', ["position"])).position).toBe(position);
  });

  it("a disabled button shows at 40 % without its hover colours", async () => {
    const { page } = await b.open("/");
    await page.getByPlaceholder("Titre de votre roman").waitFor();
    await page.evaluate(() => {
      const button = document.createElement("button");
      button.className = "btn btn-secondary";
      button.disabled = true;
      button.id = "probe";
      button.textContent = "Inactif";
      document.body.prepend(button);
    });
    await page.locator("#probe").hover({ force: true });
    const style = await page.locator("#probe").evaluate((el) => {
      const s = getComputedStyle(el);
      return { opacity: s.opacity, background: s.backgroundColor, shadow: s.boxShadow };
    });
    expect(style).toEqual({ opacity: "0.4", background: "rgba(0, 0, 0, 0)", shadow: "none" });
  });
});
