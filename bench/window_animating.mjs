// Answers while the page animates, in the real window (the test build under Xvfb, the
// inference-server stand-in beside it): a one-row select's round trip from the page while a
// CSS transition runs, beside the same with nothing animating; and the coherence reading of
// the whole fixture novel (every chapter read again) with the progress meter's transition, beside the same reading with
// that transition switched off by a style rule. Rounds alternate the two ways; the figure is
// the median of each and their ratio (a select's figure is the mean of its 200 calls).
//
//   npx vite build && ninja -C build/test ardel llama-server
//   xvfb-run -a -s "-screen 0 1600x1000x24" node bench/window_animating.mjs [ROUNDS] [PATH-TO-ardel]
//
// The desktop tests' harness and stand-in helpers run in Node through Vite's module loader.
import { copyFileSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { createServer } from "vite";
import { median, novelChapters } from "./novel.mjs";

const REPO = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const ROUNDS = Number(process.argv[2] ?? 3);
const SELECTS = 200;
const DB = "sqlite:ardel.db";
const MIDDLE_FILE = "Ministral-3-8B-Instruct-2512-Q4_K_M.gguf";
const VERDICT = "PASSAGE : « rien »\nSOURCE : RECIT\nVERDICT : ACCORD";
/** Characters of the bible, each with one fact and a mention in every chapter naming them. */
const BIBLE = [
  ["Briant", { Âge: "treize ans" }],
  ["Doniphan", { Caractère: "orgueilleux" }],
  ["Gordon", { Origine: "américain" }],
  ["Moko", { Rôle: "mousse du Sloughi" }],
  ["Kate", { Métier: "servante" }],
];

const vite = await createServer({ root: REPO, server: { middlewareMode: true, hmr: false }, appType: "custom", logLevel: "error" });
const { launchApp, waitFor } = await vite.ssrLoadModule("/e2e/desktop/harness.ts");
const { EMBEDDER_FILE, STANDIN, placeModel } = await vite.ssrLoadModule("/e2e/desktop/standins.ts");
const { closeConnections } = await vite.ssrLoadModule("/e2e/desktop/webdriver.ts");

const novel = () => novelChapters(path.join(REPO, "tests/fixtures/novel/deux-ans-de-vacances.md"));

// A copy of the build with the stand-in in binaries/ beside it.
const binaryArg = process.argv[3] ? path.resolve(process.argv[3]) : path.join(REPO, "build/test/ardel");
const dir = mkdtempSync(path.join(tmpdir(), "ardel-bench-bin-"));
const binary = path.join(dir, "ardel");
copyFileSync(binaryArg, binary);
rmSync(path.join(dir, "binaries"), { recursive: true, force: true });
await import("node:fs").then(({ mkdirSync, symlinkSync }) => {
  mkdirSync(path.join(dir, "binaries"));
  symlinkSync(STANDIN, path.join(dir, "binaries", "llama-server"));
});

const app = await launchApp({
  binary,
  prepare: (dirs) => {
    placeModel(dirs, MIDDLE_FILE, { chat: { text: VERDICT } });
    placeModel(dirs, EMBEDDER_FILE, {});
  },
});

async function ok(cmd, args) {
  const out = await app.invoke(cmd, args);
  if (!out.ok) throw new Error(`${cmd} failed: ${out.error}`);
  return out.value;
}

/** Switches the page's animation for the next measure: a long transition running, or none. */
async function animate(on) {
  await app.execute(
    `const on = arguments[0];
     document.getElementById("bench-anim")?.remove();
     if (!on) return;
     const el = document.createElement("div");
     el.id = "bench-anim";
     el.style.cssText = "position:fixed;left:0;top:0;height:4px;width:0;background:#888;transition:width 600s linear;z-index:9";
     document.body.append(el);
     el.getBoundingClientRect();
     el.style.width = "100vw";`,
    on,
  );
}

/** Mean round trip of a one-row select, in the page's own clock, over SELECTS calls 5 ms apart. */
async function selects() {
  return app.session.executeAsync(
    `const [db, n] = arguments;
     const done = arguments[arguments.length - 1];
     (async () => {
       const times = [];
       for (let i = 0; i < n; i++) {
         // A pause between calls, as between a reading's steps: the page draws its frames then.
         await new Promise((r) => setTimeout(r, 5));
         const t = performance.now();
         await window.__ardel.invoke("plugin:sql|select", { db, query: "SELECT 1 AS n", values: [] });
         times.push(performance.now() - t);
       }
       // The page's clock counts whole milliseconds: the mean of many calls resolves finer.
       return times.reduce((a, b) => a + b, 0) / n;
     })().then(done, (e) => done(String(e)));`,
    DB,
    SELECTS,
  );
}

try {
  await waitFor("the chat model to run", 60_000, async () => (await ok("engine_status")).status === "running");
  await ok("plugin:sql|load", { db: DB });

  // One-row selects, quiet and animating in turn.
  const quiet = [];
  const busy = [];
  await selects(); // warm-up
  for (let round = 0; round < ROUNDS * 2; round++) {
    const on = round % 2 === 1;
    await animate(on);
    (on ? busy : quiet).push(await selects());
  }
  await animate(false);

  // The novel and its bible, written through the page's bridge.
  const chapters = novel();
  const words = chapters.reduce((n, c) => n + c.words, 0);
  const now = new Date().toISOString();
  const project = "0b6c2f4e-1a11-4c51-9b8e-0000000b0001";
  const run = (query, values) => ok("plugin:sql|execute", { db: DB, query, values });
  await run("INSERT INTO project (id, title, created_at, updated_at) VALUES ($1, $2, $3, $3)", [project, "Deux ans de vacances", now]);
  const ids = [];
  for (const [i, c] of chapters.entries()) {
    const id = `0b6c2f4e-1a11-4c51-9b8e-0000000c${String(i).padStart(4, "0")}`;
    ids.push(id);
    await run(
      "INSERT INTO node (id, project_id, parent_id, kind, title, position, content, word_count, created_at, updated_at) VALUES ($1, $2, NULL, 'chapter', $3, $4, $5, $6, $7, $7)",
      [id, project, c.title, i, c.html, c.words, now],
    );
  }
  for (const [i, [name, fields]] of BIBLE.entries()) {
    const id = `0b6c2f4e-1a11-4c51-9b8e-0000000e${String(i).padStart(4, "0")}`;
    await run(
      "INSERT INTO entity (id, project_id, kind, name, summary, fields, created_at, updated_at) VALUES ($1, $2, 'character', $3, '', $4, $5, $5)",
      [id, project, name, JSON.stringify(fields), now],
    );
    for (const [k, c] of chapters.entries()) {
      if (c.text.includes(name)) await run("INSERT INTO mention (node_id, entity_id) VALUES ($1, $2)", [ids[k], id]);
    }
  }
  await app.execute("localStorage.setItem('ardel:astuce-vue:audit', '1');");
  await app.session.send("POST", "/refresh");
  const button = (labels) =>
    app.execute(
      `return [...document.querySelectorAll("button")].find((b) => arguments[0].includes(b.textContent.trim())) ?? null;`,
      labels,
    );
  await waitFor("the workspace", 30_000, async () => (await button(["cohérence"])) !== null);
  await app.session.send("POST", `/element/${Object.values(await button(["cohérence"]))[0]}/click`);
  const start = ["lancer la relecture", "relire à nouveau"];
  await waitFor("the reading's button", 30_000, async () => (await button(start)) !== null);

  /** One whole reading, every chapter read again: ms from the meter's showing to its going. */
  async function reading(withTransition) {
    await run("DELETE FROM node_index", []);
    await run("DELETE FROM chunk", []);
    await app.execute(
      `document.getElementById("bench-still")?.remove();
       if (!arguments[0]) {
         const s = document.createElement("style");
         s.id = "bench-still";
         s.textContent = ".meter-fill { transition: none !important; }";
         document.head.append(s);
       }
       const state = (window.__reading = { shown: null, gone: null });
       const look = () => {
         const meter = document.querySelector("[data-tour=audit] .meter");
         if (meter && state.shown === null) state.shown = performance.now();
         if (!meter && state.shown !== null && state.gone === null) state.gone = performance.now();
       };
       window.__readingObserver?.disconnect();
       window.__readingObserver = new MutationObserver(look);
       window.__readingObserver.observe(document.body, { subtree: true, childList: true });`,
      withTransition,
    );
    await waitFor("the reading's button", 30_000, async () => (await button(start)) !== null);
    await app.session.send("POST", `/element/${Object.values(await button(start))[0]}/click`);
    const r = await waitFor("the reading's end", 600_000, () =>
      app.execute("const r = window.__reading; return r.gone !== null ? r : false;"),
    );
    return r.gone - r.shown;
  }

  const withMeter = [];
  const still = [];
  await reading(true); // warm-up: the embedding server started once
  for (let round = 0; round < ROUNDS; round++) {
    for (const on of round % 2 ? [false, true] : [true, false]) (on ? withMeter : still).push(await reading(on));
  }

  const row = (label, v) =>
    `  ${label.padEnd(52)}${median(v).toFixed(1).padStart(10)}${Math.min(...v).toFixed(1).padStart(10)}${Math.max(...v).toFixed(1).padStart(10)}`;
  console.log(`answers while the page animates (${binaryArg}), ${ROUNDS} rounds each way`);
  console.log(`  ${"".padEnd(52)}${"median".padStart(10)}${"min".padStart(10)}${"max".padStart(10)}`);
  console.log(row(`one-row select, ms (mean of ${SELECTS}), nothing animating`, quiet));
  console.log(row("one-row select, ms, a CSS transition running", busy));
  console.log(row(`coherence reading, ${chapters.length} chapters, ${words} words, ms, meter still`, still));
  console.log(row("coherence reading, ms, the meter's transition", withMeter));
  console.log(`select while animating / quiet: ${(median(busy) / median(quiet)).toFixed(2)}x (goal <= 1.1x)`);
  console.log(`reading with the meter's transition / without: ${(median(withMeter) / median(still)).toFixed(2)}x (goal <= 1.1x)`);
} finally {
  await app.close();
  rmSync(dir, { recursive: true, force: true });
  closeConnections();
  await vite.close();
}
