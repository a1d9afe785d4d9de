// The page's two font families, taken from their npm packages at build time so that no font
// binary lives in the repository. Each family ships as two variable WOFF2 subsets (Latin,
// Latin Extended) under fixed paths, with its licence text beside it: the native shell embeds
// exactly these files and the style sheet names them by path.
import { readFileSync } from "node:fs";
import path from "node:path";
import type { Plugin } from "vite";

/** One file served under /fonts/: where the page finds it, and where it comes from. */
export interface FontFile {
  /** The file's path in the built page, without the leading "/". */
  file: string;
  /** The package and path inside node_modules it is copied from. */
  source: string;
}

export const FONT_FILES: readonly FontFile[] = [
  { file: "fonts/inter-latin.woff2", source: "@fontsource-variable/inter/files/inter-latin-wght-normal.woff2" },
  { file: "fonts/inter-latin-ext.woff2", source: "@fontsource-variable/inter/files/inter-latin-ext-wght-normal.woff2" },
  { file: "fonts/fraunces-latin.woff2", source: "@fontsource-variable/fraunces/files/fraunces-latin-wght-normal.woff2" },
  { file: "fonts/fraunces-latin-ext.woff2", source: "@fontsource-variable/fraunces/files/fraunces-latin-ext-wght-normal.woff2" },
  { file: "fonts/inter-OFL.txt", source: "@fontsource-variable/inter/LICENSE" },
  { file: "fonts/fraunces-OFL.txt", source: "@fontsource-variable/fraunces/LICENSE" },
];

/** Matches the style sheet's references to these files, which the bundler must leave alone. */
export const FONT_URL = /^\/fonts\//;

function contentType(file: string): string {
  return file.endsWith(".woff2") ? "font/woff2" : "text/plain; charset=utf-8";
}

/**
 * Copies the fonts into the build under their fixed names and serves them from node_modules
 * during development. A missing package fails the build with its name, rather than a page
 * that silently falls back to system fonts.
 */
export function pageFonts(nodeModules: string): Plugin {
  const read = (f: FontFile): Buffer => {
    const from = path.join(nodeModules, f.source);
    try {
      return readFileSync(from);
    } catch (err) {
      throw new Error(`font file missing: ${from} (npm install): ${(err as Error).message}`);
    }
  };
  return {
    name: "ardel-page-fonts",
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        const wanted = (req.url ?? "").split("?")[0];
        const font = FONT_FILES.find((f) => `/${f.file}` === wanted);
        if (!font) return next();
        res.setHeader("Content-Type", contentType(font.file));
        res.end(read(font));
      });
    },
    generateBundle() {
      for (const f of FONT_FILES) {
        this.emitFile({ type: "asset", fileName: f.file, source: read(f) });
      }
    },
  };
}
