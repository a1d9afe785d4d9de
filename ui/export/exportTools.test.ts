// The exported files as the tools that readers and publishers trust see them: epubcheck on
// the books, xmllint on every part of the Word package, LibreOffice converting it to PDF and
// pdfinfo and pdftotext reading the result, zipinfo on the book's archive. The files are
// built here and written to a temporary folder; the tools are Debian's (./test.sh installs
// them).
import { execFile } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { strFromU8, unzipSync } from "fflate";
import { afterAll, describe, expect, it } from "vitest";
import { buildText } from "../blocks/blocks";
import { buildDocx } from "./docx";
import { buildEpub } from "./epub";
import { textFileBytes } from "./saveExport";
import { SAMPLE_EPUB_FILES, novelManuscript, project, sampleManuscript, treeNode } from "./testing/manuscripts";

const run = promisify(execFile);
const dir = mkdtempSync(path.join(tmpdir(), "ardel-export-"));
afterAll(() => rmSync(dir, { recursive: true, force: true }));

function write(name: string, bytes: Uint8Array): string {
  const file = path.join(dir, name);
  writeFileSync(file, bytes);
  return file;
}

/** epubcheck's report on a book; Debian's wrapper script does not run in containers. */
async function epubcheck(file: string): Promise<string> {
  const { stdout, stderr } = await run("java", ["-jar", "/usr/share/java/epubcheck.jar", file]).catch(
    (err: { stdout: string; stderr: string }) => err,
  );
  return `${stdout}${stderr}`;
}

/** Page sizes in points, one per page, as pdfinfo reads them. */
async function pageSizes(pdf: string): Promise<Array<[number, number]>> {
  const { stdout } = await run("pdfinfo", ["-f", "1", "-l", "1000", pdf]);
  return [...stdout.matchAll(/^Page\s+\d+ size:\s+([\d.]+) x ([\d.]+) pts/gm)].map((m) => [Number(m[1]), Number(m[2])]);
}

const A4_POINTS: [number, number] = [595.28, 841.89];

describe("the EPUB in epubcheck", () => {
  it("passes with no error or warning: the sample, the novel, a form feed in the text, verse, and an empty manuscript", async () => {
    const sample = sampleManuscript();
    const novel = novelManuscript();
    const books = {
      "sample.epub": buildEpub(sample.project, sample.tree),
      "novel.epub": buildEpub(novel.project, novel.tree),
      "form-feed.epub": buildEpub(project("Saut\u000Cde page"), [treeNode("Un\u000C", "<p>page un\u000Cpage deux</p>")]),
      "verse.epub": buildEpub(project("Vers"), [
        treeNode(
          "Chant",
          "<p>Je suis le Ténébreux,<br>le Veuf,<br><strong>l'Inconsolé</strong><br></p>" +
            "<blockquote><p>a<br>b</p></blockquote><h2>un<br>deux</h2>",
        ),
      ]),
      "empty.epub": buildEpub(project("Vide"), []),
    };
    expect(strFromU8(unzipSync(books["verse.epub"])["OEBPS/ch1.xhtml"]!)).toContain("<p>Je suis le Ténébreux,<br />le Veuf,<br />");
    const reports = await Promise.all(Object.entries(books).map(([name, bytes]) => epubcheck(write(name, bytes))));
    for (const report of reports) {
      expect(report).toContain("No errors or warnings detected.");
      expect(report).toContain("Messages: 0 fatals / 0 errors / 0 warnings");
    }
  }, 400_000);

  it("opens on a stored mimetype of 20 bytes at offset 38, then nine deflated files and no folder entry", async () => {
    const { project: p, tree } = sampleManuscript();
    const file = write("zip.epub", buildEpub(p, tree));
    const { stdout: names } = await run("zipinfo", ["-1", file]);
    expect(names.trim().split("\n")).toEqual(SAMPLE_EPUB_FILES);
    const { stdout: short } = await run("zipinfo", ["-s", file]);
    // "-rw----  2.0 fat  20 b- stor 24-Mar-05 07:08 mimetype": the method, then the name.
    const methods = [...short.matchAll(/^[-d]\S*\s.*\s(\w{4})\s+\S+\s+\S+\s+(\S+)$/gm)].map((m) => `${m[1]} ${m[2]}`);
    expect(methods).toEqual(["stor mimetype", ...SAMPLE_EPUB_FILES.slice(1).map((n) => `defN ${n}`)]);
    const { stdout: verbose } = await run("zipinfo", ["-v", file]);
    const first = verbose.slice(verbose.indexOf("Central directory entry #1:"), verbose.indexOf("Central directory entry #2:"));
    expect(first).toMatch(/offset of local header from start of archive:\s+0\n/);
    expect(first).toMatch(/compressed size:\s+20 bytes/);
    expect(first).toMatch(/length of filename:\s+8 characters/);
    expect(first).toMatch(/length of extra field:\s+0 bytes/);
  });
});

