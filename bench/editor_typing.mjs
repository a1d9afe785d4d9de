// The manuscript editor on chapters of growing size: how long the built page takes to show a
// chapter, what one typed character costs at its end, and how long one autosave holds the
// page's main thread, for an empty chapter, the novel's longest chapter and the whole novel
// held in one chapter, side by side in one run, with a story bible of 24 entries named in the
// novel.
//
//   npx vite build && node bench/editor_typing.mjs [PATH-TO-NOVEL.md] [CHARS] [KEYS]
//
// The page runs in Debian's Chromium (headless), served from dist/ on a loopback port: in
// browser mode, and for the autosave also as in the desktop shell, its bridge calls carried
// by a worker through the page server to the SQL test host (the real bridge and migrations
// over a fresh database). Nothing is written outside a temporary browser profile and a
// temporary folder.
import path from "node:path";
import { launchChromium, NOVEL_DIR, quietContext, serveDist, SQL_HOST as TEST_SQL_HOST, startSqlHost, watchKeyFrames } from "./page.mjs";
import { NOVEL_ENTRIES, novelSections } from "./novel.mjs";

const NOVEL = process.argv[2] ?? path.join(NOVEL_DIR, "deux-ans-de-vacances.md");
const CHARS = Number(process.argv[3] ?? 300);
const KEYS = Number(process.argv[4] ?? 60);
const SQL_HOST = process.env.ARDEL_SQL_HOST ?? TEST_SQL_HOST;
const BIBLE = NOVEL_ENTRIES.slice(0, 24);
// A task of the main thread longer than this is a frame missed at 60 frames a second.
const FRAME_MS = 16;

/** Each "# " section of the novel as paragraphs. */
function chapters() {
  return novelSections(NOVEL);
}

const escapeHtml = (t) => t.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
const editorSel = ".manuscript[contenteditable=true]";
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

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

/** The SQL host that the bridged page's calls go to, while one is measured. */
let bridgeHost = null;

/** The page server's route for the bridged page's calls: one JSON text in, the answer out. */
function bridgeRoute(req, res) {
  const chunks = [];
  req.on("data", (c) => chunks.push(c));
  req.on("end", async () => {
    const { cmd, args } = JSON.parse(Buffer.concat(chunks).toString("utf8"));
    const answer = cmd.startsWith("plugin:sql|") && bridgeHost ? await bridgeHost.invoke(cmd, args) : { ok: false, err: `${cmd} : absent du banc d'essai` };
    res.writeHead(200, { "content-type": "application/json" }).end(JSON.stringify(answer));
  });
}

/**
 * A context whose pages believe they run in the desktop shell, with the SQL bridge behind
 * them. As with the shell's own page script, a call costs the page one JSON text handed to
 * another thread: a worker carries it to the page server, which hands it to the SQL host.
 */
async function bridgedContext(browser) {
  const context = await quietContext(browser);
  await context.addInitScript(() => {
    const code = `onmessage = async (e) => {
      const res = await fetch(e.data.url, { method: "POST", body: e.data.message });
      postMessage({ id: e.data.id, answer: await res.json() });
    };`;
    const worker = new Worker(URL.createObjectURL(new Blob([code], { type: "text/javascript" })));
    const pending = new Map();
    let next = 1;
    worker.onmessage = (e) => {
      const { resolve, reject } = pending.get(e.data.id);
      pending.delete(e.data.id);
      if (e.data.answer.ok) resolve(e.data.answer.value);
      else reject(e.data.answer.err);
    };
    const url = `${location.origin}/__bench_invoke`;
    window.__ardel = {
      invoke: (cmd, args) =>
        new Promise((resolve, reject) => {
          const id = next++;
          pending.set(id, { resolve, reject });
          worker.postMessage({ id, url, message: JSON.stringify({ cmd, args }) });
        }),
      listen: async () => 0,
      unlisten: async () => {},
      onBeforeClose: () => () => {},
    };
  });
  return context;
}

