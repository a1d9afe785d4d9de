import { strFromU8, unzipSync } from "fflate";
import { describe, expect, it } from "vitest";
import { buildEpub, chapterXhtml, coverSvg, runsToXhtml, wrapTitle } from "./epub";
import { SAMPLE_EPUB_FILES, project, sampleManuscript, treeNode } from "./testing/manuscripts";
import { escapeXml } from "./xmlText";

/** The archive's files as text, in archive order. */
function files(bytes: Uint8Array): Array<[string, string]> {
  return Object.entries(unzipSync(bytes)).map(([name, data]) => [name, strFromU8(data)]);
}
const file = (bytes: Uint8Array, name: string) => files(bytes).find(([n]) => n === name)![1];

/** The cover's title lines: [y, size, text]. */
function coverLines(svg: string): Array<[number, number, string]> {
  return [...svg.matchAll(/<text x="800" y="(\d+)" font-size="(\d+)" text-anchor="middle">(.*)<\/text>/g)].map((m) => [
    Number(m[1]),
    Number(m[2]),
    m[3]!,
  ]);
}

describe("wrapTitle", () => {
  it.each<[string, string, string[]]>([
    ["short title", "Le Rouge et le Noir", ["Le Rouge et le", "Noir"]],
    ["exactly the width", "Dix-huit lettres !", ["Dix-huit lettres !"]],
    ["a word longer than the width keeps its own line", "Anticonstitutionnellement long", ["Anticonstitutionnellement", "long"]],
    ["runs of white space", "  Un \n\t deux  ", ["Un deux"]],
    ["empty title", "", [""]],
    ["blank title", "   ", ["   "]],
  ])("%s", (_, text, lines) => {
    expect(wrapTitle(text, 18)).toEqual(lines);
  });
});

describe("coverSvg", () => {
  it.each<[string, Array<[number, number, string]>]>([
    ["L'Été", [[1000, 128, "L&apos;Été"]]],
    ["", [[1000, 128, ""]]],
    ["Le Rouge et le Noir", [[926, 128, "Le Rouge et le"], [1074, 128, "Noir"]]],
    [
      "Les jardins suspendus de la mémoire",
      [[853, 128, "Les jardins"], [1000, 128, "suspendus de la"], [1147, 128, "mémoire"]],
    ],
    [
      "Une longue histoire de famille au bord du fleuve gelé",
      [[821, 104, "Une longue"], [940, 104, "histoire de"], [1060, 104, "famille au bord du"], [1179, 104, "fleuve gelé"]],
    ],
    ["Anticonstitutionnellement", [[1000, 128, "Anticonstitutionnellement"]]],
  ])("centres %j on y 1000", (title, lines) => {
    expect(coverLines(coverSvg(project(title)))).toEqual(lines);
  });

  it("adds the author's line only when an author is set", () => {
    const withAuthor = coverSvg(project("Les jardins suspendus de la mémoire", "Jeanne d'Arc"));
    expect(withAuthor).toContain(
      `  <text x="800" y="1147" font-size="128" text-anchor="middle">mémoire</text>\n` +
        `  <text x="800" y="2150" font-size="72" text-anchor="middle" font-style="italic">Jeanne d&apos;Arc</text>\n  </g>\n</svg>`,
    );
    expect(coverSvg(project("Les jardins suspendus de la mémoire"))).toBe(`<?xml version="1.0" encoding="utf-8"?>
<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1600 2560" width="1600" height="2560">
  <rect width="1600" height="2560" fill="#f7f3ea" />
  <rect x="120" y="120" width="1360" height="2320" fill="none" stroke="#23303a" stroke-width="4" />
  <g fill="#23303a" font-family="Georgia, 'Times New Roman', serif">
  <text x="800" y="853" font-size="128" text-anchor="middle">Les jardins</text>
  <text x="800" y="1000" font-size="128" text-anchor="middle">suspendus de la</text>
  <text x="800" y="1147" font-size="128" text-anchor="middle">mémoire</text>
  </g>
</svg>`);
  });
});

