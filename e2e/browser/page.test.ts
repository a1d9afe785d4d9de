// The built page on its own, in an ordinary browser: it is exactly the files the shell
// embeds, it starts in browser mode under the production policy, and it draws its text with
// the embedded fonts rather than whatever the system has.
import { readFileSync } from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { checkPage, listPage } from "../../pagebuild/pageFiles.ts";
import { DIST } from "../paths.ts";
import { renderedFonts, useBrowser } from "./harness.ts";
import { resolvePagePath } from "./pageServer.ts";

describe("the built page", () => {
  it("is exactly the nine embedded files", () => {
    const files = listPage(DIST);
    expect(checkPage(files, readFileSync(path.join(DIST, "index.html"), "utf8"))).toEqual([]);
    expect(files.filter((f) => f.startsWith("fonts/"))).toEqual([
      "fonts/fraunces-OFL.txt",
      "fonts/fraunces-latin-ext.woff2",
      "fonts/fraunces-latin.woff2",
      "fonts/inter-OFL.txt",
      "fonts/inter-latin-ext.woff2",
      "fonts/inter-latin.woff2",
    ]);
    for (const licence of ["fonts/inter-OFL.txt", "fonts/fraunces-OFL.txt"]) {
      expect(readFileSync(path.join(DIST, licence), "utf8")).toContain("SIL OPEN FONT LICENSE Version 1.1");
    }
  });
});

describe("paths as the shell answers them", () => {
  const files = new Set(["/index.html", "/assets/index-a.js", "/guide.html", "/notes/index.html"]);
  it.each([
    ["/", "/index.html"],
    ["/index.html", "/index.html"],
    ["/assets/index-a.js", "/assets/index-a.js"],
    ["/assets/index-a.js/", "/assets/index-a.js"],
    ["/guide", "/guide.html"],
    ["/notes", "/notes/index.html"],
    ["/notes/", "/notes/index.html"],
    ["/chapitre/12?x=1", "/index.html"],
    ["/fonts/absente.woff2", "/index.html"],
  ])("%s is answered by %s", (requested, file) => {
    expect(resolvePagePath(files, requested)).toBe(file);
  });
});

describe("in a browser", () => {
  const b = useBrowser();

  it("shows the wordmark in browser mode, with no error under the policy", async () => {
    const { page, problems } = await b.open("/");
    await page.locator(".wordmark").first().waitFor();
    expect(await page.title()).toBe("ardel");
    expect(await page.locator(".wordmark").first().textContent()).toBe("ardel");
    expect(await page.evaluate(() => "__ardel" in window)).toBe(false);
    expect(problems).toEqual([]);
  });

  it("draws the wordmark in Fraunces, from the embedded file", async () => {
    const { page, problems } = await b.open("/");
    await page.locator(".wordmark").first().waitFor();
    await page.evaluate(() => document.fonts.ready);
    expect(await renderedFonts(page, ".wordmark")).toEqual([
      expect.objectContaining({ familyName: "Fraunces", isCustomFont: true }),
    ]);
    expect(problems).toEqual([]);
    await b.screenshot(page, "wordmark");
  });

  it("draws French and Latin Extended text in both families from the embedded files", async () => {
    const { page, problems } = await b.open("/");
    await page.locator(".wordmark").first().waitFor();
    // French text, and a line that needs the Latin Extended subsets.
    await page.evaluate(() => {
      for (const [id, family, text] of [
        ["probe-inter", "Inter", "Écrire à l'œil nu : « déjà »"],
        ["probe-fraunces", "Fraunces", "Écrire à l'œil nu : « déjà »"],
        ["probe-inter-ext", "Inter", "Łódź Ősz Ţara"],
        ["probe-fraunces-ext", "Fraunces", "Łódź Ősz Ţara"],
      ]) {
        const p = document.createElement("p");
        p.id = id!;
        p.style.fontFamily = `${family}, monospace`;
        p.textContent = text!;
        document.body.append(p);
      }
    });
    await page.evaluate(() => document.fonts.ready);
    await page.waitForFunction(() => [...document.fonts].every((f) => f.status !== "loading"));

    const faces = await page.evaluate(() =>
      [...document.fonts].map((f) => ({ family: f.family.replace(/"/g, ""), range: f.unicodeRange, status: f.status })),
    );
    expect(faces.filter((f) => f.status === "loaded").map((f) => f.family).sort()).toEqual([
      "Fraunces",
      "Fraunces",
      "Inter",
      "Inter",
    ]);

    for (const [selector, family] of [
      ["#probe-inter", "Inter"],
      ["#probe-fraunces", "Fraunces"],
      ["#probe-inter-ext", "Inter"],
      ["#probe-fraunces-ext", "Fraunces"],
    ] as const) {
      const fonts = await renderedFonts(page, selector);
      expect(fonts.map((f) => f.familyName), selector).toEqual([family]);
      expect(fonts[0]!.isCustomFont).toBe(true);
    }

    const fetched = b.server.requests.map((r) => r.file).filter((f) => f.startsWith("/fonts/"));
    expect(new Set(fetched)).toEqual(
      new Set([
        "/fonts/inter-latin.woff2",
        "/fonts/inter-latin-ext.woff2",
        "/fonts/fraunces-latin.woff2",
        "/fonts/fraunces-latin-ext.woff2",
      ]),
    );
    expect(problems).toEqual([]);
    await b.screenshot(page, "font-probes");
  });
});
