// The story bible at scale: the fixture novel's 31 chapters with a bible of 300 entries and
// 300 events, beside the same book with a small bible (10 entries, 10 events), in the built
// page in Debian's Chromium, once in browser mode (the local-storage repository) and once
// through the real SQL bridge (the native SQL test host, relayed to the page). Prints each
// gesture's time and the ratio large / small; asserts nothing.
//
//   npx vite build && ninja -C build/test ardel-sql-host
//   npx vitest run -c bench/vitest.bench.config.ts
//
// BIBLE_BENCH_ROUNDS sets the rounds per gesture (default 9); the median counts.
import { readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import type { Browser, Page } from "playwright-core";
import { it } from "vitest";
import { launchChromium } from "../e2e/browser/harness.ts";
import { servePage, type PageServer } from "../e2e/browser/pageServer.ts";
import { DEV_STORE_KEY, DevStoreRepo } from "../ui/data/devStoreRepo/index.ts";
import { templateFields } from "../ui/data/kinds.ts";
import type { Entity, EntityKind } from "../ui/data/records.ts";
import type { Repo } from "../ui/data/repoTypes.ts";
import { DB_URL, SqlRepo } from "../ui/data/sqlRepo/index.ts";
import { detectMentions } from "../ui/data/text.ts";
import { loadDatabase } from "../ui/shell/sql.ts";
import { sqlHostAvailable, startSqlTestHost, type SqlTestHost } from "../ui/shell/testing/sqlTestHost.ts";

const REPO_ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const NOVEL = path.join(REPO_ROOT, "tests", "fixtures", "novel", "deux-ans-de-vacances.md");
const ROUNDS = Number(process.env.BIBLE_BENCH_ROUNDS ?? 9);

interface Size {
  label: string;
  entries: number;
  events: number;
}
const SMALL: Size = { label: "small", entries: 10, events: 10 };
const LARGE: Size = { label: "large", entries: 300, events: 300 };

// ---------------------------------------------------------------------------------------
// The book and its bible

interface Chapter {
  title: string;
  paragraphs: string[];
  words: number;
}

function chapters(): Chapter[] {
  return readFileSync(NOVEL, "utf8")
    .split(/^# /m)
    .slice(1)
    .map((section) => {
      const [title = "", ...rest] = section.split("\n");
      const paragraphs = rest
        .join("\n")
        .split(/\n\s*\n/)
        .map((p) => p.replace(/\s+/g, " ").trim())
        .filter(Boolean);
      const words = paragraphs.reduce((n, p) => n + p.split(" ").length, 0);
      return { title: title.trim(), paragraphs, words };
    });
}

/** The book's proper names, most frequent first: capitalised words never written in lower case. */
function properNames(text: string): string[] {
  const counts = new Map<string, number>();
  const lower = new Set<string>();
  for (const [word] of text.matchAll(/\p{L}[\p{L}-]*/gu)) {
    if (/^\p{Lu}/u.test(word)) counts.set(word, (counts.get(word) ?? 0) + 1);
    else lower.add(word);
  }
  return [...counts]
    .filter(([w]) => w.length >= 4 && w !== w.toUpperCase() && !lower.has(w.toLowerCase()) && w !== "Chapitre")
    .sort((a, b) => b[1] - a[1])
    .map(([w]) => w);
}

/** Names for `count` entries: the book's own, then invented ones that it never mentions. */
function entryNames(count: number, book: string): string[] {
  const names = properNames(book).slice(0, count);
  for (let i = 0; names.length < count; i++) names.push(`Ysolde Kervarec ${i + 1}`);
  return names;
}

function kindOf(name: string, i: number): EntityKind {
  if (name.includes("-")) return "place";
  return (["character", "character", "character", "character", "character", "object", "faction"] as const)[i % 7]!;
}

const escapeHtml = (t: string) => t.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
const TAGS = ["colon", "équipage", "île", "hiver", "chasse", "exil", "conflit", "secret"];
const LABELS = ["frère de", "rival de", "ami de", "vit à", "possède", "craint", "dirige", "cherche"];

interface Seeded {
  projectId: string;
  names: string[];
  longest: string;
  next: string;
}

/** Writes the book and a bible of `size` through a repository, as the page would have. */
async function seed(repo: Repo, size: Size): Promise<Seeded> {
  const book = chapters();
  const project = await repo.createProject("Deux ans de vacances");
  const nodes: Array<{ id: string; chapter: Chapter }> = [];
  for (const chapter of book) {
    const node = await repo.createNode(project.id, null, "chapter", chapter.title);
    const html = chapter.paragraphs.map((p) => `<p>${escapeHtml(p)}</p>`).join("");
    await repo.updateNodeContent(node.id, html, chapter.words);
    nodes.push({ id: node.id, chapter });
  }

  const names = entryNames(size.entries, book.map((c) => c.paragraphs.join("\n")).join("\n"));
  const entities: Entity[] = [];
  for (const [i, name] of names.entries()) {
    const kind = kindOf(name, i);
    const fields = templateFields(kind);
    const first = Object.keys(fields)[0]!;
    const entity = await repo.createEntity(project.id, kind, name, { ...fields, [first]: `valeur ${i}` });
    await repo.updateEntity(entity.id, { summary: `${name}, tel que le roman le montre.` });
    await repo.setEntityTags(entity.id, [TAGS[i % TAGS.length]!, TAGS[(i * 3 + 1) % TAGS.length]!]);
    entities.push(entity);
  }
  for (let i = 0; i < entities.length; i++) {
    const other = entities[(i * 7 + 3) % entities.length]!;
    if (other.id !== entities[i]!.id) await repo.createRelation(entities[i]!.id, other.id, LABELS[i % LABELS.length]!);
  }
  for (const { id, chapter } of nodes) await repo.setMentions(id, detectMentions(chapter.paragraphs.join("\n"), entities));

  for (let i = 0; i < size.events; i++) {
    const event = await repo.createEvent(project.id, `Événement ${i + 1}`);
    if (i % 2 === 0) await repo.updateEvent(event.id, { storyDate: `jour ${i + 1}`, description: "Ce qui se passe." });
    await repo.setEventNodes(event.id, [nodes[i % nodes.length]!.id, nodes[(i + 5) % nodes.length]!.id]);
  }

  const byLength = [...nodes].sort((a, b) => b.chapter.words - a.chapter.words);
  return { projectId: project.id, names, longest: byLength[0]!.chapter.title, next: byLength[1]!.chapter.title };
}

// ---------------------------------------------------------------------------------------
// The page

declare global {
  interface Window {
    __bench: {
      /** Resolves once the next frame is painted. */
      frame(): Promise<void>;
      /** Resolves once `test` holds, checked at every frame; fails after 30 s. */
      until(test: () => boolean, what: string): Promise<void>;
    };
    __benchInvoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  }
}

/** Helpers the measures run inside the page: the next painted frame, and a bounded wait. */
const PAGE_HELPERS = `
  window.__bench = {
    frame: () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))),
    until: async (test, what) => {
      const start = performance.now();
      while (!test()) {
        if (performance.now() - start > 30000) throw new Error("never: " + what);
        await new Promise((r) => requestAnimationFrame(r));
      }
    },
  };
`;

/** The desktop shell's page global, relayed to the SQL test host. */
const SHELL_RELAY = `
  window.__ardel = {
    invoke: (cmd, args) =>
      window.__benchInvoke(cmd, args ?? {}).catch((err) =>
        Promise.reject(err instanceof Error ? err.message : String(err)),
      ),
    listen: async () => 0,
    unlisten: async () => {},
    onBeforeClose: () => () => {},
  };
`;

type Mode = "browser" | "sql";

/** Opens the page on the seeded bible: the stored JSON in browser mode, the host's database otherwise. */
async function openPage(
  browser: Browser,
  server: PageServer,
  mode: Mode,
  storeJson: string | null,
  host: SqlTestHost | null,
): Promise<Page> {
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 }, locale: "fr-FR" });
  const page = await context.newPage();
  await page.addInitScript(PAGE_HELPERS);
  if (mode === "sql") {
    await page.exposeFunction("__benchInvoke", (cmd: string, args: Record<string, unknown>) => host!.invoke(cmd, args));
    await page.addInitScript(SHELL_RELAY);
    await page.goto(server.origin, { waitUntil: "load" });
  } else {
    await page.goto(server.origin, { waitUntil: "load" });
    await page.evaluate(([key, json]) => localStorage.setItem(key!, json!), [DEV_STORE_KEY, storeJson!]);
    await page.reload({ waitUntil: "load" });
  }
  await page.locator(".manuscript[contenteditable=true]").waitFor({ timeout: 60_000 });
  return page;
}

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)]!;
}

