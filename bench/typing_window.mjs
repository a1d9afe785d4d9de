// Typing in the real window: the test build under Xvfb (WebKitGTK, the engine ardel ships),
// driven as the desktop tests drive it, on an empty chapter, the novel's longest chapter and
// the whole novel held in one chapter; beside it, in the same run, the same in Debian's
// Chromium (the built page in browser mode). Two figures for each text:
//   - key -> next frame: keys sent one at a time 80 ms apart (WebDriver in the window,
//     the driver's keyboard in Chromium), each timed in the page from its keydown to the end of
//     the frame that follows its input event; the median counts;
//   - in the window only, a burst typed at 12 keys a second as X key events (xdotool):
//     keys received, the frames drawn meanwhile, and how long after the last key was sent the
//     last one reached its frame.
//
//   npx vite build && ninja -C build/test ardel
//   xvfb-run -a -s "-screen 0 1600x1000x24" node bench/typing_window.mjs [KEYS] [ROUNDS] [PATH-TO-ardel]
import { execFileSync } from "node:child_process";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { createServer } from "vite";
import { novelSections } from "./novel.mjs";
import { launchChromium, NOVEL_DIR, quietContext, serveDist } from "./page.mjs";

const REPO = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const KEYS = Number(process.argv[2] ?? 40);
const ROUNDS = Number(process.argv[3] ?? 2);
const BINARY = process.argv[4];
const BURST = "Il dit oui, puis l autre vint.";
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const escapeHtml = (t) => t.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
const median = (v) => {
  const s = [...v].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const sections = novelSections(path.join(NOVEL_DIR, "deux-ans-de-vacances.md"));
const longest = sections.reduce((a, b) => (b.paragraphs.join(" ").length > a.paragraphs.join(" ").length ? b : a));
const TEXTS = [
  ["empty chapter", []],
  [`longest chapter (${longest.title.split(" – ")[0]})`, longest.paragraphs],
  ["whole novel in one chapter", sections.flatMap((s) => s.paragraphs)],
];

// In the page: the text pasted the way the clipboard hands it over, into the focused editor.
const PASTE = `const el = document.querySelector(".manuscript");
  el.focus();
  const data = new DataTransfer();
  data.setData("text/html", arguments[0]);
  el.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));`;
// In the page: each key's time from keydown to the end of the frame after its input event, and
// a count of the frames drawn.
const WATCH = `const el = document.querySelector(".manuscript");
  const frames = []; let down = null;
  el.addEventListener("keydown", () => (down = performance.now()), true);
  el.addEventListener("input", () => {
    const start = down; down = null;
    if (start === null) return;
    requestAnimationFrame(() => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => frames.push({ ms: performance.now() - start, at: Date.now() });
      channel.port2.postMessage(0);
    });
  });
  window.__keyFrames = frames;
  window.__drawn = 0;
  const tick = () => { window.__drawn++; requestAnimationFrame(tick); };
  requestAnimationFrame(tick);`;

async function inWindow(harness, label, paragraphs) {
  const { launchApp, waitFor, kit } = harness;
  const app = await launchApp({ binary: BINARY });
  try {
    await kit.typeInto(app, "input[placeholder='Titre de votre roman']", `Banc${kit.KEY.enter}`);
    await kit.element(app, ".manuscript[contenteditable=true]");
    if (paragraphs.length) {
      await app.execute(PASTE, paragraphs.map((p) => `<p>${escapeHtml(p)}</p>`).join(""));
      await waitFor("the text saved", 60_000, () =>
        app.execute(`return !document.querySelector("[data-testid=status-words]")?.textContent?.startsWith("0 ");`),
      );
    }
    await kit.click(app, ".manuscript[contenteditable=true]");
    await app.session.send("POST", "/actions", {
      actions: [{ type: "key", id: "keyboard", actions: ["\uE009", "\uE010"].map((value) => ({ type: "keyDown", value }))
        .concat(["\uE010", "\uE009"].map((value) => ({ type: "keyUp", value }))).concat([{ type: "keyDown", value: "\uE007" }, { type: "keyUp", value: "\uE007" }]) }],
    });
    await app.session.send("DELETE", "/actions");
    await sleep(1500);
    await app.execute(WATCH);
    for (let i = 0; i < KEYS; i++) {
      await kit.typeInto(app, ".manuscript[contenteditable=true]", "abcdefghij"[i % 10]);
      await waitFor("the key's frame", 10_000, () => app.execute("return window.__keyFrames.length > arguments[0];", i));
      await sleep(80);
    }
    const frames = (await app.execute("return window.__keyFrames;")).map((f) => f.ms);
    // The burst: real X key events at 12 a second.
    await app.execute("window.__keyFrames.length = 0; window.__drawn = 0;");
    const start = Date.now();
    execFileSync("xdotool", ["type", "--delay", "83", BURST]);
    const sent = Date.now();
    const keys = BURST.length;
    await waitFor("the burst", 20_000, () => app.execute("return window.__keyFrames.length >= arguments[0];", keys)).catch(() => undefined);
    const burst = await app.execute("return { frames: window.__keyFrames, drawn: window.__drawn };");
    const tail = await app.execute(`return document.querySelector(".manuscript").lastElementChild.textContent;`);
    return {
      frameMs: median(frames),
      received: burst.frames.length,
      keys,
      arrived: tail.endsWith(BURST),
      drawn: burst.drawn,
      sendMs: sent - start,
      lagMs: burst.frames.length ? Math.max(...burst.frames.map((f) => f.at)) - sent : NaN,
      worstMs: burst.frames.length ? Math.max(...burst.frames.map((f) => f.ms)) : NaN,
    };
  } finally {
    await app.close();
  }
}

async function inChromium(browser, origin, paragraphs) {
  const context = await quietContext(browser);
  const page = await context.newPage();
  await page.goto(origin, { waitUntil: "load" });
  await page.getByPlaceholder("Titre de votre roman").fill("Banc");
  await page.getByRole("button", { name: "Commencer un manuscrit" }).click();
  const editor = page.locator(".manuscript[contenteditable=true]");
  await editor.click();
  if (paragraphs.length) {
    await page.evaluate(new Function("html", PASTE.replace("arguments[0]", "html")), paragraphs.map((p) => `<p>${escapeHtml(p)}</p>`).join(""));
    await page.waitForFunction(() => !document.querySelector("[data-testid=status-words]")?.textContent?.startsWith("0 "));
  }
  await page.keyboard.press("Control+End");
  await page.keyboard.press("Enter");
  await sleep(1500);
  await page.evaluate(new Function(WATCH));
  for (let i = 0; i < KEYS; i++) {
    await page.keyboard.type("abcdefghij"[i % 10]);
    await page.waitForFunction((n) => window.__keyFrames.length > n, i, { polling: 5 });
    await sleep(80);
  }
  const frames = (await page.evaluate(() => window.__keyFrames)).map((f) => f.ms);
  await context.close();
  return median(frames);
}

const vite = await createServer({ root: REPO, server: { middlewareMode: true, hmr: false }, appType: "custom", logLevel: "error" });
const { launchApp, waitFor } = await vite.ssrLoadModule("/e2e/desktop/harness.ts");
const kit = await vite.ssrLoadModule("/e2e/desktop/pageKit.ts");
const { closeConnections } = await vite.ssrLoadModule("/e2e/desktop/webdriver.ts");
const { server, origin } = await serveDist();
const browser = await launchChromium();
const results = TEXTS.map(() => ({ window: [], chromium: [] }));
try {
  for (let round = 0; round < ROUNDS; round++) {
    for (const [i, [label, paragraphs]] of TEXTS.entries()) {
      results[i].window.push(await inWindow({ launchApp, waitFor, kit }, label, paragraphs));
      results[i].chromium.push(await inChromium(browser, origin, paragraphs));
    }
  }
} finally {
  await browser.close();
  server.close();
  closeConnections();
  await vite.close();
}

const cell = (v) => `${v.toFixed(1).padStart(6)}`;
console.log(`typing at the end of each text: key -> next frame, ${KEYS} keys 80 ms apart (median per round; the ratio to the empty chapter of the same round)`);
console.log("                                        real window (WebKitGTK)              Chromium (browser mode)");
for (const [i, [label]] of TEXTS.entries()) {
  const w = results[i].window.map((r, k) => `${cell(r.frameMs)} (${(r.frameMs / results[0].window[k].frameMs).toFixed(2)}x)`).join(" ");
  const c = results[i].chromium.map((ms, k) => `${cell(ms)} (${(ms / results[0].chromium[k]).toFixed(2)}x)`).join(" ");
  console.log(`  ${label.padEnd(38)}${w.padEnd(38)}${c}`);
}
console.log(`a burst of ${BURST.length} X key events at 12 a second in the window: keys received, all in place, frames drawn, last key's frame after the last send (ms), slowest key -> frame (ms)`);
for (const [i, [label]] of TEXTS.entries()) {
  const rows = results[i].window.map((r) => `${r.received}/${r.keys} ${r.arrived ? "yes" : "NO "} ${String(r.drawn).padStart(3)} fr ${r.lagMs.toFixed(0).padStart(5)} ${r.worstMs.toFixed(0).padStart(5)}`);
  console.log(`  ${label.padEnd(38)}${rows.join("   ")}`);
}