describe("chapter documents", () => {
  it("writes each kept block on its own line, headings one level down, strong outside em", () => {
    const { tree } = sampleManuscript();
    expect(chapterXhtml("Un", tree[0]!.children[0]!.content)).toBe(`<?xml version="1.0" encoding="utf-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" xml:lang="fr" lang="fr">
  <head>
    <title>Un</title>
    <link rel="stylesheet" type="text/css" href="style.css" />
  </head>
  <body>
    <h1>Un</h1>
    <p>Il <strong>dit</strong> <em>non</em>.</p>
    <hr class="sep" />
    <blockquote><p>Citation</p></blockquote>
    <blockquote><p>Deux</p></blockquote>
    <h2>Sous-titre</h2>
    <h3>Petit</h3>
    <p><strong><em>fort</em></strong></p>
  </body>
</html>`);
  });

  it("drops blocks whose text is blank, of any kind, and keeps scene breaks", () => {
    const doc = chapterXhtml("T", "<h1> </h1><p>\u00a0</p><hr><blockquote><p> </p></blockquote><h2></h2><p>a</p><hr>");
    expect(doc).toContain(`    <h1>T</h1>\n    <hr class="sep" />\n    <p>a</p>\n    <hr class="sep" />\n  </body>`);
  });

  it("leaves the blocks' line with its four spaces for a node without text", () => {
    expect(chapterXhtml("Vide", "")).toContain("    <h1>Vide</h1>\n    \n  </body>");
  });

  it("escapes the title twice and the text, apostrophe included", () => {
    const doc = chapterXhtml(`l'« été » & <co>`, `<p>"a" &amp; l'b</p>`);
    expect(doc).toContain("<title>l&apos;« été » &amp; &lt;co&gt;</title>");
    expect(doc).toContain("<h1>l&apos;« été » &amp; &lt;co&gt;</h1>");
    expect(doc).toContain("<p>&quot;a&quot; &amp; l&apos;b</p>");
  });

  it("keeps a hard line break as a line break, in paragraphs, quotes and headings, whatever the style", () => {
    const doc = chapterXhtml(
      "El Desdichado",
      "<p>Je suis le Ténébreux,<br>le Veuf,<br>l'Inconsolé</p><p><br></p><blockquote><p>a<br>b</p></blockquote>" +
        "<h2>un<br>deux</h2><p><strong><em>fort<br>et</em></strong><br>fin</p>",
    );
    expect(doc).toContain(
      [
        "    <h1>El Desdichado</h1>",
        "    <p>Je suis le Ténébreux,<br />le Veuf,<br />l&apos;Inconsolé</p>",
        "    <blockquote><p>a<br />b</p></blockquote>",
        "    <h3>un<br />deux</h3>",
        "    <p><strong><em>fort</em></strong><br /><strong><em>et</em></strong><br />fin</p>",
        "  </body>",
      ].join("\n"),
    );
  });

  it("runsToXhtml writes every line feed of a run's text as a line break, inside the run's style", () => {
    expect(runsToXhtml([{ text: "a & b\nc\n\nd", bold: true, italic: false }])).toBe("<strong>a &amp; b<br />c<br /><br />d</strong>");
  });

  it("runsToXhtml nests em inside strong", () => {
    expect(runsToXhtml([{ text: "x", bold: true, italic: true }, { text: " y", bold: false, italic: true }])).toBe(
      "<strong><em>x</em></strong><em> y</em>",
    );
  });
});

describe("escapeXml", () => {
  it("drops what XML forbids: C0 controls but tab, line feed and carriage return, U+FFFE, U+FFFF, lone surrogates", () => {
    const forbidden = "\u0000\u0001\u0008\u000B\u000C\u000E\u001F\uFFFE\uFFFF\uDFFF\uD800";
    expect(escapeXml(`a${forbidden}b\t\n\rc 😀 é`)).toBe("ab\t\n\rc 😀 é");
  });
});

