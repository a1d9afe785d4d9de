// What the page benchmarks share: the built page (dist/) served on a loopback port,
// Debian's Chromium, headless, with a fresh profile of its own, and the SQL test host for a
// page that runs as in the desktop shell.
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

export const REPO = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
// Another build of the page (an older one, to compare) may be named by ARDEL_BENCH_DIST.
export const DIST = process.env.ARDEL_BENCH_DIST ? path.resolve(process.env.ARDEL_BENCH_DIST) : path.join(REPO, "dist");
/** The fixture novel, in its three forms. */
export const NOVEL_DIR = path.join(REPO, "tests", "fixtures", "novel");

/** The SQL test host of the test build. */
export const SQL_HOST = path.join(REPO, "build", "test", "tests", "hosts", "sql_host", "ardel-sql-host");

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".woff2": "font/woff2" };

/**
 * Serves dist/ on 127.0.0.1; answers the server and its origin ("http://127.0.0.1:PORT/").
 * `routes` may answer some paths itself (a handler of the request and the response each).
 */
export async function serveDist(routes = {}) {
  const server = createServer((req, res) => {
    const url = new URL(req.url ?? "/", "http://localhost");
    if (Object.hasOwn(routes, url.pathname)) return void routes[url.pathname](req, res);
    const rel = url.pathname === "/" ? "index.html" : decodeURIComponent(url.pathname).replace(/^\/+/, "");
    const file = path.join(DIST, rel);
    if (!file.startsWith(DIST + path.sep)) return void res.writeHead(403).end();
    try {
      const body = readFileSync(file);
      res.writeHead(200, { "content-type": TYPES[path.extname(file)] ?? "application/octet-stream" }).end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { server, origin: `http://127.0.0.1:${server.address().port}/` };
}

export function launchChromium() {
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run"],
  });
}

/** A new context whose pages start with the guided tour seen (it would cover the page). */
export async function quietContext(browser, options = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 860 }, ...options });
  await context.addInitScript(() => localStorage.setItem("ardel:guide-vu", "1"));
  return context;
}

/** The SQL test host over a fresh configuration folder: JSON lines in, answers out. */
export function startSqlHost(program = SQL_HOST) {
  const dir = mkdtempSync(path.join(tmpdir(), "ardel-bench-sql-"));
  const child = spawn(program, [], {
    env: { ...process.env, XDG_CONFIG_HOME: dir, XDG_DATA_HOME: path.join(dir, "data") },
    stdio: ["pipe", "pipe", "inherit"],
  });
  const pending = new Map();
  let next = 1;
  createInterface({ input: child.stdout }).on("line", (line) => {
    const answer = JSON.parse(line);
    pending.get(answer.id)?.(answer);
    pending.delete(answer.id);
  });
  return {
    invoke: (cmd, args) =>
      new Promise((resolve) => {
        const id = next++;
        pending.set(id, (a) => resolve(typeof a.err === "string" ? { ok: false, err: a.err } : { ok: true, value: a.ok }));
        child.stdin.write(`${JSON.stringify({ id, cmd, args: args ?? {} })}\n`);
      }),
    async stop() {
      child.stdin.end();
      await new Promise((r) => child.once("exit", r));
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

/**
 * A page with a new manuscript open, in browser mode, or, given the SQL test host, believing
 * it runs in the desktop shell with the SQL bridge behind it.
 */
export async function openManuscriptPage(browser, origin, host) {
  const context = await quietContext(browser);
  if (host) {
    await context.exposeFunction("__benchInvoke", (cmd, args) =>
      cmd.startsWith("plugin:sql|") ? host.invoke(cmd, args) : { ok: false, err: `${cmd} : absent du banc d'essai` },
    );
    await context.addInitScript(() => {
      window.__ardel = {
        invoke: (cmd, args) => window.__benchInvoke(cmd, args).then((a) => (a.ok ? a.value : Promise.reject(a.err))),
        listen: async () => 0,
        unlisten: async () => {},
        onBeforeClose: () => () => {},
      };
    });
  }
  const page = await context.newPage();
  await page.goto(origin, { waitUntil: "load" });
  await page.getByPlaceholder("Titre de votre roman").fill("Banc");
  await page.getByRole("button", { name: "Commencer un manuscrit" }).click();
  await page.locator("[data-node-id]").first().waitFor();
  return { context, page };
}

// In the page: for each key, the time from its keydown to the end of the frame that follows
// its input event (a message posted from that frame's animation callback runs once the frame
// has been laid out and painted).
export function watchKeyFrames(el) {
  const frames = [];
  let down = null;
  el.addEventListener("keydown", (e) => (down = e.timeStamp), true);
  el.addEventListener("input", () => {
    const start = down;
    down = null;
    if (start === null) return;
    requestAnimationFrame(() => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => frames.push(performance.now() - start);
      channel.port2.postMessage(0);
    });
  });
  window.__keyFrames = frames;
}