describe("the Word manuscript", () => {
  it("is well-formed XML in every part, and LibreOffice lays it and the novel out on A4 with the running header from page 2", async () => {
    const sample = sampleManuscript();
    const novel = novelManuscript();
    const sampleFile = write("sample.docx", await buildDocx(sample.project, sample.tree));
    const novelFile = write("novel.docx", await buildDocx(novel.project, novel.tree));

    const partsDir = path.join(dir, "sample-parts");
    mkdirSync(partsDir);
    const parts = Object.entries(unzipSync(await buildDocx(sample.project, sample.tree))).filter(([n]) => /\.(xml|rels)$/.test(n));
    expect(parts.length).toBeGreaterThan(5);
    const files = parts.map(([name, data], i) => {
      const file = path.join(partsDir, `${i}-${path.basename(name)}`);
      writeFileSync(file, data);
      return file;
    });
    await run("xmllint", ["--noout", ...files]);

    // One conversion for both documents: LibreOffice is slow to start.
    const profile = path.join(dir, "lo-profile");
    await run(
      "soffice",
      [`-env:UserInstallation=file://${profile}`, "--headless", "--convert-to", "pdf", "--outdir", dir, sampleFile, novelFile],
      { timeout: 380_000 },
    );
    for (const name of ["sample.pdf", "novel.pdf"]) {
      const sizes = await pageSizes(path.join(dir, name));
      expect(sizes.length, name).toBeGreaterThan(1);
      for (const [w, h] of sizes) {
        expect(Math.abs(w - A4_POINTS[0]), name).toBeLessThanOrEqual(1);
        expect(Math.abs(h - A4_POINTS[1]), name).toBeLessThanOrEqual(1);
      }
    }
    const pageText = async (page: number) =>
      (await run("pdftotext", ["-f", String(page), "-l", String(page), "-layout", path.join(dir, "sample.pdf"), "-"])).stdout;
    const titlePage = await pageText(1);
    expect(titlePage).toContain("L'Été");
    expect(titlePage).toContain("Jeanne d'Arc");
    expect(titlePage).not.toContain("Première partie");
    expect(titlePage).not.toContain("—");
    const second = await pageText(2);
    expect(second).toContain("Jeanne d'Arc — L'Été — 2");
    expect(second).toContain("Première partie");
  }, 400_000);
  // ^ LibreOffice's first start on a busy machine can take a minute.
});

describe("the plain text", () => {
  it("is UTF-8 without a byte-order mark, with line feeds alone", () => {
    const novel = novelManuscript();
    const bytes = textFileBytes(buildText(novel.project, novel.tree));
    expect([...bytes.subarray(0, 3)]).not.toEqual([0xef, 0xbb, 0xbf]);
    expect(bytes.includes(0x0d)).toBe(false);
    const text = new TextDecoder("utf-8", { fatal: true }).decode(bytes);
    expect(text.startsWith("Deux ans de vacances\n\nPRÉFACE\n\n")).toBe(true);
  });
});
