import { readFileSync } from "node:fs";
import path from "node:path";
import { Document, HeadingLevel, ImageRun, Packer, Paragraph, TextRun } from "docx";
import { describe, expect, it } from "vitest";
import type { ImportedChapter } from "../../data/stores/manuscriptStore";
import { countHtmlWords } from "../../data/text";
import { decodeText, IMPORT_FAILED, readImportFile } from "./readImportFile";

const NOVEL = path.resolve(__dirname, "../../../tests/fixtures/novel");

function fixture(ext: string): File {
  return new File([readFileSync(path.join(NOVEL, `deux-ans-de-vacances.${ext}`))], `deux-ans-de-vacances.${ext}`);
}

const words = (chapters: readonly ImportedChapter[]) => chapters.reduce((n, c) => n + countHtmlWords(c.html), 0);

/** The novel's 30 chapter titles, "Chapitre I – La tempête" to "Chapitre XXX – Entre les canaux". */
const novelChapters = () =>
  readFileSync(path.join(NOVEL, "deux-ans-de-vacances.md"), "utf8")
    .split("\n")
    .filter((line) => line.startsWith("# Chapitre"))
    .map((line) => line.slice(2));

// The whole novel through the converter and the DOM of the test environment: slow on a busy machine.
describe("readImportFile on the fixture novel", { timeout: 60_000 }, () => {
  it("reads the Markdown form: the preface and 30 chapters", async () => {
    const chapters = await readImportFile(fixture("md"));
    expect(chapters.map((c) => c.title)).toEqual(["Préface", ...novelChapters()]);
    expect(chapters.at(-1)!.title).toBe("Chapitre XXX – Entre les canaux");
    expect(words(chapters)).toBe(119_654);
    expect(chapters[0]!.html.startsWith("<p>Bien des Robinsons ont déjà tenu en éveil")).toBe(true);
    expect(chapters[0]!.html.endsWith("<p>Jules Verne</p>")).toBe(true);
  });

  it("reads the text form: the preface's heading line is text of a chapter named after the file", async () => {
    const chapters = await readImportFile(fixture("txt"));
    expect(chapters.map((c) => c.title)).toEqual(["deux-ans-de-vacances", ...novelChapters()]);
    expect(chapters[0]!.html.startsWith("<p>Préface</p><p>Bien des Robinsons")).toBe(true);
    expect(words(chapters)).toBe(119_655);
  });

  it("reads the Word form: title and author first, then one chapter per heading", async () => {
    const chapters = await readImportFile(fixture("docx"));
    expect(chapters.map((c) => c.title)).toEqual(["deux-ans-de-vacances", "Préface", ...novelChapters()]);
    expect(chapters[0]!.html).toBe("<p>Deux ans de vacances</p><p>Verne, Jules</p>");
    expect(words(chapters)).toBe(119_660);
    // The same paragraphs as the Markdown form.
    const md = await readImportFile(fixture("md"));
    expect(chapters.slice(1).map((c) => c.html)).toEqual(md.map((c) => c.html));
  });
});

describe("readImportFile on Word documents", () => {
  const png = Uint8Array.from(
    atob("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg=="),
    (c) => c.charCodeAt(0),
  );

  async function docxFile(name: string, children: Paragraph[]): Promise<File> {
    const bytes = await Packer.toBuffer(new Document({ sections: [{ children }] }));
    return new File([new Uint8Array(bytes)], name);
  }

  it("keeps headings, styles and paragraphs, drops pictures and empty paragraphs", async () => {
    const file = await docxFile("mon-roman.v2.DOCX", [
      new Paragraph({ text: "Prologue", heading: HeadingLevel.HEADING_1 }),
      new Paragraph({ children: [new ImageRun({ type: "png", data: png, transformation: { width: 10, height: 10 } })] }),
      new Paragraph("Il pleuvait."),
      new Paragraph("Chapitre premier"),
      new Paragraph({ children: [new TextRun("Elle "), new TextRun({ text: "courait", bold: true }), new TextRun(".")] }),
      new Paragraph({
        children: [new TextRun("vers un"), new TextRun({ text: "vers deux", break: 1 }), new ImageRun({ type: "png", data: png, transformation: { width: 10, height: 10 } })],
      }),
      new Paragraph("Chapitre douze : la fuite"),
      new Paragraph({ text: "Note", heading: HeadingLevel.HEADING_4 }),
      new Paragraph(""),
      new Paragraph("Chapitre 3"),
      new Paragraph("Fin."),
    ]);
    const chapters = await readImportFile(file);
    expect(chapters).toEqual([
      { title: "Prologue", html: "<p>Il pleuvait.</p>" },
      {
        title: "Chapitre premier",
        html: "<p>Elle <strong>courait</strong>.</p><p>vers un\nvers deux</p><p>Chapitre douze : la fuite</p><p>Note</p>",
      },
      { title: "Chapitre 3", html: "<p>Fin.</p>" },
    ]);
  });

  it("names the chapter of a document without headings after the file, or « Texte importé »", async () => {
    const chapters = await readImportFile(await docxFile(".docx", [new Paragraph("Seul.")]));
    expect(chapters).toEqual([{ title: "Texte importé", html: "<p>Seul.</p>" }]);
  });

  it("rejects a file that is not a Word document, saying so in French", async () => {
    const refused = readImportFile(new File(["pas un document"], "faux.docx"));
    await expect(refused).rejects.toThrow(IMPORT_FAILED);
    await expect(refused).rejects.toThrow(/zip/);
  });

  it("rejects a file that cannot be read", async () => {
    const file = new File(["x"], "perdu.txt");
    file.arrayBuffer = () => Promise.reject(new DOMException("The requested file could not be read", "NotReadableError"));
    const refused = readImportFile(file);
    await expect(refused).rejects.toThrow(IMPORT_FAILED);
    await expect(refused).rejects.toThrow("The requested file could not be read");
  });
});

describe("text files", () => {
  it.each<[string, number[], string]>([
    ["UTF-8", [0x65, 0x74, 0xc3, 0xa9, 0x20, 0xe2, 0x80, 0x99], "eté ’"],
    ["UTF-8 with a byte-order mark", [0xef, 0xbb, 0xbf, 0xc3, 0xa0], "à"],
    ["the Windows code page", [0x4e, 0x6f, 0xeb, 0x6c, 0x20, 0xe0, 0x20, 0x92, 0x96, 0x80, 0x9c, 0x81], "Noël à ’–€œ\u0081"],
    ["mostly UTF-8 with one stray byte", [0xc3, 0xa9, 0xe9], "Ã©é"],
  ])("%s decodes without replacement characters", (_, bytes, text) => {
    expect(decodeText(Uint8Array.from(bytes))).toBe(text);
  });

  it("a French text saved in the Windows code page keeps its accents", async () => {
    const latin = Uint8Array.from([...'# Été\nLa fenêtre était "ouverte".'].map((c) => ({ É: 0xc9, ê: 0xea, é: 0xe9 })[c] ?? c.charCodeAt(0)));
    expect(await readImportFile(new File([latin], "vieux.txt"))).toEqual([
      { title: "Été", html: '<p>La fenêtre était "ouverte".</p>' },
    ]);
  });

  it("any other extension is read as text", async () => {
    expect(await readImportFile(new File(["Chapitre 1\nUn."], "notes.rtf"))).toEqual([{ title: "Chapitre 1", html: "<p>Un.</p>" }]);
  });
});
