// Cutting a text begun elsewhere into chapters: chapter headings are recognised by simple
// patterns, and whatever comes before the first one becomes a chapter named after the file.
// The HTML produced holds only what the editor knows: paragraphs, headings, block quotes,
// rules, bold and italic.

import type { ImportedChapter } from "../../data/stores/manuscriptStore";
import { blocksToHtml, elementBlocks } from "../../blocks/blocks";

/** A heading line of a text or Markdown file: "#" to "###" and a space, or one of four words. */
export const TEXT_HEADING_PATTERN = /^\s*(?:#{1,3}\s+|(?:chapitre|chapter|partie|part)\b)/i;

/** A paragraph of a Word file that starts a chapter: one of four words and a number. */
export const DOCX_CHAPTER_PATTERN =
  /^\s*(?:chapitre|chapter|partie|part)\s+(?:\d+|[ivxlcdm]+|premier|première|first|one)\b/i;

/** A heading is shorter than this, in characters; a longer line is text. */
export const HEADING_MAX_CHARS = 90;

/** The chapter title when the file's name gives none. */
export const IMPORT_FALLBACK_TITLE = "Texte importé";

const MARKDOWN_HASHES = /^#{1,3}\s+/;

function shortEnough(text: string): boolean {
  return Array.from(text).length < HEADING_MAX_CHARS;
}

/** The file's name less its last extension, or the fallback title when that leaves nothing. */
export function defaultChapterTitle(fileName: string): string {
  const base = fileName.replace(/\.[^.]+$/, "").trim();
  return base || IMPORT_FALLBACK_TITLE;
}

function escapeText(text: string): string {
  return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
}

/**
 * Chapters of a plain text or Markdown file. Consecutive lines join into one paragraph,
 * a blank line ends it; Markdown marks other than the heading hashes stay as typed.
 */
export function splitTextChapters(text: string, defaultTitle: string): ImportedChapter[] {
  const chapters: ImportedChapter[] = [];
  let current: ImportedChapter | null = null;
  let paragraph: string[] = [];

  const flush = () => {
    const joined = paragraph.join(" ").trim();
    paragraph = [];
    if (joined !== "" && current) current.html += `<p>${escapeText(joined)}</p>`;
  };

  for (const raw of text.replace(/\r\n?/g, "\n").split("\n")) {
    const line = raw.trim();
    if (TEXT_HEADING_PATTERN.test(line) && shortEnough(line)) {
      flush();
      current = { title: line.replace(MARKDOWN_HASHES, ""), html: "" };
      chapters.push(current);
    } else if (line === "") {
      flush();
    } else {
      if (!current) {
        current = { title: defaultTitle, html: "" };
        chapters.push(current);
      }
      paragraph.push(line);
    }
  }
  flush();
  return chapters.length > 0 ? chapters : [{ title: defaultTitle, html: "" }];
}

/**
 * Chapters of a converted Word document. Headings of level 1 to 3 and paragraphs that read
 * like a chapter heading start chapters (and are not kept as text); empty paragraphs are
 * skipped; everything else is brought down to what the editor knows.
 */
export function splitDocxChapters(html: string, defaultTitle: string): ImportedChapter[] {
  const body = new DOMParser().parseFromString(html, "text/html").body;
  const chapters: ImportedChapter[] = [];
  let current: ImportedChapter | null = null;

  for (const element of Array.from(body.children)) {
    const tag = element.tagName.toLowerCase();
    const text = (element.textContent ?? "").trim();
    const heading =
      tag === "h1" || tag === "h2" || tag === "h3" || (tag === "p" && DOCX_CHAPTER_PATTERN.test(text) && shortEnough(text));
    if (heading && text !== "") {
      current = { title: text, html: "" };
      chapters.push(current);
      continue;
    }
    if (text === "" && tag !== "hr") continue;
    if (!current) {
      current = { title: defaultTitle, html: "" };
      chapters.push(current);
    }
    current.html += blocksToHtml(elementBlocks(element));
  }
  return chapters.length > 0 ? chapters : [{ title: defaultTitle, html: "" }];
}
