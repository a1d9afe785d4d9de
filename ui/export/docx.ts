// The manuscript as a Word document laid out for a publisher: A4, Times New Roman 12 pt,
// double-spaced text with indented first lines, a title page, each top-level part or
// chapter on a new page, and from the second page on a running header with the author,
// the title and the page number.

import {
  AlignmentType,
  Document,
  Header,
  Packer,
  PageNumber,
  PageOrientation,
  Paragraph,
  TextRun,
  type IParagraphOptions,
} from "docx";
import type { Project, TreeNode } from "../data/records";
import { flattenTree, parseBlocks, type Run } from "../blocks/blocks";
import { xmlChars } from "./xmlText";

/** Twentieths of a point in a centimetre. */
export const TWIPS_PER_CM = 567;

/** A length in centimetres as whole twips, halves rounded up. */
export const cm = (value: number) => Math.floor(value * TWIPS_PER_CM + 0.5);

const FONT = "Times New Roman";
const A4_WIDTH = 11906;
const A4_HEIGHT = 16838;
const PAGE_MARGIN = cm(2.5);
const HEADER_DISTANCE = 708;
/** Line spacing in 240ths of a line. */
const SINGLE = 240;
const DOUBLE = 480;
const INDENT = cm(1.25);

/** A heading style of the manuscript: Times New Roman, bold, black, single-spaced; size in half-points. */
function headingStyle(size: number) {
  return { run: { font: FONT, bold: true, color: "000000", size }, paragraph: { spacing: { line: SINGLE } } };
}

/** The runs of a block; a line break inside the text stays a line break. */
function textRuns(runs: readonly Run[]): TextRun[] {
  const out: TextRun[] = [];
  for (const run of runs) {
    const style = { bold: run.bold || undefined, italics: run.italic || undefined };
    xmlChars(run.text)
      .split("\n")
      .forEach((line, i) => {
        if (i > 0) out.push(new TextRun({ ...style, break: 1 }));
        if (line !== "") out.push(new TextRun({ ...style, text: line }));
      });
  }
  return out;
}

function nodeParagraphs(node: TreeNode, depth: number): Paragraph[] {
  const top = depth === 0;
  const out = [
    new Paragraph({
      children: [new TextRun(xmlChars(node.title))],
      style: top ? "Heading1" : "Heading2",
      pageBreakBefore: top,
      spacing: { before: top ? cm(2) : DOUBLE, after: DOUBLE },
    }),
  ];
  for (const block of parseBlocks(node.content)) {
    if (block.kind === "hr") {
      out.push(new Paragraph({ children: [new TextRun("*")], alignment: AlignmentType.CENTER, spacing: { before: SINGLE, after: SINGLE } }));
      continue;
    }
    if (block.runs.length === 0) continue;
    const options: IParagraphOptions = {
      children: textRuns(block.runs),
      spacing: { line: DOUBLE },
      indent: block.kind === "p" ? { firstLine: INDENT } : { left: INDENT },
    };
    if (block.kind === "h1") out.push(new Paragraph({ ...options, style: "Heading2" }));
    else if (block.kind === "h2") out.push(new Paragraph({ ...options, style: "Heading3" }));
    else out.push(new Paragraph(options));
  }
  return out;
}

/** The Word package of the manuscript, as bytes. */
export async function buildDocx(project: Pick<Project, "title" | "author">, tree: readonly TreeNode[]): Promise<Uint8Array> {
  const title = xmlChars(project.title);
  const author = project.author === null ? null : xmlChars(project.author);
  const creator = author ?? "ardel";
  const body: Paragraph[] = [
    new Paragraph({
      children: [new TextRun(title)],
      style: "Title",
      alignment: AlignmentType.CENTER,
      spacing: { before: cm(6), after: DOUBLE },
    }),
  ];
  if (author !== null) {
    body.push(new Paragraph({ children: [new TextRun(author)], alignment: AlignmentType.CENTER, spacing: { after: DOUBLE } }));
  }
  for (const { node, depth } of flattenTree(tree)) body.push(...nodeParagraphs(node, depth));

  const running = `${author !== null ? `${author} — ` : ""}${title} — `;
  const doc = new Document({
    title,
    creator,
    lastModifiedBy: creator,
    styles: {
      default: {
        document: { run: { font: FONT, size: 24, language: { value: "fr-FR" } } },
        title: headingStyle(40),
        heading1: headingStyle(32),
        heading2: headingStyle(28),
        heading3: headingStyle(24),
      },
    },
    sections: [
      {
        properties: {
          titlePage: true,
          page: {
            size: { width: A4_WIDTH, height: A4_HEIGHT, orientation: PageOrientation.PORTRAIT },
            margin: {
              top: PAGE_MARGIN,
              right: PAGE_MARGIN,
              bottom: PAGE_MARGIN,
              left: PAGE_MARGIN,
              header: HEADER_DISTANCE,
              footer: HEADER_DISTANCE,
              gutter: 0,
            },
          },
        },
        headers: {
          first: new Header({ children: [new Paragraph({})] }),
          default: new Header({
            children: [
              new Paragraph({
                alignment: AlignmentType.RIGHT,
                children: [new TextRun({ text: running, size: 20 }), new TextRun({ children: [PageNumber.CURRENT], size: 20 })],
              }),
            ],
          }),
        },
        children: body,
      },
    ],
  });
  return new Uint8Array(await Packer.toArrayBuffer(doc));
}
