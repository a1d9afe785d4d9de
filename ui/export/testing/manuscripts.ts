// Manuscripts for the exporters' tests: a small one that touches every kind of block, and
// the fixture novel as its Markdown import gives it. Not part of the page bundle.
import { readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { freshNode, freshProject, type NodeKind, type Project, type TreeNode } from "../../data/records";
import { splitTextChapters } from "../../workspace/import/splitChapters";

const NOW = "2024-05-01T10:00:00.000Z";
let ids = 0;

/** A tree node with its content and children. */
export function treeNode(title: string, content = "", children: TreeNode[] = [], kind: NodeKind = "chapter"): TreeNode {
  ids++;
  const given = { projectId: "p", parentId: null, kind, title, position: ids };
  return { ...freshNode(`n${ids}`, given, NOW), content, children };
}

export function project(title: string, author: string | null = null): Project {
  return { ...freshProject("p", title, NOW), author };
}

/** The text of "Un": a paragraph with bold and italic, an empty paragraph, a rule, a two-paragraph quote, headings, bold italic. */
export const UN_HTML =
  "<p>Il <strong>dit</strong> <em>non</em>.</p><p></p><hr><blockquote><p>Citation</p><p>Deux</p></blockquote>" +
  "<h1>Sous-titre</h1><h3>Petit</h3><p><strong><em>fort</em></strong></p>";

/** "L'Été" by "Jeanne d'Arc": a part "Première partie" holding the chapters "Un" and "Deux". */
export function sampleManuscript(): { project: Project; tree: TreeNode[] } {
  return {
    project: project("L'Été", "Jeanne d'Arc"),
    tree: [treeNode("Première partie", "", [treeNode("Un", UN_HTML), treeNode("Deux", "<p>x</p>")], "part")],
  };
}

/** The files of the sample's book, in archive order. */
export const SAMPLE_EPUB_FILES = [
  "mimetype",
  "META-INF/container.xml",
  "OEBPS/content.opf",
  "OEBPS/nav.xhtml",
  "OEBPS/style.css",
  "OEBPS/cover.svg",
  "OEBPS/cover.xhtml",
  "OEBPS/ch1.xhtml",
  "OEBPS/ch2.xhtml",
  "OEBPS/ch3.xhtml",
];

const NOVEL_MD = path.join(path.dirname(fileURLToPath(import.meta.url)), "../../../tests/fixtures/novel/deux-ans-de-vacances.md");

/** "Deux ans de vacances" by Jules Verne, one chapter per section of its Markdown form. */
export function novelManuscript(): { project: Project; tree: TreeNode[] } {
  const chapters = splitTextChapters(readFileSync(NOVEL_MD, "utf8"), "deux-ans-de-vacances");
  return {
    project: project("Deux ans de vacances", "Jules Verne"),
    tree: chapters.map((c) => treeNode(c.title, c.html)),
  };
}
