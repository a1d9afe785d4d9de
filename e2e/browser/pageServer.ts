// A loopback stand-in for the shell's own scheme, so the built page can be tried in a plain
// browser: the same paths, the same fallback order, the same headers (content type, the
// production content security policy with the hash source on "/index.html", nosniff). A
// page that works here under the policy works in the window too, and one that relies on
// something the shell forbids fails here first.
import { createHash } from "node:crypto";
import { readFileSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import path from "node:path";
import { listPage } from "../../pagebuild/pageFiles.ts";
import { DIST, REPO } from "../paths.ts";

const TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".woff2": "font/woff2",
  ".txt": "text/plain; charset=utf-8",
  ".json": "application/json",
  ".svg": "image/svg+xml",
  ".png": "image/png",
};

/** The production policy's directives, without the sources that name the native origins. */
function productionDirectives(): Array<[string, string[]]> {
  const config = JSON.parse(readFileSync(path.join(REPO, "config", "csp.json"), "utf8")) as {
    production: Array<[string, string[]]>;
  };
  return config.production.map(([name, sources]) => [name, sources.filter((s) => !s.startsWith("{"))]);
}

/** The text of the first inline script of the markup, or "" (as the shell hashes it). */
function inlineScript(html: string): string {
  for (const m of html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/gi)) {
    if (!/\ssrc=/.test(m[1] ?? "")) return m[2] ?? "";
  }
  return "";
}

export function policy(indexHtml: string | null): string {
  return productionDirectives()
    .map(([name, sources]) => {
      const all = [...sources];
      if (name === "script-src" && indexHtml !== null) {
        all.push(`'sha256-${createHash("sha256").update(inlineScript(indexHtml)).digest("base64")}'`);
      }
      return `${name} ${all.join(" ")}`;
    })
    .join("; ");
}

/** The file that answers a request path: drop one trailing "/", exact, ".html", "/index.html", then "index.html". */
export function resolvePagePath(files: ReadonlySet<string>, requested: string): string {
  let p = decodeURIComponent(requested.split(/[?#]/)[0] ?? "/");
  if (p.length > 1 && p.endsWith("/")) p = p.slice(0, -1);
  for (const candidate of [p, `${p}.html`, `${p === "/" ? "" : p}/index.html`]) {
    if (files.has(candidate)) return candidate;
  }
  return "/index.html";
}

export interface PageServer {
  /** "http://127.0.0.1:PORT" */
  origin: string;
  /** Paths requested so far, in order, with the file that answered each. */
  requests: Array<{ path: string; file: string }>;
  close(): Promise<void>;
}

/** Serves the built page on 127.0.0.1, on a free port, until `close`. */
export async function servePage(dir: string = DIST): Promise<PageServer> {
  const files = new Map<string, Buffer>();
  for (const rel of listPage(dir)) files.set(`/${rel}`, readFileSync(path.join(dir, rel)));
  if (!files.has("/index.html")) throw new Error(`no built page in ${dir}: run npx vite build`);
  const names = new Set(files.keys());
  const requests: PageServer["requests"] = [];

  const server: Server = createServer((req, res) => {
    const file = resolvePagePath(names, req.url ?? "/");
    requests.push({ path: req.url ?? "/", file });
    const body = files.get(file)!;
    res.writeHead(200, {
      "Content-Type": TYPES[path.extname(file)] ?? "application/octet-stream",
      "Content-Security-Policy": policy(file === "/index.html" ? body.toString("utf8") : null),
      "X-Content-Type-Options": "nosniff",
      "Cache-Control": "no-store",
      "Content-Length": body.length,
    });
    res.end(req.method === "HEAD" ? undefined : body);
  });
  await new Promise<void>((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => resolve());
  });
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    requests,
    close: () =>
      new Promise<void>((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}
