// How much text the window takes from one import and still answers: the fixture novel's
// Markdown form repeated 1, 10 and 20 times (its chapters over and over), and once and ten
// times as one block without any heading (a single chapter), each imported through the
// built page's sidebar with the chapters stored through the SQL bridge, the page running as
// in the desktop shell. For each: the time to the preview and to the chapters stored, the
// longest time the page's main thread was held meanwhile, and, once stored, the time from a
// key typed in the opened chapter to the next frame. Side by side with the novel once.
//
//   npx vite build && ninja -C build/test ardel-sql-host
//   node bench/import_scale.mjs [PATH-TO-ardel-sql-host]
import { readFileSync } from "node:fs";
import path from "node:path";
import { launchChromium, NOVEL_DIR, openManuscriptPage, serveDist, SQL_HOST as TEST_SQL_HOST, startSqlHost, watchKeyFrames } from "./page.mjs";

const SQL_HOST = process.argv[2] ?? TEST_SQL_HOST;
const NOVEL = readFileSync(path.join(NOVEL_DIR, "deux-ans-de-vacances.md"), "utf8");
// Without its headings the novel is one block: "#" lines and the chapter words become text.
const BLOCK = NOVEL.replace(/^# /gm, "").replace(/^(Chapitre|Préface)/gm, "— $1");
const CASES = [
  ["novel x1, chapters", "x1.md", NOVEL, 1],
  ["novel x10, chapters", "x10.md", NOVEL, 10],
  ["novel x20, chapters", "x20.md", NOVEL, 20],
  ["novel x1, one block", "b1.txt", BLOCK, 1],
  ["novel x10, one block", "b10.txt", BLOCK, 10],
];
const KEYS = 12;

// In the page: a probe between every two tasks of the main thread; keeps the longest gap.
function startProbe() {
  const probe = { longest: 0, on: true, last: performance.now() };
  const channel = new MessageChannel();
  channel.port1.onmessage = () => {
    const now = performance.now();
    probe.longest = Math.max(probe.longest, now - probe.last);
    probe.last = now;
    if (probe.on) channel.port2.postMessage(0);
  };
  channel.port2.postMessage(0);
  window.__probe = probe;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function importOnce(browser, origin, name, text, times) {
  const host = startSqlHost(SQL_HOST);
  const { context, page } = await openManuscriptPage(browser, origin, host);
  try {
    const popover = page.getByRole("dialog", { name: "Importer" });
    const body = Buffer.from(Array.from({ length: times }, () => text).join("\n\n"));
    await page.evaluate(startProbe);
    const t0 = performance.now();
    await page.locator("aside input[type=file]").setInputFiles({ name, mimeType: "text/plain", buffer: body });
    await popover.waitFor({ timeout: 600_000 });
    const t1 = performance.now();
    const refused = await popover.getByRole("button", { name: "ajouter au manuscrit" }).count() === 0;
    if (refused) return { mb: body.length / 2 ** 20, refused: await popover.locator("p").nth(1).textContent() };
    await popover.getByRole("button", { name: "ajouter au manuscrit" }).click();
    await popover.waitFor({ state: "detached", timeout: 600_000 });
    const t2 = performance.now();
    const held = await page.evaluate(() => ((window.__probe.on = false), window.__probe.longest));
    const chapters = (await page.locator("[data-node-id]").count()) - 1;
    // A few keys at the end of the opened chapter.
    const editor = ".manuscript[contenteditable=true]";
    await page.locator(editor).waitFor();
    await page.locator(editor).evaluate(watchKeyFrames);
    await page.locator(editor).click();
    await page.keyboard.press("Control+End");
    for (let i = 0; i < KEYS; i++) {
      await page.keyboard.type("a");
      await page.waitForFunction((n) => window.__keyFrames.length >= n, i + 1, { timeout: 120_000 });
    }
    const key = median(await page.evaluate(() => window.__keyFrames));
    return { mb: body.length / 2 ** 20, chapters, read: t1 - t0, store: t2 - t1, held, key };
  } finally {
    await context.close();
    await host.stop();
  }
}

const { server, origin } = await serveDist();
const browser = await launchChromium();
try {
  console.log("one import through the sidebar, chapters stored through the SQL bridge (headless Chromium)");
  console.log("                          MB  chapters    to preview   to stored  longest hold  key->frame");
  let reference = null;
  for (const [label, name, text, times] of CASES) {
    const r = await importOnce(browser, origin, name, text, times);
    if (r.refused) {
      console.log(`  ${label.padEnd(22)} ${r.mb.toFixed(1).padStart(5)}  refused: ${r.refused}`);
      continue;
    }
    reference ??= r;
    const ms = (x) => `${x.toFixed(0).padStart(8)} ms`;
    console.log(
      `  ${label.padEnd(22)} ${r.mb.toFixed(1).padStart(5)} ${String(r.chapters).padStart(8)} ${ms(r.read)}  ${ms(r.store)}  ${ms(r.held)}  ${ms(r.key)}` +
        `   (x${(r.store / reference.store).toFixed(1)} the novel's storing, key x${(r.key / reference.key).toFixed(1)})`,
    );
  }
} finally {
  await browser.close();
  server.close();
}