async function rounds(n: number, one: (i: number) => Promise<number>): Promise<number> {
  const times: number[] = [];
  for (let i = 0; i < n; i++) times.push(await one(i));
  return median(times);
}

/** Clicks a sidebar section and times it until `ready` holds in the page, to the next frame. */
function timeView(page: Page, label: string, ready: string): Promise<number> {
  return page.evaluate(
    async ([label, ready]) => {
      const b = window.__bench;
      const button = [...document.querySelectorAll("nav .nav-item")].find((el) => el.textContent === label) as HTMLElement;
      const test = new Function(`return (${ready})`) as () => boolean;
      const start = performance.now();
      button.click();
      await b.until(test, label);
      await b.frame();
      return performance.now() - start;
    },
    [label, ready] as const,
  );
}

async function toManuscript(page: Page): Promise<void> {
  await page.locator("nav .nav-item", { hasText: "manuscrit" }).click();
  await page.locator(".manuscript[contenteditable=true]").waitFor();
}

/** The idea box: a light screen to open the others from (leaving the manuscript view saves the open chapter). */
async function toIdeas(page: Page): Promise<void> {
  await page.locator("nav .nav-item", { hasText: "idées" }).click();
  await page.getByRole("heading", { name: "Boîte à idées" }).waitFor();
}

