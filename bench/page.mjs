// What the page benchmarks share: the built page (dist/) served on a loopback port,
// Debian's Chromium, headless, with a fresh profile of its own, and Vite's module loader for
// the page's own TypeScript modules.
import { readFileSync } from "node:fs";
import { createServer } from "node:http";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { createServer as createViteServer } from "vite";

export const REPO = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
export const DIST = path.join(REPO, "dist");
/** The fixture novel, in its three forms. */
export const NOVEL_DIR = path.join(REPO, "tests", "fixtures", "novel");

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".woff2": "font/woff2" };

/** Serves dist/ on 127.0.0.1; answers the server and its origin ("http://127.0.0.1:PORT/"). */
export async function serveDist() {
  const server = createServer((req, res) => {
    const url = new URL(req.url ?? "/", "http://localhost");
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

/** Vite's module loader over the repository: `ssrLoadModule("/ui/...")` runs a page module in Node. */
export function moduleLoader() {
  return createViteServer({
    root: REPO,
    configFile: false,
    logLevel: "error",
    appType: "custom",
    server: { middlewareMode: true, hmr: false, watch: null },
    optimizeDeps: { noDiscovery: true },
  });
}
