// Memory in the real window: the proportional set size (PSS, from /proc/PID/smaps_rollup) of
// the application and every process it started (its web process and network process), after
// start and with the fixture novel open in the editor (its longest chapter), against the trivial
// WebKitGTK program of the start-up benchmark (`startup_reference`: the same view set-up and an
// empty page) measured in the same rounds. Each figure is taken once the sum has settled (three
// readings 400 ms apart within 1 %); the median of the rounds counts. PSS shares each library's
// pages among every process that maps them, other programs' included, so it moves with what
// else runs on the machine; the private pages (USS) beside it do not.
//
//   npx vite build && ninja -C build/test ardel startup_reference
//   xvfb-run -a -s "-screen 0 1600x1000x24" node bench/memory.mjs [ROUNDS] [ARDEL...]
//
// ARDEL: test builds to measure (WebDriver drives them, as the desktop tests do), default
// build/test/ardel; several builds are measured in the same rounds. The desktop tests' harness
// runs in Node through Vite's module loader.
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { createServer } from "vite";
import { median, novelChapters } from "./novel.mjs";

const REPO = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const ROUNDS = Number(process.argv[2] ?? 3);
const BUILDS = process.argv.length > 3 ? process.argv.slice(3).map((p) => path.resolve(p)) : [path.join(REPO, "build/test/ardel")];
const REFERENCE = path.join(REPO, "build/test/bench/startup_reference");
const DB = "sqlite:ardel.db";

const vite = await createServer({ root: REPO, server: { middlewareMode: true, hmr: false }, appType: "custom", logLevel: "error" });
const { launchApp, waitFor } = await vite.ssrLoadModule("/e2e/desktop/harness.ts");
const { closeConnections } = await vite.ssrLoadModule("/e2e/desktop/webdriver.ts");

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
function stat(pid) {
  const text = readFileSync(`/proc/${pid}/stat`, "utf8");
  const close = text.lastIndexOf(")");
  return { comm: text.slice(text.indexOf("(") + 1, close), ppid: Number(text.slice(close + 2).split(" ")[1]) };
}

/** The process and its descendants, with their PSS in KiB. */
function tree(root) {
  const all = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      all.push({ pid: Number(entry), ...stat(entry) });
    } catch {
      // ended between the listing and the read
    }
  }
  const out = [];
  const queue = [root];
  while (queue.length) {
    const pid = queue.shift();
    const p = all.find((q) => q.pid === pid);
    if (!p) continue;
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
      const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, "m").exec(rollup)[1]);
      out.push({ pid, comm: p.comm, pss: field("Pss"), uss: field("Private_Clean") + field("Private_Dirty") });
    } catch {
      // gone meanwhile
    }
    for (const c of all) if (c.ppid === pid) queue.push(c.pid);
  }
  return out;
}

const kind = (comm) => (comm.startsWith("WebKitWebProces") ? "web" : comm.startsWith("WebKitNetworkPr") ? "network" : "ui");

/** PSS by kind of process once the sum has settled, in MiB. */
async function settled(root) {
  const readings = [];
  for (let i = 0; i < 60; i++) {
    const procs = tree(root);
    const byKind = { ui: 0, web: 0, network: 0 };
    let uss = 0;
    for (const p of procs) {
      byKind[kind(p.comm)] += p.pss / 1024;
      uss += p.uss / 1024;
    }
    const total = byKind.ui + byKind.web + byKind.network;
    readings.push({ ...byKind, total, uss });
    const last = readings.slice(-3);
    if (byKind.web > 0 && last.length === 3 && last.every((r) => Math.abs(r.total - total) <= total * 0.01)) return readings.at(-1);
    await sleep(400);
  }
  return readings.at(-1);
}

/** The reference program, started with fresh folders, measured once its page has loaded. */
async function reference() {
  const root = mkdtempSync(path.join(tmpdir(), "ardel-bench-memory-"));
  const child = spawn(REFERENCE, [], {
    detached: true,
    stdio: ["ignore", "ignore", "ignore", "pipe"],
    env: { ...process.env, XDG_DATA_HOME: path.join(root, "data"), XDG_CACHE_HOME: path.join(root, "cache"), GSETTINGS_BACKEND: "memory", ARDEL_BENCH_MARK_FD: "3" },
  });
  try {
    await new Promise((resolve, reject) => {
      child.stdio[3].once("data", resolve);
      child.once("exit", (code) => reject(new Error(`startup_reference exited with ${code}`)));
    });
    return await settled(child.pid);
  } finally {
    try {
      process.kill(-child.pid, "SIGKILL");
    } catch {
      // already gone
    }
    rmSync(root, { recursive: true, force: true });
  }
}

