// What a streamed answer costs the page: in the real window (the test build under Xvfb, the
// inference-server stand-in beside it), a long answer streamed into the suggestion panel, beside
// the same stream collected by a bare listener of the token events in the same window and run.
// The figure is the web process's main-thread CPU time per token, read from /proc: everything
// the page does on that thread (the events' delivery, the stores, React, style and layout).
//
//   npx vite build && ninja -C build/test ardel llama-server
//   xvfb-run -a -s "-screen 0 1600x1000x24" node bench/answer_stream.mjs [REPEAT] [ROUNDS]
//
// The desktop tests' harness and stand-in helpers run in Node through Vite's module loader.
import { readFileSync, readdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { createServer } from "vite";

const REPO = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
/** The stand-in's answer: this twelve-word sentence, REPEAT times over, one token per word. */
const SENTENCE = "La pluie tombait sans bruit sur les toits de la ville endormie,";
const REPEAT = Number(process.argv[2] ?? 500);
const ROUNDS = Number(process.argv[3] ?? 5);
const TOKENS = SENTENCE.split(" ").length * REPEAT;
const CLOCK_TICKS = 100; // USER_HZ: /proc counts CPU time in hundredths of a second

const vite = await createServer({
  root: REPO,
  server: { middlewareMode: true, hmr: false },
  appType: "custom",
  logLevel: "error",
});
const { launchApp, waitFor } = await vite.ssrLoadModule("/e2e/desktop/harness.ts");
const { CHAT_FILE, buildWithStandIn, placeModel } = await vite.ssrLoadModule("/e2e/desktop/standins.ts");
const kit = await vite.ssrLoadModule("/e2e/desktop/pageKit.ts");
const { closeConnections } = await vite.ssrLoadModule("/e2e/desktop/webdriver.ts");

/** Processes by parent, from /proc. */
function children(pid) {
  const out = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const close = stat.lastIndexOf(")");
      const comm = stat.slice(stat.indexOf("(") + 1, close);
      const ppid = Number(stat.slice(close + 2).split(" ")[1]);
      if (ppid === pid) out.push({ pid: Number(entry), comm });
    } catch {
      // ended between the listing and the read
    }
  }
  return out;
}

/** The application's web process: the descendant that runs the page. */
function webProcess(appPid) {
  const queue = [appPid];
  while (queue.length) {
    for (const child of children(queue.shift())) {
      if (child.comm.startsWith("WebKitWebProces")) return child.pid;
      queue.push(child.pid);
    }
  }
  throw new Error("no web process under the application");
}

/** CPU seconds of a process's main thread (user and system). */
function mainThreadCpu(pid) {
  const stat = readFileSync(`/proc/${pid}/task/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return (Number(fields[11]) + Number(fields[12])) / CLOCK_TICKS;
}

const build = buildWithStandIn();
let script = "";
const app = await launchApp({
  binary: build.binary,
  prepare: (dirs) => {
    script = path.join(dirs.scratch, "script.json");
    writeFileSync(script, JSON.stringify({ chat: { text: SENTENCE, repeat: REPEAT } }));
    placeModel(dirs, CHAT_FILE, { script });
  },
});

try {
  await kit.typeInto(app, "input[placeholder='Titre de votre roman']", `Banc${kit.KEY.enter}`);
  await kit.until(
    "the model to run",
    async () => {
      const out = await app.invoke("engine_status");
      return out.ok && out.value.status;
    },
    "running",
    60_000,
  );
  await kit.click(app, ".manuscript[contenteditable=true]");
  await kit.typeInto(app, ".manuscript[contenteditable=true]", "Il pleut .");
  const web = webProcess(app.appPids()[0]);

  // Every stream's end, by request id, and the bare listener's text.
  await app.session.executeAsync(
    `const done = arguments[arguments.length - 1];
     window.__ends = [];
     window.__bare = "";
     Promise.all([
       window.__ardel.listen("engine://done", (p) => window.__ends.push(p.id)),
       window.__ardel.listen("engine://token", (p) => { if (p.id === "banc") window.__bare += p.delta; }),
     ]).then(() => done(null), (e) => done(String(e)));`,
  );

  /** Runs `begin`, waits for the end of the stream `id`; answers main-thread CPU and wall time. */
  async function measure(id, begin) {
    await app.execute("window.__ends = []; window.__bare = '';");
    const cpu = mainThreadCpu(web);
    const wall = performance.now();
    await begin();
    await waitFor(`the end of ${id}`, 120_000, () => app.execute("return window.__ends.includes(arguments[0]);", id));
    return { cpu: mainThreadCpu(web) - cpu, wall: performance.now() - wall };
  }

  const bare = () =>
    measure("banc", () =>
      app.execute(
        `window.__ardel.invoke("engine_generate", { request: { id: "banc", system: "Banc.", messages: [{ role: "user", content: "Banc." }] } });`,
      ),
    );
  const panel = () => measure("proposition", () => kit.click(app, "aside[aria-label=Proposition] button", "une autre"));

  // The panel opened once from the bubble; then each round asks again from the panel.
  const { start, end } = await kit.textEnds(app, "pleut .");
  await kit.drag(app, start, end);
  await kit.click(app, "[data-selection-bubble] button", "corriger");
  await waitFor("the first answer", 120_000, async () => kit.disabled(app, "aside[aria-label=Proposition] button", "remplacer").then((d) => d === false));
  await bare(); // warm-up

  const best = { bare: null, panel: null };
  for (let round = 0; round < ROUNDS; round++) {
    for (const [name, run] of [["bare", bare], ["panel", panel]]) {
      const figure = await run();
      if (!best[name] || figure.cpu < best[name].cpu) best[name] = figure;
    }
  }
  const shown = await app.execute(`return document.querySelector("aside[aria-label=Proposition] p.font-prose").textContent.length;`);

  const us = (f) => ((f.cpu * 1e6) / TOKENS).toFixed(1);
  const bareText = (await bare(), await app.execute("return window.__bare.length;"));
  const row = (label, f) =>
    `  ${label.padEnd(44)}${(f.cpu * 1000).toFixed(0).padStart(8)}${us(f).padStart(12)}${f.wall.toFixed(0).padStart(10)}`;
  console.log(`answer stream into the page: ${TOKENS} tokens, ${bareText} characters, best of ${ROUNDS} (web process main thread)`);
  console.log(`  ${"".padEnd(44)}${"CPU ms".padStart(8)}${"us/token".padStart(12)}${"wall ms".padStart(10)}`);
  console.log(row("bare listener (events and stores only)", best.bare));
  console.log(row("suggestion panel (rendering the answer)", best.panel));
  const ratio = best.panel.cpu / best.bare.cpu;
  console.log(`panel / bare listener: ${ratio.toFixed(2)}x (target: within 3x); the panel showed ${shown} characters`);
} finally {
  await app.close();
  build.remove();
  closeConnections();
  await vite.close();
}
