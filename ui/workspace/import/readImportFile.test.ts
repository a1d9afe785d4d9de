import { readFileSync } from "node:fs";
import path from "node:path";
import { Document, HeadingLevel, ImageRun, Packer, Paragraph, TextRun } from "docx";
import { zipSync } from "fflate";
import { describe, expect, it } from "vitest";
import type { ImportedChapter } from "../../data/stores/manuscriptStore";
import { countHtmlWords } from "../../data/text";
import { DOCX_INFLATED_LIMIT, DOCX_PART_LIMIT } from "./docxArchive";
import { handZip, zeroStream } from "./testing/zipKit";
import { decodeText, IMPORT_FAILED, IMPORT_TEXT_LIMIT, readImportFile } from "./readImportFile";

const NOVEL = path.resolve(__dirname, "../../../tests/fixtures/novel");

function fixture(ext: string): File {
  return new File([readFileSync(path.join(NOVEL, `deux-ans-de-vacances.${ext}`))], `deux-ans-de-vacances.${ext}`);
}

const novelDocx = async (): Promise<Uint8Array<ArrayBuffer>> => new Uint8Array(await fixture("docx").arrayBuffer());

/** Where the stored data of a part begins, read from its local header. */
function localData(zip: Uint8Array, name: string): number {
  const view = new DataView(zip.buffer, zip.byteOffset, zip.byteLength);
  const wanted = new TextEncoder().encode(name);
  for (let at = 0; at + 30 < zip.length; at++) {
    if (view.getUint32(at, true) !== 0x04034b50) continue;
    const nameLength = view.getUint16(at + 26, true);
    const found = zip.subarray(at + 30, at + 30 + nameLength);
    if (found.length === wanted.length && found.every((b, i) => b === wanted[i])) {
      return at + 30 + nameLength + view.getUint16(at + 28, true);
    }
  }
  throw new Error(`${name} absent`);
}

const MIB = 1024 * 1024;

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

  it.each<[string, () => Promise<Uint8Array<ArrayBuffer>>, string | RegExp]>([
    ["a text named .docx", async () => new TextEncoder().encode("pas un document"), `${IMPORT_FAILED}ce fichier n'est pas un document Word (.docx)`],
    ["an empty file", async () => new Uint8Array(0), `${IMPORT_FAILED}le fichier est vide`],
    ["a Word file cut short", async () => (await novelDocx()).subarray(0, 150_000), `${IMPORT_FAILED}document Word endommagé : l'archive est tronquée`],
    [
      "an archive without a Word document in it",
      async () => zipSync({ "notes.txt": new TextEncoder().encode("rien") }),
      /^lecture du fichier impossible : document Word endommagé : Could not find main document part/,
    ],
    [
      "a Word file whose text part is garbled",
      async () => {
        const bytes = (await novelDocx()).slice();
        const at = localData(bytes, "word/document.xml");
        bytes.fill(0xff, at + 100, at + 400);
        return bytes;
      },
      /^lecture du fichier impossible : document Word endommagé : word\/document\.xml : /,
    ],
  ])("refuses %s, saying in French what is wrong, the cause after it", async (_, bytes, message) => {
    const refused = readImportFile(new File([await bytes()], "faux.docx"));
    await expect(refused).rejects.toThrow(message);
  });

  it("rejects a file that cannot be read", async () => {
    const file = new File(["x"], "perdu.txt");
    file.arrayBuffer = () => Promise.reject(new DOMException("The requested file could not be read", "NotReadableError"));
    const refused = readImportFile(file);
    await expect(refused).rejects.toThrow(IMPORT_FAILED);
    await expect(refused).rejects.toThrow("The requested file could not be read");
  });
});