describe("buildEpub", () => {
  it("packs the files in order: the mimetype first, stored, 20 bytes at offset 38, then the others deflated", () => {
    const { project: p, tree } = sampleManuscript();
    const bytes = buildEpub(p, tree);
    expect(files(bytes).map(([n]) => n)).toEqual(SAMPLE_EPUB_FILES);
    const view = new DataView(bytes.buffer, bytes.byteOffset);
    expect(view.getUint32(0, true)).toBe(0x04034b50); // a local file header
    expect(view.getUint16(8, true)).toBe(0); // stored
    expect(view.getUint16(26, true)).toBe(8); // the name's length
    expect(view.getUint16(28, true)).toBe(0); // no extra field
    expect(strFromU8(bytes.subarray(30, 38))).toBe("mimetype");
    expect(strFromU8(bytes.subarray(38, 58))).toBe("application/epub+zip");
  });

  it("describes the book in its package: escaped title, creator, a fresh identifier, the modification second, cover then chapters", () => {
    const { project: p, tree } = sampleManuscript();
    const now = new Date("2024-03-05T07:08:09.876Z");
    const first = file(buildEpub(p, tree, now), "OEBPS/content.opf");
    const second = file(buildEpub(p, tree, now), "OEBPS/content.opf");
    const id = (opf: string) => opf.match(/<dc:identifier id="pub-id">urn:uuid:([0-9a-f-]+)<\/dc:identifier>/)![1];
    expect(id(first)).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(id(first)).not.toBe(id(second));
    expect(first.replace(id(first)!, "ID")).toBe(`<?xml version="1.0" encoding="utf-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="pub-id">
  <metadata xmlns:dc="http://purl.org/dc/elements/1.1/">
    <dc:identifier id="pub-id">urn:uuid:ID</dc:identifier>
    <dc:title>L&apos;Été</dc:title>
    <dc:creator>Jeanne d&apos;Arc</dc:creator>
    <dc:language>fr</dc:language>
    <meta property="dcterms:modified">2024-03-05T07:08:09Z</meta>
  </metadata>
  <manifest>
    <item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav" />
    <item id="style" href="style.css" media-type="text/css" />
    <item id="cover-image" href="cover.svg" media-type="image/svg+xml" properties="cover-image" />
    <item id="cover" href="cover.xhtml" media-type="application/xhtml+xml" />
    <item id="ch1" href="ch1.xhtml" media-type="application/xhtml+xml" />
    <item id="ch2" href="ch2.xhtml" media-type="application/xhtml+xml" />
    <item id="ch3" href="ch3.xhtml" media-type="application/xhtml+xml" />
  </manifest>
  <spine>
    <itemref idref="cover" />
    <itemref idref="ch1" />
    <itemref idref="ch2" />
    <itemref idref="ch3" />
  </spine>
</package>`);
  });

  it("lists every node flat in the contents, parts, chapters and scenes alike", () => {
    const { project: p, tree } = sampleManuscript();
    expect(file(buildEpub(p, tree), "OEBPS/nav.xhtml")).toBe(`<?xml version="1.0" encoding="utf-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops" xml:lang="fr" lang="fr">
  <head><title>Sommaire</title></head>
  <body>
    <nav epub:type="toc" id="toc">
      <h1>Sommaire</h1>
      <ol>
        <li><a href="ch1.xhtml">Première partie</a></li>
        <li><a href="ch2.xhtml">Un</a></li>
        <li><a href="ch3.xhtml">Deux</a></li>
      </ol>
    </nav>
  </body>
</html>`);
  });

  it("gives a book without chapters a contents list that names its cover, and no creator without an author", () => {
    const bytes = buildEpub(project("Vide"), []);
    expect(files(bytes)).toHaveLength(7);
    expect(file(bytes, "OEBPS/nav.xhtml")).toContain(`      <ol>\n        <li><a href="cover.xhtml">Couverture</a></li>\n      </ol>`);
    const opf = file(bytes, "OEBPS/content.opf");
    expect(opf).toContain("<dc:title>Vide</dc:title>\n    <dc:language>fr</dc:language>");
    expect(opf).not.toContain("creator");
    expect(opf).toContain(`media-type="application/xhtml+xml" />\n\n  </manifest>`);
    expect(opf).toContain(`<itemref idref="cover" />\n\n  </spine>`);
  });

  it("writes UTF-8 without byte-order marks; only the style sheet ends with a line feed", () => {
    const { project: p, tree } = sampleManuscript();
    for (const [name, data] of Object.entries(unzipSync(buildEpub(p, tree)))) {
      expect([...data.subarray(0, 3)], name).not.toEqual([0xef, 0xbb, 0xbf]);
      expect(data.at(-1) === 0x0a, name).toBe(name === "OEBPS/style.css");
    }
  });

  it("drops the characters XML forbids from titles, author and text", () => {
    const p = project("Le\u000C titre\uFFFF", "Jeanne\u0007");
    const bytes = buildEpub(p, [treeNode("Chapitre\u0001", "<p>page\u000Cnouvelle \uD800</p>")]);
    for (const [name, text] of files(bytes)) {
      expect(text, name).not.toMatch(/[\u0000-\u0008\u000B\u000C\u000E-\u001F\uFFFE\uFFFF]|\p{Cs}/u);
      if (name.endsWith(".xhtml") || name.endsWith(".opf") || name.endsWith(".svg")) {
        const parsed = new DOMParser().parseFromString(text, "application/xml");
        expect(parsed.getElementsByTagName("parsererror"), name).toHaveLength(0);
      }
    }
    expect(file(bytes, "OEBPS/ch1.xhtml")).toContain("<p>pagenouvelle </p>");
    expect(file(bytes, "OEBPS/content.opf")).toContain("<dc:title>Le titre</dc:title>\n    <dc:creator>Jeanne</dc:creator>");
  });
});
