// The page's own modules in Node, for the benchmarks that call them directly: Vite's module
// loader over the source tree (`ssrLoadModule("/ui/...")`); nothing is built or written.
import path from "node:path";
import { fileURLToPath } from "node:url";
import { createServer } from "vite";

export const REPO = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");

/** A module loader over the page's sources; close it at the end. */
export function pageModules() {
  return createServer({
    root: REPO,
    configFile: false,
    logLevel: "error",
    appType: "custom",
    server: { middlewareMode: true, hmr: false, watch: null },
    optimizeDeps: { noDiscovery: true },
  });
}
