// The built page is embedded file by file in the executable, under a content security
// policy that allows no inline script. So the build must produce exactly: the markup, one
// script bundle, one style sheet, and the fonts with their licences. A stray chunk, a
// preload helper or an inline element would either be missing from the shell or blocked by
// the policy at run time; this check turns that into a build failure.
import { readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import type { Plugin } from "vite";
import { FONT_FILES } from "./fonts.ts";

const SCRIPT = /^assets\/index-[A-Za-z0-9_-]+\.js$/;
const STYLE = /^assets\/index-[A-Za-z0-9_-]+\.css$/;
const escape = (text: string) => text.replace(/[.*+?^${}()|[\]\\/]/g, "\\$&");

/** Every file of the built page, relative to its folder, with "/" separators, sorted. */
export function listPage(dir: string): string[] {
  const out: string[] = [];
  const walk = (rel: string) => {
    for (const entry of readdirSync(path.join(dir, rel), { withFileTypes: true })) {
      const name = rel ? `${rel}/${entry.name}` : entry.name;
      if (entry.isDirectory()) walk(name);
      else out.push(name);
    }
  };
  walk("");
  return out.sort();
}

/**
 * What is wrong with a built page, given its file list and its markup; empty when it is
 * exactly the nine files and the markup loads the bundle and the sheet without inline code.
 */
export function checkPage(files: readonly string[], html: string): string[] {
  const problems: string[] = [];
  const expected = new Set<string>(["index.html", ...FONT_FILES.map((f) => f.file)]);
  const scripts = files.filter((f) => SCRIPT.test(f));
  const styles = files.filter((f) => STYLE.test(f));
  for (const f of expected) if (!files.includes(f)) problems.push(`missing ${f}`);
  if (scripts.length !== 1) problems.push(`expected one script bundle, found ${scripts.length}`);
  if (styles.length !== 1) problems.push(`expected one style sheet, found ${styles.length}`);
  for (const f of files) {
    if (!expected.has(f) && !SCRIPT.test(f) && !STYLE.test(f)) problems.push(`unexpected file ${f}`);
  }
  if (files.length !== 9) problems.push(`expected 9 files, found ${files.length}`);

  // The markup: every script element loads a file, no style element, no preload hints.
  for (const m of html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/gi)) {
    const attrs = m[1] ?? "";
    const body = m[2] ?? "";
    if (!/\bsrc=/.test(attrs) || body.trim() !== "") problems.push("inline script in index.html");
  }
  if (/<style\b/i.test(html)) problems.push("style element in index.html");
  if (/modulepreload/i.test(html)) problems.push("module preload in index.html");
  const [script] = scripts;
  const [style] = styles;
  if (script && !new RegExp(`<script type="module" crossorigin src="/${escape(script)}"></script>`).test(html)) {
    problems.push(`index.html does not load /${script} as a module`);
  }
  if (style && !new RegExp(`<link rel="stylesheet" crossorigin href="/${escape(style)}">`).test(html)) {
    problems.push(`index.html does not link /${style}`);
  }
  return problems;
}

/** Fails the build when the written page is not exactly what the shell embeds. */
export function pageFilesCheck(): Plugin {
  let outDir = "";
  return {
    name: "ardel-page-files",
    apply: "build",
    configResolved(config) {
      outDir = path.resolve(config.root, config.build.outDir);
    },
    closeBundle: {
      order: "post",
      handler() {
        const files = listPage(outDir);
        const html = files.includes("index.html") ? readFileSync(path.join(outDir, "index.html"), "utf8") : "";
        const problems = checkPage(files, html);
        if (problems.length > 0) {
          throw new Error(`the built page is not the nine files the shell embeds:\n  ${problems.join("\n  ")}`);
        }
      },
    },
  };
}
