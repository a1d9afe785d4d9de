// The manuscript as an EPUB 3 book: a package document, a navigation document, one style
// sheet, a generated cover (an SVG image and its page) and one XHTML document per node of
// the manuscript, parts, chapters and scenes alike, in reading order. Every text is fixed
// here to the byte; the ZIP writer only packs it.

import { strToU8, zipSync, type Zippable } from "fflate";
import { newId, type Project, type TreeNode } from "../data/records";
import { flattenTree, parseBlocks, type Run } from "../blocks/blocks";
import { escapeXml } from "./xmlText";

const XHTML_NS = "http://www.w3.org/1999/xhtml";
const SVG_NS = "http://www.w3.org/2000/svg";
const OPF_NS = "http://www.idpf.org/2007/opf";
const OPS_NS = "http://www.idpf.org/2007/ops";
const DC_NS = "http://purl.org/dc/elements/1.1/";

const MIMETYPE = "application/epub+zip";

/** Characters per line of the cover's title. */
export const COVER_TITLE_WIDTH = 18;

const CONTAINER_XML = `<?xml version="1.0" encoding="utf-8"?>
<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">
  <rootfiles>
    <rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml" />
  </rootfiles>
</container>`;

/** The book's one style sheet (the only file that ends with a line feed). */
export const EPUB_STYLE = `body { margin: 0 5%; line-height: 1.5; }
h1 { font-size: 1.4em; margin: 2em 0 1.5em; text-align: center; font-weight: normal; }
h2 { font-size: 1.15em; margin: 1.6em 0 0.6em; }
h3 { font-size: 1.05em; margin: 1.4em 0 0.5em; }
p { margin: 0 0 0.35em; text-indent: 1.4em; text-align: justify; }
h1 + p, h2 + p, h3 + p, hr + p, blockquote + p { text-indent: 0; }
blockquote { margin: 1em 2em; font-style: italic; }
hr.sep { border: none; border-top: 1px solid currentColor; width: 15%; margin: 2em auto; }
`;

/** The cover's page: the cover image alone. */
export const COVER_XHTML = `<?xml version="1.0" encoding="utf-8"?>
<html xmlns="${XHTML_NS}" xmlns:epub="${OPS_NS}" xml:lang="fr" lang="fr">
  <head><title>Couverture</title>
    <style>html, body { margin: 0; padding: 0; height: 100%; text-align: center; } img { max-width: 100%; max-height: 100%; }</style>
  </head>
  <body epub:type="cover">
    <img src="cover.svg" alt="Couverture" />
  </body>
</html>`;

/** One document of the book, for the package's manifest and spine and for the contents. */
interface ChapterEntry {
  id: string;
  file: string;
  title: string;
  xhtml: string;
}

/** The title cut into lines of at most `width` characters at white space; a longer word keeps a line of its own. */
export function wrapTitle(text: string, width: number): string[] {
  const lines: string[] = [];
  let line = "";
  for (const word of text.split(/\s+/).filter(Boolean)) {
    if (line !== "" && [...line].length + 1 + [...word].length > width) {
      lines.push(line);
      line = word;
    } else {
      line = line === "" ? word : `${line} ${word}`;
    }
  }
  if (line !== "") lines.push(line);
  return lines.length > 0 ? lines : [text];
}

/** The cover image: the title centred on the page around y 1000, the author below when set. */
export function coverSvg(project: Pick<Project, "title" | "author">): string {
  const lines = wrapTitle(project.title, COVER_TITLE_WIDTH);
  const size = lines.length > 3 ? 104 : 128;
  const pitch = size * 1.15;
  const first = 1000 - ((lines.length - 1) * pitch) / 2;
  const titleLines = lines
    .map((line, k) => {
      const y = Math.floor(first + k * pitch + 0.5);
      return `  <text x="800" y="${y}" font-size="${size}" text-anchor="middle">${escapeXml(line)}</text>`;
    })
    .join("\n");
  const authorLine = project.author
    ? `  <text x="800" y="2150" font-size="72" text-anchor="middle" font-style="italic">${escapeXml(project.author)}</text>\n`
    : "";
  return `<?xml version="1.0" encoding="utf-8"?>
<svg xmlns="${SVG_NS}" viewBox="0 0 1600 2560" width="1600" height="2560">
  <rect width="1600" height="2560" fill="#f7f3ea" />
  <rect x="120" y="120" width="1360" height="2320" fill="none" stroke="#23303a" stroke-width="4" />
  <g fill="#23303a" font-family="Georgia, 'Times New Roman', serif">
${titleLines}
${authorLine}  </g>
</svg>`;
}

/**
 * The runs as XHTML: bold and italic give strong outside em; a hard line break (a line feed
 * in the text) stays a line break, which a reader would otherwise show as a space.
 */
export function runsToXhtml(runs: readonly Run[]): string {
  return runs
    .map((run) => {
      let xhtml = run.text.split("\n").map(escapeXml).join("<br />");
      if (/^\n+$/.test(run.text)) return xhtml; // a break alone carries no style
      if (run.italic) xhtml = `<em>${xhtml}</em>`;
      if (run.bold) xhtml = `<strong>${xhtml}</strong>`;
      return xhtml;
    })
    .join("");
}

