// The manuscript editor on chapters of growing size: how long the built page takes to show a
// chapter, and what one typed character costs at its end, for an empty chapter, the novel's
// longest chapter and the whole novel held in one chapter, side by side in one run.
//
//   npx vite build && node bench/editor_typing.mjs [PATH-TO-NOVEL.md] [CHARS]
//
// The page runs in browser mode in Debian's Chromium (headless), served from dist/ on a
// loopback port; nothing is written outside a temporary browser profile.
import { readFileSync } from "node:fs";
import path from "node:path";
import { launchChromium, NOVEL_DIR, quietContext, serveDist } from "./page.mjs";
import { novelSections } from "./novel.mjs";

const NOVEL = process.argv[2] ?? path.join(NOVEL_DIR, "deux-ans-de-vacances.md");
const CHARS = Number(process.argv[3] ?? 300);

/** Each "# " section of the novel as paragraphs. */
function chapters() {
  return novelSections(NOVEL);
}

const escapeHtml = (t) => t.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
const editorSel = ".manuscript[contenteditable=true]";

async function pasteInto(page, paragraphs) {
  await page.locator(editorSel).evaluate(
    (el, html) => {
      const data = new DataTransfer();
      data.setData("text/html", html);
      el.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
    },
    paragraphs.map((p) => `<p>${escapeHtml(p)}</p>`).join(""),
  );
}

async function measure(browser, origin, label, paragraphs) {
  const context = await quietContext(browser);
  const page = await context.newPage();
  await page.goto(origin, { waitUntil: "load" });
  await page.getByPlaceholder("Titre de votre roman").fill("Banc");
  await page.getByRole("button", { name: "Commencer un manuscrit" }).click();
  await page.locator(editorSel).click();
  if (paragraphs.length > 0) {
    await pasteInto(page, paragraphs);
    // Saved once the counter in the status bar follows the text.
    await page.waitForFunction(() => !document.querySelector("[data-testid=status-words]")?.textContent?.startsWith("0 "));
  }
  await page.waitForTimeout(1000);

  // Loading: a reload, the chapter opened by the start-up, until its last paragraph shows.
  const blocks = Math.max(1, paragraphs.length);
  const loads = [];
  for (let i = 0; i < 3; i++) {
    const start = Date.now();
    await page.reload({ waitUntil: "load" });
    await page.waitForFunction((n) => document.querySelectorAll(".manuscript > *").length >= n, blocks, { polling: 10 });
    loads.push(Date.now() - start);
  }

  // Typing at the end: real key events, each awaited by the driver; then the editor's own
  // cost per character (one transaction and the layout that follows it), measured in the page.
  await page.locator(editorSel).click();
  await page.keyboard.press("Control+End");
  await page.keyboard.press("Enter");
  const sentence = 'Il dit "oui", puis l\'autre... ';
  const text = sentence.repeat(Math.ceil(CHARS / sentence.length)).slice(0, CHARS);
  const typeStart = Date.now();
  await page.keyboard.type(text);
  const keyMs = (Date.now() - typeStart) / CHARS;
  const editorUs = await page.locator(editorSel).evaluate((el, n) => {
    // `editor` is the rich-text editor's own handle on its element.
    const editor = el.editor;
    const step = () => {
      editor.view.dispatch(editor.state.tr.insertText("x"));
      el.lastElementChild?.getBoundingClientRect(); // the layout the browser does before painting
    };
    for (let i = 0; i < 20; i++) step(); // warm-up
    const t0 = performance.now();
    for (let i = 0; i < n; i++) step();
    return ((performance.now() - t0) / n) * 1000;
  }, CHARS);
  await context.close();
  return { label, words: paragraphs.reduce((s, p) => s + p.split(" ").length, 0), loadMs: Math.min(...loads), keyMs, editorUs };
}

const all = chapters();
const longest = all.reduce((a, b) => (b.paragraphs.join(" ").length > a.paragraphs.join(" ").length ? b : a));
const { server, origin } = await serveDist();
const browser = await launchChromium();
try {
  const rows = [
    await measure(browser, origin, "empty chapter", []),
    await measure(browser, origin, `longest chapter (${longest.title.split(" – ")[0]})`, longest.paragraphs),
    await measure(browser, origin, "whole novel in one chapter", all.flatMap((c) => c.paragraphs)),
  ];
  const base = rows[0];
  console.log(`manuscript editor, ${CHARS} characters typed at the end of each text (load: best of 3)`);
  console.log("                                            words   load ms   ms/key (driver)   us/char (editor)");
  for (const r of rows) {
    console.log(
      `  ${r.label.padEnd(40)} ${String(r.words).padStart(7)} ${r.loadMs.toFixed(0).padStart(9)} ` +
        `${r.keyMs.toFixed(2).padStart(10)} (${(r.keyMs / base.keyMs).toFixed(2)}x) ` +
        `${r.editorUs.toFixed(0).padStart(10)} (${(r.editorUs / base.editorUs).toFixed(1)}x)`,
    );
  }
} finally {
  await browser.close();
  server.close();
}
