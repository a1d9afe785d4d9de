// Plain text of a chapter's HTML, which bible entries a text names, and the small
// rules for titles, word counts and targets as the stores keep them.

import { MENTION_MIN_CHARS } from "./kinds";
import type { Entity } from "./records";

/** The text with a backslash before each character that means something in a pattern. */
export function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

// Elements that stand on lines of their own. Nested blocks (a paragraph in a list
// item) make a single boundary.
export const BLOCKS = new Set([
  "ADDRESS", "ARTICLE", "ASIDE", "BLOCKQUOTE", "DD", "DETAILS", "DIV", "DL", "DT",
  "FIELDSET", "FIGCAPTION", "FIGURE", "FOOTER", "FORM", "H1", "H2", "H3", "H4", "H5",
  "H6", "HEADER", "HR", "LI", "MAIN", "NAV", "OL", "P", "PRE", "SECTION", "SUMMARY",
  "TABLE", "TBODY", "TD", "TFOOT", "TH", "THEAD", "TR", "UL",
]);

// Their content is not text the writer wrote.
const SKIPPED = new Set(["SCRIPT", "STYLE", "TEMPLATE", "NOSCRIPT"]);

const ELEMENT_NODE = 1;
const TEXT_NODE = 3;

function isBlock(node: ChildNode | null): boolean {
  return node !== null && node.nodeType === ELEMENT_NODE && BLOCKS.has((node as Element).tagName);
}

/**
 * The plain text of an HTML fragment: its texts in document order, one line
 * break between consecutive blocks and at each hard break (`<br>`), none before
 * the first text or after the last. The fragment is parsed into a separate,
 * inert document: no script runs, nothing is fetched, no live element is touched.
 */
export function htmlToText(html: string): string {
  if (!html) return "";
  const doc = new DOMParser().parseFromString(html, "text/html");
  let out = "";
  let boundary = false; // a block began or ended since the last text

  const walk = (parent: ParentNode) => {
    for (let node = parent.firstChild; node !== null; node = node.nextSibling) {
      if (node.nodeType === TEXT_NODE) {
        const data = node.nodeValue ?? "";
        if (data === "") continue;
        // Layout white space between blocks is not text.
        if (/^\s*$/.test(data) && (isBlock(node.previousSibling) || isBlock(node.nextSibling))) {
          continue;
        }
        if (boundary && out !== "" && !out.endsWith("\n")) out += "\n";
        boundary = false;
        out += data;
      } else if (node.nodeType === ELEMENT_NODE) {
        const tag = (node as Element).tagName;
        if (SKIPPED.has(tag)) continue;
        if (tag === "BR") {
          if (out !== "") out += "\n";
          boundary = false;
          continue;
        }
        const block = BLOCKS.has(tag);
        if (block) boundary = true;
        walk(node as Element);
        if (block) boundary = true;
      }
    }
  };
  walk(doc.body);
  // A hard break at the very end (editors add one to keep an empty line) is not text.
  return out.replace(/\n+$/, "");
}

/** Letters in the sense of a name's edge: any Unicode letter. */
function namePattern(candidate: string): RegExp {
  return new RegExp(`(?<!\\p{L})${escapeRegExp(candidate)}(?!\\p{L})`, "iu");
}

function length(text: string): number {
  return [...text].length;
}

/** The texts by which an entry can be named: its whole name, then each long-enough word of it. */
export function mentionCandidates(name: string): string[] {
  const trimmed = name.trim();
  const out: string[] = [];
  if (length(trimmed) >= MENTION_MIN_CHARS) out.push(trimmed);
  for (const piece of trimmed.split(/\s+/)) {
    if (length(piece) >= MENTION_MIN_CHARS && !out.includes(piece)) out.push(piece);
  }
  return out;
}

/**
 * The ids of the entries named in `text`, in entry order. A name counts when it
 * appears, case aside (accents count), with no letter just before or after it:
 * Jean is in « JEAN », « l'Jean » and « Jean2 » but not in « Jeanne ».
 */
export function detectMentions(text: string, entities: readonly Entity[]): string[] {
  if (text.trim() === "") return [];
  const found: string[] = [];
  for (const entity of entities) {
    const candidates = mentionCandidates(entity.name);
    if (candidates.some((c) => namePattern(c).test(text))) found.push(entity.id);
  }
  return found;
}

/** Longest title an imported chapter keeps. */
export const IMPORT_TITLE_MAX = 120;

/** Cuts a title to its first `max` characters, never inside a surrogate pair. */
export function cutTitle(title: string, max = IMPORT_TITLE_MAX): string {
  const chars = Array.from(title);
  return chars.length <= max ? title : chars.slice(0, max).join("");
}

/**
 * Words of imported HTML: runs of non-white characters once every tag is replaced by
 * a space. Character references stay as they are and count as text.
 */
export function countHtmlWords(html: string): number {
  const text = html.replace(/<[^>]*>/g, " ").trim();
  return text ? text.split(/\s+/).length : 0;
}

/** A target as stored: a whole, non-negative number of words, or none. */
export function wholeTarget(words: number | null | undefined): number | null {
  if (words === null || words === undefined || !Number.isFinite(words)) return null;
  return Math.max(0, Math.round(words));
}
