// The progress screen in browser mode, on a fixed clock: the counts, today's words and the
// manuscript's target, the chart of the last days and the characters, from a manuscript
// laid into the browser-mode repository before the page starts.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { useBrowser } from "./harness.ts";

const b = useBrowser();
const STORE_KEY = "ardel:dev-store";
const NOW = new Date("2025-03-02T10:00:00Z");
const STAMP = "2025-03-01T09:00:00.000Z";

interface Seed {
  content: string;
  words: number;
  progress: Array<{ day: string; words: number }>;
  dailyTarget?: number | null;
  targetWords?: number | null;
  /** A part opens no editor: leaving the manuscript view then stores nothing. */
  kind?: "chapter" | "part";
}

/** Counts as the writer reads them, with the locale's group separator as a plain space. */
const plain = (text: string | null) => (text ?? "").replace(/[\u00a0\u202f]/g, " ");

async function openProgress(seed: Seed): Promise<{ page: Page; problems: string[] }> {
  const { page, problems } = await b.open("/");
  await page.clock.setFixedTime(NOW);
  await page.evaluate(
    ([key, data]) => localStorage.setItem(key, JSON.stringify(data)),
    [
      STORE_KEY,
      {
        projects: [
          {
            id: "p1", title: "Les Heures", subtitle: null, genre: null, synopsis: null,
            targetWords: seed.targetWords ?? null, author: null, dailyTarget: seed.dailyTarget ?? null,
            createdAt: STAMP, updatedAt: STAMP,
          },
        ],
        nodes: [
          {
            id: "n1", projectId: "p1", parentId: null, kind: seed.kind ?? "chapter", title: "L'île", position: 0,
            content: seed.content, wordCount: seed.words, status: "draft", synopsis: null, targetWords: null,
            createdAt: STAMP, updatedAt: STAMP,
          },
        ],
        progress: { p1: seed.progress },
      },
    ] as const,
  );
  await page.reload({ waitUntil: "load" });
  await page.getByRole("button", { name: "progression", exact: true }).click();
  await page.getByRole("heading", { name: "Progression" }).waitFor();
  return { page, problems };
}

async function cards(page: Page): Promise<string[][]> {
  return page.$$eval("[data-tour=progression] .grid > .card", (els) =>
    els.map((el) => [...el.children].map((c) => (c.textContent ?? "").replace(/[\u00a0\u202f]/g, " "))),
  );
}

/** Each bar's height as a share of the chart, in whole percent. */
async function barHeights(page: Page): Promise<number[]> {
  return page.$$eval('[data-testid="progress-chart"] > div', (bars) =>
    bars.map((bar) => Math.round((bar.getBoundingClientRect().height / bar.parentElement!.getBoundingClientRect().height) * 100)),
  );
}

const words = (n: number) => `<p>${Array.from({ length: n }, () => "mot").join(" ")}</p>`;

describe("the progress screen", () => {
  it("counts a chapter of 1 250 words against yesterday, today and both targets", async () => {
    const { page, problems } = await openProgress({
      content: words(1250),
      words: 1250,
      progress: [
        { day: "2025-03-01", words: 1000 },
        { day: "2025-03-02", words: 1250 },
      ],
      dailyTarget: 500,
      targetWords: 80000,
    });
    expect(await cards(page)).toEqual([
      ["1 250", "mots"],
      ["5", "pages"],
      ["2", "jours d'écriture"],
    ]);
    const today = page.getByTestId("progress-today");
    expect(plain(await today.textContent())).toBe("250 mots écrits aujourd'hui — encore 250 pour l'objectif du jour.");
    expect(plain(await page.getByTestId("progress-project").textContent())).toBe(
      "2 % — il reste 78 750 mots, soit environ 315 pages",
    );
    expect(await barHeights(page)).toEqual([100, 25]);
    const chart = page.getByTestId("progress-chart");
    expect(plain(await chart.locator("div").first().getAttribute("title"))).toBe("2025-03-01 — 1 000 mots");
    expect(plain(await page.getByText("meilleure journée").textContent())).toBe("meilleure journée : 1 000 mots");
    // Today's meter: 250 of 500.
    const fill = await page.$eval("[data-testid=progress-today]", (p) => {
      const meter = p.previousElementSibling!;
      return meter.firstElementChild!.getBoundingClientRect().width / meter.getBoundingClientRect().width;
    });
    expect(fill).toBeCloseTo(0.5, 2);
    await page.emulateMedia({ reducedMotion: "reduce" });
    await b.screenshot(page, "progress");
    await page.getByText("Chapitre par chapitre").scrollIntoViewIfNeeded();
    await b.screenshot(page, "progress-days");
    expect(problems).toEqual([]);
  });

  it("counts characters with an entity as one and a no-break space as a space", async () => {
    const { page } = await openProgress({ content: "<p>a&nbsp;b</p><p>&eacute;</p>", words: 3, progress: [] });
    expect(plain(await page.getByTestId("progress-signs").textContent())).toBe(
      "5 signes, espaces comprises — l'unité des concours et de nombreux appels à textes.",
    );
  });

  it("without any recorded day shows no writing day and says the count starts at the next session", async () => {
    const { page } = await openProgress({ content: "", words: 0, progress: [], kind: "part" });
    expect(await cards(page)).toEqual([
      ["0", "mot"],
      ["0", "page"],
      ["0", "jour d'écriture"],
    ]);
    await page.getByText("Rien d'enregistré pour l'instant. Le compte démarre à votre prochaine séance.").waitFor();
    expect(await page.getByTestId("progress-chart").count()).toBe(0);
    await page.getByText("Aucun chapitre.").waitFor();
  });

  it("draws a day that lost words as a 2 % bar", async () => {
    const { page } = await openProgress({
      content: words(1250),
      words: 1250,
      progress: [
        { day: "2025-03-01", words: 1400 },
        { day: "2025-03-02", words: 1250 },
      ],
    });
    expect(await barHeights(page)).toEqual([100, 2]);
  });

  it("stores the targets typed and shows them again after a reload", async () => {
    const { page } = await openProgress({ content: words(1250), words: 1250, progress: [] });
    await page.getByLabel("Objectif du jour, en mots").fill("750");
    await page.getByLabel("Objectif du manuscrit, en mots").fill("100000");
    await page.getByLabel("Objectif de « L'île », en mots").fill("2500");
    await expect
      .poll(() =>
        page.evaluate((key) => {
          const data = JSON.parse(localStorage.getItem(key)!);
          return [data.projects[0].dailyTarget, data.projects[0].targetWords, data.nodes[0].targetWords];
        }, STORE_KEY),
      )
      .toEqual([750, 100000, 2500]);
    await page.reload({ waitUntil: "load" });
    await page.getByRole("button", { name: "progression", exact: true }).click();
    expect(await page.getByLabel("Objectif du jour, en mots").inputValue()).toBe("750");
    expect(plain(await page.getByTestId("progress-project").textContent())).toBe(
      "1 % — il reste 98 750 mots, soit environ 395 pages",
    );
  });
});