describe("bounds of an import", { timeout: 60_000 }, () => {
  it.each<[string, () => Uint8Array<ArrayBuffer>, RegExp]>([
    [
      "declares more than the bound in all",
      () => handZip([{ name: "word/media/a.bin", data: zeroStream(MIB), deflated: true, claims: 1536 * MIB }]),
      /^lecture du fichier impossible : fichier trop volumineux : le document décompressé ferait 1\u202f536 Mo, au plus 200 Mo$/,
    ],
    [
      "declares a text part past its bound",
      () => handZip([{ name: "word/document.xml", data: zeroStream(MIB), deflated: true, claims: 100 * MIB }]),
      /^lecture du fichier impossible : fichier trop volumineux : le texte du document ferait 100 Mo, au plus 64 Mo$/,
    ],
    [
      "claims little and inflates past the bound in all",
      () => handZip([{ name: "word/media/a.bin", data: zeroStream(DOCX_INFLATED_LIMIT + 8 * MIB), deflated: true, claims: 1000 }]),
      /^lecture du fichier impossible : fichier trop volumineux : le document décompressé dépasse 20\d Mo, au plus 200 Mo$/,
    ],
    [
      "claims little and inflates a text part past its bound",
      () => handZip([{ name: "word/document.xml", data: zeroStream(DOCX_PART_LIMIT + 8 * MIB), deflated: true, claims: 1000 }]),
      /^lecture du fichier impossible : fichier trop volumineux : le texte du document dépasse 6\d Mo, au plus 64 Mo$/,
    ],
    [
      "claims more than it holds",
      () => handZip([{ name: "word/document.xml", data: zeroStream(1000), deflated: true, claims: 5000 }]),
      /^lecture du fichier impossible : document Word endommagé : la partie word\/document\.xml est incomplète$/,
    ],
  ])("a Word file that %s is refused", async (_, zip, message) => {
    await expect(readImportFile(new File([zip()], "bombe.docx"))).rejects.toThrow(message);
  });

  it("a text file past the bound is refused before it is read", async () => {
    const file = new File([new Uint8Array(IMPORT_TEXT_LIMIT + 1).fill(0x61)], "enorme.txt");
    let read = false;
    file.arrayBuffer = () => {
      read = true;
      return Promise.reject(new Error("lu"));
    };
    await expect(readImportFile(file)).rejects.toThrow(
      /^lecture du fichier impossible : fichier trop volumineux : 9 Mo de texte, au plus 8 Mo — découpez-le en plusieurs fichiers$/,
    );
    expect(read).toBe(false);
  });

  it("a Word file whose text is past the bound is refused", async () => {
    const enc = (text: string) => new TextEncoder().encode(text);
    const paragraph = `<w:p><w:r><w:t>${"mot ".repeat(1000)}</w:t></w:r></w:p>`;
    const zip = zipSync({
      "[Content_Types].xml": enc(
        '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>',
      ),
      "_rels/.rels": enc(
        '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>',
      ),
      "word/document.xml": enc(
        `<?xml version="1.0"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>${paragraph.repeat(Math.ceil(IMPORT_TEXT_LIMIT / 4000) + 10)}</w:body></w:document>`,
      ),
    });
    await expect(readImportFile(new File([zip], "long.docx"))).rejects.toThrow(
      /^lecture du fichier impossible : fichier trop volumineux : 9 Mo de texte, au plus 8 Mo — /,
    );
  });
});

describe("text files", () => {
  it.each<[string, number[], string]>([
    ["UTF-8", [0x65, 0x74, 0xc3, 0xa9, 0x20, 0xe2, 0x80, 0x99], "eté ’"],
    ["UTF-8 with a byte-order mark", [0xef, 0xbb, 0xbf, 0xc3, 0xa0], "à"],
    ["the Windows code page", [0x4e, 0x6f, 0xeb, 0x6c, 0x20, 0xe0, 0x20, 0x92, 0x96, 0x80, 0x9c, 0x81], "Noël à ’–€œ\u0081"],
    ["ASCII only", [0x41, 0x42], "AB"],
    ["mostly UTF-8 with one stray byte", [0xc3, 0xa9, 0x74, 0xc3, 0xa9, 0x20, 0xe9], "été \ufffd"],
    ["UTF-8 with a sequence cut short", [0xc3, 0xa0, 0x20, 0xe2, 0x80, 0x20, 0xc3, 0xa9], "à \ufffd é"],
    ["UTF-8 with an overlong form", [0xc3, 0xa9, 0xc3, 0xa8, 0xc0, 0xaf], "éè\ufffd\ufffd"],
    ["the code page with one pair that happens to be UTF-8", [0xc3, 0xa9, 0x20, 0xe9, 0x74, 0xe9, 0x20, 0xe0], "Ã© été à"],
    ["the code page with surrogates' bytes", [0xed, 0xa0, 0x80], "í\u00a0€"],
  ])("%s is decoded as such", (_, bytes, text) => {
    expect(decodeText(Uint8Array.from(bytes))).toBe(text);
  });

  it("a valid French text with one stray byte keeps all its accents", async () => {
    const bytes = new TextEncoder().encode("# Été\nLa fenêtre était ouverte à l'aube.");
    const stray = Uint8Array.from([...bytes, 0x20, 0x92]);
    expect(await readImportFile(new File([stray], "neuf.txt"))).toEqual([
      { title: "Été", html: "<p>La fenêtre était ouverte à l'aube. \ufffd</p>" },
    ]);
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
