// The flat form of a node's HTML that every exporter, the Word import and the coherence
// reader work on: a list of blocks, each a kind and styled runs of text. The editor only
// writes paragraphs, headings, block quotes, rules, bold and italic; anything else that
// reaches here (a converted Word file, older content) is brought down to those.

import type { Project, TreeNode } from "../data/records";
import { BLOCKS } from "../data/text";

/** A piece of text with one style. Its text is never empty. */
export interface Run {
  text: string;
  bold: boolean;
  italic: boolean;
}

/** "h1" is a major heading inside a chapter, "h2" a minor one, "quote" one paragraph of a block quote. */
export type TextBlockKind = "p" | "h1" | "h2" | "quote";

/** A paragraph, heading or quoted paragraph with its runs (possibly none), or a scene break. */
export type Block = { kind: TextBlockKind; runs: Run[] } | { kind: "hr" };

/** One node in export order, with its depth below the top level (0 at the top). */
export interface ExportEntry {
  node: TreeNode;
  depth: number;
}

const ELEMENT_NODE = 1;
const TEXT_NODE = 3;
const LINE_FEED = "\n";

/**
 * The runs of an element's content, depth-first. Bold and italic accumulate from the
 * enclosing strong/b and em/i elements (the element's own tag sets neither). Words never
 * run together: a hard break gives a line-feed run, and so does a nested block (a list
 * item, a paragraph inside one) that starts after some text of this element.
 */
function runsOf(element: Element): Run[] {
  const runs: Run[] = [];
  let sawText = false; // some text other than white space
  const afterText = () => sawText && !runs.at(-1)!.text.endsWith(LINE_FEED);
  const walk = (parent: Node, bold: boolean, italic: boolean) => {
    for (let node = parent.firstChild; node !== null; node = node.nextSibling) {
      if (node.nodeType === TEXT_NODE) {
        const text = node.nodeValue ?? "";
        if (text === "") continue;
        runs.push({ text, bold, italic });
        sawText ||= text.trim() !== "";
      } else if (node.nodeType === ELEMENT_NODE) {
        const tag = (node as Element).tagName;
        if (tag === "BR") {
          runs.push({ text: LINE_FEED, bold, italic });
          continue;
        }
        if (BLOCKS.has(tag) && afterText()) runs.push({ text: LINE_FEED, bold, italic });
        walk(node, bold || tag === "STRONG" || tag === "B", italic || tag === "EM" || tag === "I");
      }
    }
  };
  walk(element, false, false);
  return runs;
}

/** The blocks of one element lying in a document's body. */
export function elementBlocks(element: Element): Block[] {
  switch (element.tagName.toLowerCase()) {
    case "hr":
      return [{ kind: "hr" }];
    case "h1":
      return [{ kind: "h1", runs: runsOf(element) }];
    case "h2":
    case "h3":
      return [{ kind: "h2", runs: runsOf(element) }];
    case "blockquote":
      // One quote per element inside; text lying directly in the quote is ignored.
      return Array.from(element.children, (child) => ({ kind: "quote", runs: runsOf(child) }));
    default:
      return [{ kind: "p", runs: runsOf(element) }];
  }
}

/** The blocks of a chapter's HTML, in order. Text lying directly in the body is ignored. */
export function parseBlocks(html: string): Block[] {
  // An inert document of its own: no script runs and nothing is fetched.
  const body = new DOMParser().parseFromString(html, "text/html").body;
  return Array.from(body.children).flatMap(elementBlocks);
}

/** The text with &, <, > and the double quote written as character references. */
export function escapeHtml(text: string): string {
  return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");
}

/** The runs' texts, joined with nothing between them. */
export function runsText(runs: readonly Run[]): string {
  return runs.map((r) => r.text).join("");
}

function runsHtml(runs: readonly Run[]): string {
  return runs
    .map((run) => {
      let html = escapeHtml(run.text);
      if (run.bold) html = `<strong>${html}</strong>`;
      if (run.italic) html = `<em>${html}</em>`;
      return html;
    })
    .join("");
}

/** HTML of the blocks, as the editor writes it. Blank paragraphs are dropped; empty headings and quotes stay. */
export function blocksToHtml(blocks: readonly Block[]): string {
  return blocks
    .map((block) => {
      if (block.kind === "hr") return "<hr>";
      const inner = runsHtml(block.runs);
      switch (block.kind) {
        case "h1":
          return `<h1>${inner}</h1>`;
        case "h2":
          return `<h2>${inner}</h2>`;
        case "quote":
          return `<blockquote><p>${inner}</p></blockquote>`;
        case "p":
          return inner.trim() === "" ? "" : `<p>${inner}</p>`;
      }
    })
    .join("");
}

/** Every node of the tree, parent before children, siblings in tree order. */
export function flattenTree(tree: readonly TreeNode[], depth = 0): ExportEntry[] {
  return tree.flatMap((node) => [{ node, depth }, ...flattenTree(node.children, depth + 1)]);
}

/**
 * The manuscript as plain text: its title, then each node's title in capitals and its
 * blocks, a blank line after each, one more after each node. Lines end with a line feed.
 */
export function buildText(project: Pick<Project, "title">, tree: readonly TreeNode[]): string {
  const lines = [project.title, ""];
  for (const { node } of flattenTree(tree)) {
    lines.push(node.title.toUpperCase(), "");
    for (const block of parseBlocks(node.content)) {
      if (block.kind === "hr") {
        lines.push("*", "");
        continue;
      }
      const text = runsText(block.runs).trim();
      if (text !== "") lines.push(text, "");
    }
    lines.push("");
  }
  return lines.join("\n");
}