/** The XHTML of a chapter's blocks, one per line; headings of the text shift one level down. */
function blocksXhtml(html: string): string[] {
  const pieces: string[] = [];
  for (const block of parseBlocks(html)) {
    if (block.kind === "hr") {
      pieces.push(`<hr class="sep" />`);
      continue;
    }
    const inner = runsToXhtml(block.runs);
    // A block that holds nothing but white space and line breaks is dropped.
    if (inner.replaceAll("<br />", "").trim() === "") continue;
    switch (block.kind) {
      case "h1":
        pieces.push(`<h2>${inner}</h2>`);
        break;
      case "h2":
        pieces.push(`<h3>${inner}</h3>`);
        break;
      case "quote":
        pieces.push(`<blockquote><p>${inner}</p></blockquote>`);
        break;
      case "p":
        pieces.push(`<p>${inner}</p>`);
        break;
    }
  }
  return pieces;
}

/** One node's document: its title as the only h1, then its text. */
export function chapterXhtml(title: string, html: string): string {
  const escaped = escapeXml(title);
  return `<?xml version="1.0" encoding="utf-8"?>
<html xmlns="${XHTML_NS}" xml:lang="fr" lang="fr">
  <head>
    <title>${escaped}</title>
    <link rel="stylesheet" type="text/css" href="style.css" />
  </head>
  <body>
    <h1>${escaped}</h1>
    ${blocksXhtml(html).join("\n    ")}
  </body>
</html>`;
}

/** The current UTC time to the second, as the package's modification date wants it. */
function modifiedStamp(now: Date): string {
  return `${now.toISOString().slice(0, 19)}Z`;
}

function packageDocument(project: Pick<Project, "title" | "author">, entries: readonly ChapterEntry[], now: Date): string {
  const creator = project.author ? `    <dc:creator>${escapeXml(project.author)}</dc:creator>\n` : "";
  const items = entries
    .map((e) => `    <item id="${e.id}" href="${e.file}" media-type="application/xhtml+xml" />`)
    .join("\n");
  const itemrefs = entries.map((e) => `    <itemref idref="${e.id}" />`).join("\n");
  return `<?xml version="1.0" encoding="utf-8"?>
<package xmlns="${OPF_NS}" version="3.0" unique-identifier="pub-id">
  <metadata xmlns:dc="${DC_NS}">
    <dc:identifier id="pub-id">urn:uuid:${newId()}</dc:identifier>
    <dc:title>${escapeXml(project.title)}</dc:title>
${creator}    <dc:language>fr</dc:language>
    <meta property="dcterms:modified">${modifiedStamp(now)}</meta>
  </metadata>
  <manifest>
    <item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav" />
    <item id="style" href="style.css" media-type="text/css" />
    <item id="cover-image" href="cover.svg" media-type="image/svg+xml" properties="cover-image" />
    <item id="cover" href="cover.xhtml" media-type="application/xhtml+xml" />
${items}
  </manifest>
  <spine>
    <itemref idref="cover" />
${itemrefs}
  </spine>
</package>`;
}

function navigationDocument(entries: readonly ChapterEntry[]): string {
  // A contents list may not be empty: a book without chapters lists its cover.
  const links = entries.length > 0 ? entries.map((e) => ({ file: e.file, title: e.title })) : [{ file: "cover.xhtml", title: "Couverture" }];
  const items = links.map((l) => `        <li><a href="${l.file}">${escapeXml(l.title)}</a></li>`).join("\n");
  return `<?xml version="1.0" encoding="utf-8"?>
<html xmlns="${XHTML_NS}" xmlns:epub="${OPS_NS}" xml:lang="fr" lang="fr">
  <head><title>Sommaire</title></head>
  <body>
    <nav epub:type="toc" id="toc">
      <h1>Sommaire</h1>
      <ol>
${items}
      </ol>
    </nav>
  </body>
</html>`;
}

/** The book's archive: the mimetype first and stored, every other file deflated, no folder entries. */
export function buildEpub(project: Pick<Project, "title" | "author">, tree: readonly TreeNode[], now = new Date()): Uint8Array {
  const entries: ChapterEntry[] = flattenTree(tree).map(({ node }, i) => ({
    id: `ch${i + 1}`,
    file: `ch${i + 1}.xhtml`,
    title: node.title,
    xhtml: chapterXhtml(node.title, node.content),
  }));
  const files: Zippable = {
    mimetype: [strToU8(MIMETYPE), { level: 0 }],
    "META-INF/container.xml": strToU8(CONTAINER_XML),
    "OEBPS/content.opf": strToU8(packageDocument(project, entries, now)),
    "OEBPS/nav.xhtml": strToU8(navigationDocument(entries)),
    "OEBPS/style.css": strToU8(EPUB_STYLE),
    "OEBPS/cover.svg": strToU8(coverSvg(project)),
    "OEBPS/cover.xhtml": strToU8(COVER_XHTML),
  };
  for (const entry of entries) files[`OEBPS/${entry.file}`] = strToU8(entry.xhtml);
  return zipSync(files, { level: 6, mtime: now });
}
