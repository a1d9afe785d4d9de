// How the coherence reader cuts a chapter into passages of about 150 words, counts the words
// that decide where a passage ends, and fingerprints a chapter's plain text so that a later
// reading can tell which chapters changed since they were last cut and embedded.
//
// Lengths are JavaScript string lengths (UTF-16 units), and the fingerprint runs over the
// same units: it must give the same value in every run of the page for the same text.
import { parseBlocks, runsText } from "../blocks/blocks";

/** A passage is closed as soon as it holds at least this many words. */
export const CHUNK_TARGET_WORDS = 150;
/** A paragraph that would take a passage past this many words starts a new one. */
export const CHUNK_WORD_BOUND = CHUNK_TARGET_WORDS * 1.6;
/** A passage is closed past this many characters, and its text never holds more. */
export const CHUNK_MAX_CHARS = 1200;

/** One passage of a chapter, in its rank order, not embedded yet. */
export interface ChunkEntry {
  position: number;
  text: string;
}

const WORD = /[\p{L}\p{N}'’-]+/gu;

/** Words: maximal runs of letters, digits, apostrophes and hyphens ("c’est-à-dire" is one). */
export function countWords(text: string): number {
  let n = 0;
  WORD.lastIndex = 0;
  while (WORD.exec(text) !== null) n++;
  return n;
}

function isHighSurrogate(unit: number): boolean {
  return unit >= 0xd800 && unit <= 0xdbff;
}

/**
 * The text's first `CHUNK_MAX_CHARS` units, one fewer when the cut would leave the first half
 * of a surrogate pair alone: the embedding server refuses a whole batch over one lone
 * surrogate, and the chapter would then fail at every reading.
 */
export function cutPassage(text: string): string {
  if (text.length <= CHUNK_MAX_CHARS) return text;
  const end = isHighSurrogate(text.charCodeAt(CHUNK_MAX_CHARS - 1)) ? CHUNK_MAX_CHARS - 1 : CHUNK_MAX_CHARS;
  return text.slice(0, end);
}

/** The chapter's paragraphs and quoted paragraphs, trimmed, the empty ones left out. */
function paragraphTexts(html: string): string[] {
  const out: string[] = [];
  for (const block of parseBlocks(html)) {
    if (block.kind !== "p" && block.kind !== "quote") continue;
    const text = runsText(block.runs).trim();
    if (text !== "") out.push(text);
  }
  return out;
}

/**
 * The chapter's passages: whole paragraphs gathered until a passage holds 150 words, a
 * paragraph that would take it past 240 words or a passage already past 1,200 characters
 * starting the next one. Headings and scene breaks leave no trace. The first paragraph of a
 * passage always enters it, however long; the text past the cut is not embedded.
 */
export function chunkChapter(html: string): ChunkEntry[] {
  const chunks: ChunkEntry[] = [];
  let current: string[] = [];
  let words = 0;
  let chars = 0;
  const close = () => {
    if (current.length > 0) chunks.push({ position: chunks.length, text: cutPassage(current.join("\n\n")) });
    current = [];
    words = 0;
    chars = 0;
  };
  for (const paragraph of paragraphTexts(html)) {
    const n = countWords(paragraph);
    if (words > 0 && (words + n > CHUNK_WORD_BOUND || chars > CHUNK_MAX_CHARS)) close();
    current.push(paragraph);
    words += n;
    chars += paragraph.length;
    if (words >= CHUNK_TARGET_WORDS) close();
  }
  close();
  return chunks;
}

/**
 * FNV-1a 32 over the text's UTF-16 units, as 8 lower-case hexadecimal digits, ":" and the
 * text's length ("811c9dc5:0" for the empty text).
 */
export function changeHash(text: string): string {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    // A plain product would pass 2^53 and lose its low bits.
    h = Math.imul(h, 16777619) >>> 0;
  }
  return `${(h >>> 0).toString(16).padStart(8, "0")}:${text.length}`;
}