interface Figures {
  [gesture: string]: number;
}

async function measure(page: Page, seeded: Seeded, size: Size): Promise<Figures> {
  const f: Figures = {};
  const nameReady = `document.querySelector('main input[aria-label="Nom"]') !== null`;
  const stripReady = `document.querySelectorAll("[data-event-id]").length === ${size.events}`;

  f["open the universe view"] = await rounds(ROUNDS, async () => {
    await toIdeas(page);
    return timeView(page, "univers", nameReady);
  });
  f["open the timeline view"] = await rounds(ROUNDS, async () => {
    await toIdeas(page);
    return timeView(page, "chronologie", stripReady);
  });

  await page.locator("nav .nav-item", { hasText: "univers" }).click();
  await page.locator('main input[aria-label="Nom"]').waitFor();
  f["switch entries"] = await rounds(ROUNDS, (i) =>
    page.evaluate(async (index) => {
      const b = window.__bench;
      const rows = [...document.querySelectorAll<HTMLElement>("[data-entity-row]")];
      const row = rows[(index * 37 + 5) % rows.length]!;
      const button = row.querySelector("button")!;
      const name = button.textContent;
      const start = performance.now();
      button.click();
      const shown = () => document.querySelector<HTMLInputElement>('main input[aria-label="Nom"]')?.value;
      await b.until(() => shown() === name, "entry");
      await b.frame();
      return performance.now() - start;
    }, i),
  );

  // One keystroke in the summary, as the field's input event, to the next frame.
  f["keystroke in a field"] = await rounds(ROUNDS * 3, (i) =>
    page.evaluate(async (index) => {
      const b = window.__bench;
      const field = document.querySelector<HTMLTextAreaElement>('main textarea[aria-label="Résumé"]')!;
      const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!;
      const start = performance.now();
      setter.call(field, field.value + "abcdefghij"[index % 10]);
      field.dispatchEvent(new Event("input", { bubbles: true }));
      await b.frame();
      return performance.now() - start;
    }, i),
  );

  // A renamed entry, from leaving its name field to its row in the list.
  f["rename an entry (stored, listed)"] = await rounds(ROUNDS, (i) =>
    page.evaluate(async (index) => {
      const b = window.__bench;
      const field = document.querySelector<HTMLInputElement>('main input[aria-label="Nom"]')!;
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
      const name = `Nom ${index} ${Math.random().toString(36).slice(2, 7)}`;
      field.focus();
      setter.call(field, name);
      field.dispatchEvent(new Event("input", { bubbles: true }));
      const start = performance.now();
      field.blur();
      await b.until(() => [...document.querySelectorAll("[data-entity-row] button")].some((el) => el.textContent === name), "row");
      await b.frame();
      return performance.now() - start;
    }, i),
  );

  await page.locator("nav .nav-item", { hasText: "chronologie" }).click();
  await page.locator("[data-event-id]").first().waitFor();
  // The last block dropped on the left half of the first, with the platform's drag events.
  f["drag-and-drop reorder"] = await rounds(ROUNDS, () =>
    page.evaluate(async () => {
      const b = window.__bench;
      const blocks = () => [...document.querySelectorAll<HTMLElement>("[data-event-id]")];
      const first = blocks()[0]!;
      const last = blocks().at(-1)!;
      const moved = last.dataset.eventId;
      const box = first.getBoundingClientRect();
      const data = new DataTransfer();
      const at = { clientX: box.left + 8, clientY: box.top + box.height / 2, bubbles: true, cancelable: true, dataTransfer: data };
      last.dispatchEvent(new DragEvent("dragstart", { bubbles: true, dataTransfer: data }));
      first.dispatchEvent(new DragEvent("dragover", at));
      await b.frame();
      const start = performance.now();
      first.dispatchEvent(new DragEvent("drop", at));
      last.dispatchEvent(new DragEvent("dragend", { bubbles: true, dataTransfer: data }));
      await b.until(() => blocks()[0]!.dataset.eventId === moved, "reorder");
      await b.frame();
      return performance.now() - start;
    }),
  );

  // Leaving the longest chapter right after a typed character saves it (text, mention
  // detection against every entry, progress, a version) before the next chapter shows;
  // the same move with nothing typed is the reference.
  await toManuscript(page);
  const leave = async (typed: boolean) => {
    await page.locator("[data-node-id]").getByRole("button", { name: seeded.longest, exact: true }).click();
    await page.locator(".manuscript-host").getByText(/./).first().waitFor();
    if (typed) {
      await page.locator(".manuscript[contenteditable=true]").click();
      await page.keyboard.press("End");
      await page.keyboard.type("x");
    }
    return page.evaluate(async (next) => {
      const b = window.__bench;
      const row = [...document.querySelectorAll("[data-node-id]")].find((r) => r.querySelector("button")?.textContent === next)!;
      const start = performance.now();
      row.querySelector("button")!.click();
      await b.until(() => row.classList.contains("is-active"), "next chapter");
      await b.frame();
      return performance.now() - start;
    }, seeded.next);
  };
  f["leave a chapter, nothing to save"] = await rounds(ROUNDS, () => leave(false));
  f["leave the longest chapter, saved"] = await rounds(ROUNDS, () => leave(true));
  return f;
}

