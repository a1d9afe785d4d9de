import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { FONT_FILES } from "./fonts.ts";
import { checkPage, listPage } from "./pageFiles.ts";

const JS = "assets/index-Df9tXNRl.js";
const CSS = "assets/index-B7kRJfCH.css";
const NINE = ["index.html", JS, CSS, ...FONT_FILES.map((f) => f.file)];
const HTML = `<!doctype html><html lang="fr"><head><title>ardel</title>
<script type="module" crossorigin src="/${JS}"></script>
<link rel="stylesheet" crossorigin href="/${CSS}">
</head><body><div id="root"></div></body></html>`;

describe("checkPage", () => {
  it("accepts exactly the nine files with markup that loads them", () => {
    expect(checkPage(NINE, HTML)).toEqual([]);
  });

  const cases: Array<[string, string[], string, RegExp]> = [
    ["a split chunk", [...NINE, "assets/vendor-abc123.js"], HTML, /unexpected file assets\/vendor-abc123\.js/],
    ["a second bundle", [...NINE, "assets/index-Zz9.js"], HTML, /one script bundle, found 2/],
    ["a missing font", NINE.filter((f) => f !== "fonts/fraunces-latin.woff2"), HTML, /missing fonts\/fraunces-latin\.woff2/],
    ["a missing licence", NINE.filter((f) => f !== "fonts/inter-OFL.txt"), HTML, /missing fonts\/inter-OFL\.txt/],
    ["no style sheet", NINE.filter((f) => f !== CSS), HTML, /one style sheet, found 0/],
    ["a stray public file", [...NINE, "favicon.ico"], HTML, /unexpected file favicon\.ico/],
    ["an inline script", NINE, HTML.replace("</head>", "<script>window.x=1</script></head>"), /inline script/],
    ["a script element with a body", NINE, HTML.replace("></script>", ">void 0</script>"), /inline script/],
    ["a style element", NINE, HTML.replace("</head>", "<style>h1{}</style></head>"), /style element/],
    ["a preload hint", NINE, HTML.replace("</head>", `<link rel="modulepreload" href="/${JS}"></head>`), /module preload/],
    ["markup naming another bundle", NINE, HTML.replace(JS, "assets/index-other.js"), /does not load \/assets\/index-Df9tXNRl\.js/],
    ["a classic script", NINE, HTML.replace(' type="module"', ""), /does not load/],
  ];
  it.each(cases)("refuses %s", (_name, files, html, problem) => {
    const problems = checkPage(files, html);
    expect(problems.some((p) => problem.test(p)), problems.join("; ")).toBe(true);
  });
});

describe("listPage", () => {
  let dir = "";
  afterEach(() => {
    if (dir) rmSync(dir, { recursive: true, force: true });
    dir = "";
  });

  it("lists nested files with forward slashes, sorted", () => {
    dir = mkdtempSync(path.join(tmpdir(), "ardel-page-"));
    mkdirSync(path.join(dir, "assets"));
    mkdirSync(path.join(dir, "fonts"));
    writeFileSync(path.join(dir, "index.html"), "");
    writeFileSync(path.join(dir, "fonts", "b.txt"), "");
    writeFileSync(path.join(dir, "assets", "a.js"), "");
    expect(listPage(dir)).toEqual(["assets/a.js", "fonts/b.txt", "index.html"]);
  });
});
