// Export of the fixture novel in the real window: plain text, EPUB and Word, each chosen in
// the sidebar's export menu of the test build (the save dialog answered by its fixed path)
// and timed from the choice to the menu closed, file written. Beside it, in the same run:
// the same bytes handed to `write_export` alone from the page, and a plain copy of them
// written and flushed by Node. The building is the whole export less the write.
//
//   npx vite build && ninja -C build/bench ardel   (Release, -DARDEL_TEST_HOOKS=ON)
//   xvfb-run -a node bench/export_novel.mjs [ROUNDS] [PATH-TO-ardel]
import { closeSync, fsyncSync, mkdtempSync, openSync, readFileSync, rmSync, statSync, writeSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { pageModules } from "./modules.mjs";
import { NOVEL_DIR, REPO } from "./page.mjs";

const NOVEL = path.join(NOVEL_DIR, "deux-ans-de-vacances.md");
const ROUNDS = Number(process.argv[2] ?? 3);
/** The application with test hooks; a Release build of it gives the figures worth comparing. */
const BINARY = process.argv[3] ?? path.join(REPO, "build", "test", "ardel");
/** What one export may take on the development machine. */
const BUDGET_S = 3;
const FORMATS = [
  ["text", "Texte brut", "txt"],
  ["EPUB", "EPUB — livre numérique", "epub"],
  ["Word", "Word — manuscrit", "docx"],
];
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

const folder = mkdtempSync(path.join(tmpdir(), "ardel-bench-export-"));
// Without an extension: each export adds its own.
const chosen = path.join(folder, "export");

// The desktop tests' harness and driver client, loaded through Vite (they are TypeScript).
const vite = await pageModules();
const { launchApp, waitFor } = await vite.ssrLoadModule("/e2e/desktop/harness.ts");
const { closeConnections } = await vite.ssrLoadModule("/e2e/desktop/webdriver.ts");

async function element(app, xpath) {
  return waitFor(xpath, 60_000, async () => {
    const found = await app.session.send("POST", "/elements", { using: "xpath", value: xpath });
    return found[0]?.[ELEMENT];
  });
}

/** A plain copy of the bytes: written and flushed, as write_export flushes its file. */
function plainCopy(bytes, file) {
  const t0 = performance.now();
  const fd = openSync(file, "w");
  try {
    writeSync(fd, bytes);
    fsyncSync(fd);
  } finally {
    closeSync(fd);
  }
  return performance.now() - t0;
}

const app = await launchApp({ binary: BINARY, env: { ARDEL_TEST_SAVE_PATH: chosen } });
try {
  // The novel, imported into a new manuscript through the sidebar.
  await app.session.send("POST", `/element/${await element(app, '//input[@placeholder="Titre de votre roman"]')}/value`, {
    text: "Deux ans de vacances\uE007",
  });
  await element(app, '//*[@data-node-id]//button[normalize-space()="Chapitre 1"]');
  await app.session.send("POST", `/element/${await element(app, "//aside//input[@type='file']")}/value`, { text: NOVEL });
  const add = await element(app, '//*[@role="dialog" and @aria-label="Importer"]//button[normalize-space()="ajouter au manuscrit"]');
  await app.session.send("POST", `/element/${add}/click`);
  await waitFor("the novel stored", 120_000, () =>
    app.execute(`return document.querySelectorAll('[role="dialog"]').length === 0 && !!document.evaluate('//*[@data-node-id]//button[starts-with(., "Chapitre XXX")]', document, null, 9, null).singleNodeValue;`),
  );

  const rows = [];
  for (const [name, label, extension] of FORMATS) {
    const file = `${chosen}.${extension}`;
    const whole = [];
    const writes = [];
    const copies = [];
    for (let round = 0; round < ROUNDS; round++) {
      rmSync(file, { force: true });
      // From the choice in the menu to the menu closed: building, the dialog's answer, the write.
      whole.push(
        await app.session.executeAsync(
          `const done = arguments[arguments.length - 1];
           const label = arguments[0];
           document.querySelector("button[data-tour=export]").click();
           requestAnimationFrame(() => {
             const item = [...document.querySelectorAll('[role="menuitem"]')].find((b) => b.firstElementChild.textContent === label);
             const t0 = performance.now();
             item.click();
             const poll = () => (document.querySelector('[role="menu"]') ? setTimeout(poll, 2) : done(performance.now() - t0));
             poll();
           });`,
          label,
        ),
      );
      const bytes = readFileSync(file);
      // The same bytes through write_export alone, as the page hands them over.
      writes.push(
        await app.session.executeAsync(
          `const done = arguments[arguments.length - 1];
           const t0 = performance.now();
           window.__ardel.invoke("write_export", { path: arguments[0], data: arguments[1] })
             .then(() => done(performance.now() - t0), (e) => done("failed: " + e));`,
          `${file}.again`,
          [...bytes],
        ),
      );
      copies.push(plainCopy(bytes, `${file}.copy`));
    }
    if (writes.some((w) => typeof w !== "number")) throw new Error(`write_export ${writes.find((w) => typeof w !== "number")}`);
    rows.push({ name, bytes: statSync(file).size, whole: Math.min(...whole), write: Math.min(...writes), copy: Math.min(...copies) });
  }

  console.log(`export of the fixture novel in the window, best of ${ROUNDS} (ms)`);
  console.log("                 bytes     whole export   building   write_export   plain copy   write / copy");
  for (const r of rows) {
    console.log(
      `  ${r.name.padEnd(6)} ${String(r.bytes).padStart(11)} ${r.whole.toFixed(0).padStart(13)} ${(r.whole - r.write).toFixed(0).padStart(10)} ` +
        `${r.write.toFixed(1).padStart(14)} ${r.copy.toFixed(1).padStart(12)} ${(r.write / r.copy).toFixed(1).padStart(13)}x`,
    );
  }
  const worst = rows.reduce((a, b) => (b.whole > a.whole ? b : a));
  console.log(
    `slowest export: ${worst.name}, ${(worst.whole / 1000).toFixed(2)} s (budget ${BUDGET_S} s per format: ` +
      `${worst.whole / 1000 <= BUDGET_S ? "within" : "OVER"}, ${(worst.whole / 1000 / BUDGET_S).toFixed(2)} of it)`,
  );
} finally {
  await app.close();
  closeConnections();
  await vite.close();
  rmSync(folder, { recursive: true, force: true });
}