// ---------------------------------------------------------------------------------------
// The run

class MemoryStorage {
  readonly items = new Map<string, string>();
  getItem(key: string): string | null {
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string): void {
    this.items.set(key, value);
  }
}

async function browserMode(browser: Browser, server: PageServer, size: Size): Promise<Figures> {
  const storage = new MemoryStorage();
  const seeded = await seed(new DevStoreRepo(storage), size);
  const page = await openPage(browser, server, "browser", storage.getItem(DEV_STORE_KEY), null);
  try {
    return await measure(page, seeded, size);
  } finally {
    await page.context().close();
  }
}

async function sqlMode(browser: Browser, server: PageServer, size: Size): Promise<Figures> {
  const host = await startSqlTestHost();
  try {
    const repo = new SqlRepo(() => loadDatabase(DB_URL, host.invoke));
    const seeded = await seed(repo, size);
    const page = await openPage(browser, server, "sql", null, host);
    try {
      const figures = await measure(page, seeded, size);
      // What one call costs through this bench's relay (the page, the driver, the host).
      figures["one bridge call, select 1"] = await rounds(ROUNDS * 3, () =>
        page.evaluate(async () => {
          const start = performance.now();
          await window.__ardel!.invoke("plugin:sql|select", { db: "sqlite:ardel.db", query: "SELECT 1", values: [] });
          return performance.now() - start;
        }),
      );
      // The reorder's writes straight from Node to the host, without the page and its relay.
      const events = await repo.listEvents(seeded.projectId);
      figures["reorder's writes alone (Node to host)"] = await rounds(ROUNDS, async (i) => {
        const order = [...events.slice(i % 2), ...events.slice(0, i % 2)].map((e, sortKey) => ({ id: e.id, sortKey }));
        const start = performance.now();
        await repo.reorderEvents(order);
        return performance.now() - start;
      });
      return figures;
    } finally {
      await page.context().close();
    }
  } finally {
    await host.stop();
  }
}

