// Reading a file chosen by the writer into chapters: a Word document through the
// DOCX-to-HTML converter, anything else as text (plain or Markdown).

import type { ImportedChapter } from "../../data/stores/manuscriptStore";
import { failureText } from "../../data/stores/bibleStore";
import { defaultChapterTitle, splitDocxChapters, splitTextChapters } from "./splitChapters";

/** What a failed reading or conversion says, before its cause. */
export const IMPORT_FAILED = "lecture du fichier impossible : ";


// Characters of the Windows code page's bytes 0x80 to 0x9F (five of them are unassigned
// and stand for themselves). Some engines (Node among them) decode the label as Latin-1,
// which has control characters there; putting these back gives the same text everywhere.
const WINDOWS_1252_HIGH = "€\u0081‚ƒ„…†‡ˆ‰Š‹Œ\u008DŽ\u008F\u0090‘’“”•–—˜™š›œ\u009DžŸ";

/**
 * The text of a file's bytes: UTF-8 when they are valid UTF-8 (a byte-order mark is
 * dropped), else the Windows code page in which French text is commonly saved, so that
 * accented letters survive either way.
 */
export function decodeText(bytes: ArrayBuffer | Uint8Array): string {
  try {
    return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
  } catch {
    return new TextDecoder("windows-1252")
      .decode(bytes)
      .replace(/[\u0080-\u009f]/g, (c) => WINDOWS_1252_HIGH[c.charCodeAt(0) - 0x80]!);
  }
}

async function docxHtml(bytes: ArrayBuffer): Promise<string> {
  // The converter is large and only a Word import needs it: it is set up on first use, not
  // while the page starts.
  const { default: mammoth } = await import("mammoth");
  // Pictures are left out of the text: nothing of them is read or kept.
  const noPictures = mammoth.images.imgElement(() => Promise.resolve({ src: "" }));
  // The converter's browser build reads `arrayBuffer`, its Node build (the unit tests)
  // `buffer`; both take the same bytes. Its messages (unknown styles...) are not used.
  const input = { arrayBuffer: bytes, buffer: bytes } as unknown as Parameters<typeof mammoth.convertToHtml>[0];
  const result = await mammoth.convertToHtml(input, { convertImage: noPictures });
  return result.value;
}

/**
 * The chapters of a Word, text or Markdown file; never an empty list. Rejects with the
 * cause when the file cannot be read or converted (a damaged or mislabelled .docx).
 */
export async function readImportFile(file: File): Promise<ImportedChapter[]> {
  const title = defaultChapterTitle(file.name);
  let bytes: ArrayBuffer;
  let html: string | null = null;
  try {
    bytes = await file.arrayBuffer();
    if (file.name.toLowerCase().endsWith(".docx")) html = await docxHtml(bytes);
  } catch (err) {
    throw new Error(IMPORT_FAILED + failureText(err));
  }
  return html !== null ? splitDocxChapters(html, title) : splitTextChapters(decodeText(bytes), title);
}
