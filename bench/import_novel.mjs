// Import of the fixture novel in its three forms (Markdown, text, Word), through the built
// page's own "Importer" in the sidebar: reading and cutting the file into chapters (until
// the preview shows), then storing the chapters (until the preview closes), once with the
// browser-mode repository and once through the SQL bridge, the page running as in the
// desktop shell with the bridge's calls carried to the SQL test host (the real bridge and
// migrations). Figures in words per second, side by side in one run.
//
//   npx vite build && ninja -C build/test ardel-sql-host
//   node bench/import_novel.mjs [ROUNDS] [PATH-TO-ardel-sql-host]
import path from "node:path";
import { launchChromium, NOVEL_DIR, openManuscriptPage, serveDist, SQL_HOST as TEST_SQL_HOST, startSqlHost } from "./page.mjs";

const ROUNDS = Number(process.argv[2] ?? 3);
const SQL_HOST = process.argv[3] ?? TEST_SQL_HOST;
const FORMS = [
  ["Markdown (.md)", "deux-ans-de-vacances.md"],
  ["text (.txt)", "deux-ans-de-vacances.txt"],
  ["Word (.docx)", "deux-ans-de-vacances.docx"],
];
/** What the whole Word import may take on the development machine. */
const DOCX_BUDGET_S = 5;

/** One import: milliseconds to the preview and from "ajouter" to the preview closed, and the words found. */
async function importOnce(browser, origin, file, host) {
  const { context, page } = await openManuscriptPage(browser, origin, host);
  const popover = page.getByRole("dialog", { name: "Importer" });
  const t0 = performance.now();
  await page.locator("aside input[type=file]").setInputFiles(path.join(NOVEL_DIR, file));
  await popover.waitFor({ timeout: 120_000 });
  const t1 = performance.now();
  const summary = await popover.locator("p").nth(1).textContent();
  await popover.getByRole("button", { name: "ajouter au manuscrit" }).click();
  await popover.waitFor({ state: "detached", timeout: 120_000 });
  const t2 = performance.now();
  const chapters = await page.locator("[data-node-id]").count();
  await context.close();
  const words = Number(summary.match(/ ([\d\u202f]+) mots/)[1].replace(/\u202f/g, ""));
  return { read: t1 - t0, store: t2 - t1, words, chapters: chapters - 1 };
}

function best(runs) {
  return {
    read: Math.min(...runs.map((r) => r.read)),
    store: Math.min(...runs.map((r) => r.store)),
    whole: Math.min(...runs.map((r) => r.read + r.store)),
    words: runs[0].words,
    chapters: runs[0].chapters,
  };
}

const { server, origin } = await serveDist();
const browser = await launchChromium();
try {
  const rows = [];
  for (const [label, file] of FORMS) {
    const plain = [];
    const bridged = [];
    for (let i = 0; i < ROUNDS; i++) {
      plain.push(await importOnce(browser, origin, file, null));
      const host = startSqlHost(SQL_HOST);
      try {
        bridged.push(await importOnce(browser, origin, file, host));
      } finally {
        await host.stop();
      }
    }
    rows.push({ label, browser: best(plain), bridge: best(bridged) });
  }

  const rate = (words, ms) => Math.round(words / (ms / 1000));
  const cell = (words, ms) => `${ms.toFixed(0).padStart(7)} ms ${String(rate(words, ms)).padStart(9)} w/s`;
  console.log(`import of the fixture novel through the sidebar, best of ${ROUNDS} (words per second)`);
  console.log("                    chapters   words      read and split           stored, browser mode      stored, SQL bridge");
  for (const r of rows) {
    const readMs = Math.min(r.browser.read, r.bridge.read);
    console.log(
      `  ${r.label.padEnd(16)} ${String(r.bridge.chapters).padStart(8)} ${String(r.bridge.words).padStart(7)}  ` +
        `${cell(r.bridge.words, readMs)}  ${cell(r.bridge.words, r.browser.store)}  ${cell(r.bridge.words, r.bridge.store)}`,
    );
  }
  const [md, , docx] = rows;
  const ratio = (a, b) => (a / b).toFixed(2);
  console.log(
    `docx / md: read and split ${ratio(Math.min(docx.bridge.read, docx.browser.read), Math.min(md.bridge.read, md.browser.read))}x the time, ` +
      `whole import through the bridge ${ratio(docx.bridge.whole, md.bridge.whole)}x`,
  );
  const whole = docx.bridge.whole / 1000;
  console.log(
    `whole .docx import through the SQL bridge: ${whole.toFixed(2)} s (budget ${DOCX_BUDGET_S} s: ` +
      `${whole <= DOCX_BUDGET_S ? "within" : "OVER"}, ${(whole / DOCX_BUDGET_S).toFixed(2)} of it)`,
  );
} finally {
  await browser.close();
  server.close();
}