/** Mention detection alone, on the longest chapter's text, best of several runs. */
function detection(names: string[]): number {
  const longest = chapters().sort((a, b) => b.words - a.words)[0]!;
  const text = longest.paragraphs.join("\n");
  const entities = names.map((name, i) => ({ id: String(i), name }) as Entity);
  let best = Infinity;
  for (let r = 0; r < 15; r++) {
    const start = performance.now();
    detectMentions(text, entities);
    best = Math.min(best, performance.now() - start);
  }
  return best;
}

const ms = (v: number | undefined) => (v === undefined ? "" : v.toFixed(1));

it("story bible at scale", async () => {
  const server = await servePage();
  const browser = await launchChromium();
  const results: Record<Mode, Record<string, Figures>> = { browser: {}, sql: {} };
  try {
    for (const size of [SMALL, LARGE]) results.browser[size.label] = await browserMode(browser, server, size);
    if (sqlHostAvailable()) {
      for (const size of [SMALL, LARGE]) results.sql[size.label] = await sqlMode(browser, server, size);
    }
  } finally {
    await browser.close();
    await server.close();
  }

  const book = chapters();
  const bookText = book.map((c) => c.paragraphs.join("\n")).join("\n");
  const longest = [...book].sort((a, b) => b.words - a.words)[0]!;
  const lines: string[] = [];
  lines.push(
    `story bible at scale: ${book.length} chapters; small bible ${SMALL.entries} entries / ${SMALL.events} events, ` +
      `large ${LARGE.entries} / ${LARGE.events} (median of ${ROUNDS}, ms to the next frame)`,
  );
  lines.push(`${"".padEnd(38)}${"browser mode".padEnd(28)}SQL bridge`);
  const heads = `${"small".padStart(8)}${"large".padStart(8)}${"ratio".padStart(8)}`;
  lines.push(`${"".padEnd(38)}${heads}    ${heads}`);
  const gestures = Object.keys(results.sql.large ?? results.browser.large!);
  for (const g of gestures) {
    const cell = (mode: Mode) => {
      const s = results[mode].small?.[g];
      const l = results[mode].large?.[g];
      const ratio = s !== undefined && l !== undefined && s > 0 ? `${(l / s).toFixed(2)}x` : "";
      return `${ms(s).padStart(8)}${ms(l).padStart(8)}${ratio.padStart(8)}`;
    };
    lines.push(`  ${g.padEnd(36)}${cell("browser")}    ${cell("sql")}`);
  }
  const few = detection(entryNames(SMALL.entries, bookText));
  const many = detection(entryNames(LARGE.entries, bookText));
  lines.push(
    `mention detection alone (Node), ${longest.title.split(" –")[0]} (${longest.words} words): ` +
      `${SMALL.entries} names ${few.toFixed(1)} ms, ${LARGE.entries} names ${many.toFixed(1)} ms ` +
      `(${(many / few).toFixed(1)}x); autosave pause 700 ms`,
  );
  if (!sqlHostAvailable()) lines.push("SQL bridge: skipped (build the test host: ninja -C build/test ardel-sql-host)");
  console.log(lines.join("\n"));
}, 1_800_000);