/** Puts the bible's entries into the database behind the bridge, for the next load. */
async function storeBibleThroughBridge(page) {
  await page.evaluate(async (entries) => {
    const db = "sqlite:ardel.db";
    const [project] = await window.__ardel.invoke("plugin:sql|select", { db, query: "SELECT id FROM project", values: [] });
    const now = new Date().toISOString();
    for (const [i, [kind, name]] of entries.entries()) {
      await window.__ardel.invoke("plugin:sql|execute", {
        db,
        query: "INSERT INTO entity (id, project_id, kind, name, fields, created_at, updated_at) VALUES ($1, $2, $3, $4, $5, $6, $7)",
        values: [`bench-${i}`, project.id, kind, name, "{}", now, now],
      });
    }
  }, BIBLE);
}

/** Puts the bible's entries into the stored browser-mode database, for the next load. */
async function storeBible(page) {
  await page.evaluate((entries) => {
    const key = "ardel:dev-store";
    const data = JSON.parse(localStorage.getItem(key));
    const projectId = data.projects[0].id;
    const now = new Date().toISOString();
    entries.forEach(([kind, name], i) => {
      data.entities.push({
        id: `bench-${i}`, projectId, kind, name, summary: null, fields: {}, tags: [], avatarPath: null,
        createdAt: now, updatedAt: now,
      });
    });
    localStorage.setItem(key, JSON.stringify(data));
  }, BIBLE);
}

// In the page: a probe that runs between every two tasks of the main thread and keeps each
// gap above 4 ms (a task, or a frame's rendering, that held the thread that long).
function startProbe() {
  const probe = { gaps: [], on: true, last: performance.now() };
  const channel = new MessageChannel();
  channel.port1.onmessage = () => {
    const now = performance.now();
    if (now - probe.last > 4) probe.gaps.push(now - probe.last);
    probe.last = now;
    if (probe.on) channel.port2.postMessage(0);
  };
  channel.port2.postMessage(0);
  window.__probe = probe;
}

function stopProbe() {
  window.__probe.on = false;
  return window.__probe.gaps;
}

/** The longest gap and the sum of the gaps in a window of `ms`. */
async function blocked(page, ms) {
  await page.evaluate(startProbe);
  await sleep(ms);
  const gaps = await page.evaluate(stopProbe);
  return { longest: Math.max(0, ...gaps), total: gaps.reduce((a, b) => a + b, 0) };
}