const novel = () => novelChapters(path.join(REPO, "tests/fixtures/novel/deux-ans-de-vacances.md"));

/** One build: after start, then with the novel written in and its longest chapter open. */
async function application(binary) {
  const app = await launchApp({ binary });
  try {
    const pid = app.appPids()[0];
    await waitFor("the first screen", 20_000, () =>
      app.execute(`return !!document.querySelector('input[placeholder="Titre de votre roman"]');`),
    );
    const started = await settled(pid);

    const ok = async (cmd, args) => {
      const out = await app.invoke(cmd, args);
      if (!out.ok) throw new Error(`${cmd} failed: ${out.error}`);
      return out.value;
    };
    const chapters = novel();
    const now = new Date().toISOString();
    const project = "0b6c2f4e-1a11-4c51-9b8e-0000000b0001";
    await ok("plugin:sql|execute", { db: DB, query: "INSERT INTO project (id, title, created_at, updated_at) VALUES ($1, $2, $3, $3)", values: [project, "Deux ans de vacances", now] });
    for (const [i, c] of chapters.entries()) {
      await ok("plugin:sql|execute", {
        db: DB,
        query: "INSERT INTO node (id, project_id, parent_id, kind, title, position, content, word_count, created_at, updated_at) VALUES ($1, $2, NULL, 'chapter', $3, $4, $5, $6, $7, $7)",
        values: [`0b6c2f4e-1a11-4c51-9b8e-0000000c${String(i).padStart(4, "0")}`, project, c.title, i, c.html, c.words, now],
      });
    }
    await app.session.send("POST", "/refresh");
    const longest = chapters.reduce((a, b) => (b.words > a.words ? b : a));
    const button = await waitFor("the chapter in the tree", 30_000, () =>
      app.execute(`return [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === arguments[0]) ?? false;`, longest.title),
    );
    await app.session.send("POST", `/element/${Object.values(button)[0]}/click`);
    await waitFor("the chapter in the editor", 30_000, () =>
      app.execute(`return document.querySelector(".manuscript")?.textContent.includes(arguments[0]) ?? false;`, longest.last.slice(0, 60)),
    );
    const open = await settled(pid);
    return { started, open };
  } finally {
    await app.close();
  }
}

try {
  const ref = [];
  const runs = BUILDS.map(() => ({ started: [], open: [] }));
  for (let round = 0; round < ROUNDS; round++) {
    ref.push(await reference());
    for (const [i, b] of BUILDS.entries()) {
      const r = await application(b);
      runs[i].started.push(r.started);
      runs[i].open.push(r.open);
    }
  }
  const fmt = (v, k) => median(v.map((r) => r[k])).toFixed(1).padStart(9);
  const row = (label, v) => `  ${label.padEnd(56)}${fmt(v, "ui")}${fmt(v, "web")}${fmt(v, "network")}${fmt(v, "total")}${fmt(v, "uss")}`;
  console.log(`memory (PSS by process and in all; USS: private pages only, in all; MiB, median of ${ROUNDS} rounds)`);
  console.log(`  ${"".padEnd(56)}${"UI".padStart(9)}${"web".padStart(9)}${"network".padStart(9)}${"total".padStart(9)}${"USS".padStart(9)}`);
  console.log(row("reference (trivial WebKitGTK program)", ref));
  const refTotal = median(ref.map((r) => r.total));
  for (const [i, b] of BUILDS.entries()) {
    console.log(row(`${b}, after start`, runs[i].started));
    console.log(row(`${b}, the novel open`, runs[i].open));
  }
  for (const [i, b] of BUILDS.entries()) {
    const ratio = (v) => (median(v.map((r) => r.total)) / refTotal).toFixed(2);
    const spread = (v) => {
      const t = v.map((r) => r.total / refTotal);
      return `${Math.min(...t).toFixed(2)}-${Math.max(...t).toFixed(2)}`;
    };
    console.log(`${b} / reference: after start ${ratio(runs[i].started)}x (${spread(runs[i].started)}), the novel open ${ratio(runs[i].open)}x (${spread(runs[i].open)}) (goal <= 1.3x)`);
    const ussRatio = (v) => (median(v.map((r) => r.uss)) / median(ref.map((r) => r.uss))).toFixed(2);
    console.log(`  private pages (USS) / reference: after start ${ussRatio(runs[i].started)}x, the novel open ${ussRatio(runs[i].open)}x`);
  }
} finally {
  closeConnections();
  await vite.close();
}
