import path from "node:path";
import { fileURLToPath } from "node:url";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { defineConfig } from "vitest/config";
import { FONT_URL, pageFonts } from "./pagebuild/fonts.ts";
import { pageFilesCheck } from "./pagebuild/pageFiles.ts";
import { noTestCode } from "./pagebuild/testCode.ts";

const here = path.dirname(fileURLToPath(import.meta.url));

// The page is embedded in the executable and served under a policy without inline script:
// one script bundle, one style sheet, the fonts and their licences under fixed paths, no
// code splitting, no preload helper, nothing inlined and nothing copied from a public folder.
// `pageFilesCheck` fails the build when the output is anything else; `noTestCode` when a
// test kit or a test is part of it.
export default defineConfig({
  root: "ui",
  base: "/",
  publicDir: false,
  plugins: [react(), tailwindcss(), pageFonts(path.join(here, "node_modules")), noTestCode(), pageFilesCheck()],
  build: {
    outDir: "../dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    // One bundle by design (the shell embeds it, compressed): its size is not a warning sign.
    chunkSizeWarningLimit: 4096,
    rolldownOptions: {
      // The style sheet names the fonts by their fixed paths; they are not modules.
      external: [FONT_URL],
      output: {
        codeSplitting: false,
        // Start-up: the web view compiles a script's top-level code in full before its first
        // statement runs, and only checks the syntax of function bodies. Each module's body is
        // therefore kept in a function run when it is first needed, in the modules' own order,
        // so that the first statement (the opening read) waits for little more than a syntax
        // check of the rest.
        strictExecutionOrder: true,
        // Pure ASCII (other characters as escapes): the web view can then hold the script's
        // text at one byte per character instead of two.
        charset: "ascii",
        entryFileNames: "assets/index-[hash].js",
        assetFileNames: "assets/index-[hash][extname]",
      },
    },
  },
  server: { port: 1420, strictPort: true },
  test: {
    root: ".",
    include: ["ui/**/*.test.ts", "ui/**/*.test.tsx", "pagebuild/**/*.test.ts"],
    environment: "jsdom",
  },
});