const median = (v) => {
  const s = [...v].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

/** A page on a new manuscript holding `paragraphs` in its one chapter, saved. */
async function chapterPage(context, origin, paragraphs) {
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
  return page;
}

/**
 * One autosave at the end of the chapter: the thread's gaps from 300 ms after one typed
 * character (its own frame is over) until well after its save (700 ms after the change),
 * beside the same window with nothing typed.
 */
async function autosave(page) {
  await sleep(1500);
  const idle = await blocked(page, 1700);
  await page.keyboard.type("x");
  await sleep(300);
  const save = await blocked(page, 1700);
  return { save, idle };
}

/** The autosave as in the desktop shell: every statement through the SQL bridge. */
async function measureBridged(browser, origin, paragraphs) {
  const host = startSqlHost(SQL_HOST);
  bridgeHost = host;
  const context = await bridgedContext(browser);
  const page = await chapterPage(context, origin, paragraphs);
  await storeBibleThroughBridge(page);
  await page.reload({ waitUntil: "load" });
  await page.waitForFunction((n) => document.querySelectorAll(".manuscript > *").length >= n, Math.max(1, paragraphs.length));
  await page.locator(editorSel).click();
  await page.keyboard.press("Control+End");
  await page.keyboard.type("Fin.");
  const result = await autosave(page);
  await context.close();
  bridgeHost = null;
  await host.stop();
  return result;
}

async function measure(browser, origin, label, paragraphs) {
  const context = await quietContext(browser);
  const page = await chapterPage(context, origin, paragraphs);
  await storeBible(page);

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
  const text = sentence.repeat(Math.ceil(Math.max(CHARS, KEYS) / sentence.length));
  const typeStart = Date.now();
  await page.keyboard.type(text.slice(0, CHARS));
  const keyMs = (Date.now() - typeStart) / CHARS;

  // Key to frame: keys a fast typist's pace apart, each measured in the page.
  await page.locator(editorSel).evaluate(watchKeyFrames);
  for (let i = 0; i < KEYS; i++) {
    await page.keyboard.type(text[i]);
    await page.waitForFunction((n) => window.__keyFrames.length >= n, i + 1, { polling: 5 });
    await sleep(80);
  }
  const frames = await page.evaluate(() => window.__keyFrames);

  const { save, idle } = await autosave(page);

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
  return {
    bridged: await measureBridged(browser, origin, paragraphs),
    label,
    words: paragraphs.reduce((s, p) => s + p.split(" ").length, 0),
    loadMs: Math.min(...loads),
    keyMs,
    editorUs,
    frameMs: median(frames),
    slowKeys: frames.filter((f) => f > FRAME_MS).length / frames.length,
    save,
    idle,
  };
}

const all = chapters();
const longest = all.reduce((a, b) => (b.paragraphs.join(" ").length > a.paragraphs.join(" ").length ? b : a));
const { server, origin } = await serveDist({ "/__bench_invoke": bridgeRoute });
const browser = await launchChromium();
try {
  const rows = [
    await measure(browser, origin, "empty chapter", []),
    await measure(browser, origin, `longest chapter (${longest.title.split(" – ")[0]})`, longest.paragraphs),
    await measure(browser, origin, "whole novel in one chapter", all.flatMap((c) => c.paragraphs)),
  ];
  const base = rows[0];
  const whole = rows[2];
  console.log(`manuscript editor, ${CHARS} characters typed at the end of each text (load: best of 3), bible of ${BIBLE.length} entries`);
  console.log("                                            words   load ms   ms/key (driver)   us/char (editor)");
  for (const r of rows) {
    console.log(
      `  ${r.label.padEnd(40)} ${String(r.words).padStart(7)} ${r.loadMs.toFixed(0).padStart(9)} ` +
        `${r.keyMs.toFixed(2).padStart(10)} (${(r.keyMs / base.keyMs).toFixed(2)}x) ` +
        `${r.editorUs.toFixed(0).padStart(10)} (${(r.editorUs / base.editorUs).toFixed(1)}x)`,
    );
  }
  console.log(`key -> next frame, ${KEYS} keys 80 ms apart (median, and the keys whose frame came after ${FRAME_MS} ms)`);
  console.log("                                            key->frame ms   keys > 16 ms");
  for (const r of rows) {
    console.log(
      `  ${r.label.padEnd(40)} ${r.frameMs.toFixed(1).padStart(8)} (${(r.frameMs / base.frameMs).toFixed(2)}x) ` +
        `${(r.slowKeys * 100).toFixed(0).padStart(9)} %`,
    );
  }
  const cell = (b) => `${b.longest.toFixed(0).padStart(6)} ${b.total.toFixed(0).padStart(6)}`;
  console.log("one autosave: the main thread's longest task and its gaps over 4 ms in all (ms), beside an idle window of the same length");
  console.log("                                            SQL bridge (desktop)   idle      local storage (browser)   idle");
  for (const r of rows) {
    console.log(`  ${r.label.padEnd(40)} ${cell(r.bridged.save)}    ${cell(r.bridged.idle)}     ${cell(r.save)}    ${cell(r.idle)}`);
  }
  console.log(
    `whole novel: key -> frame ${whole.frameMs.toFixed(1)} ms against ${base.frameMs.toFixed(1)} ms in the empty chapter: ` +
      `${(whole.frameMs / base.frameMs).toFixed(2)}x (goal <= 1.5x)`,
  );
  console.log(
    `whole novel: one autosave through the SQL bridge holds the main thread at most ${whole.bridged.save.longest.toFixed(0)} ms ` +
      `at a time (empty chapter ${base.bridged.save.longest.toFixed(0)} ms: ` +
      `${(whole.bridged.save.longest / Math.max(1, base.bridged.save.longest)).toFixed(1)}x; goal <= 40 ms)`,
  );
} finally {
  await browser.close();
  server.close();
}
