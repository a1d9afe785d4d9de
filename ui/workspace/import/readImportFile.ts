// Reading a file chosen by the writer into chapters: a Word document through the
// DOCX-to-HTML converter, anything else as text (plain or Markdown). What the window
// cannot hold at once is refused before it is read whole, with a sentence that says why.

import type { ImportedChapter } from "../../data/stores/manuscriptStore";
import { failureText } from "../../data/stores/bibleStore";
import { boundedDocx, DAMAGED_WORD, DocxRefused, megabytes, TOO_LARGE } from "./docxArchive";
import { defaultChapterTitle, splitDocxChapters, splitTextChapters } from "./splitChapters";

/** What a failed reading or conversion says, before its cause. */
export const IMPORT_FAILED = "lecture du fichier impossible : ";

/**
 * The most text an import brings, in bytes of a text file and in characters of the HTML
 * that a Word document converts to: a little more than ten times the fixture novel, which
 * the window still stores and edits; twice that holds it for seconds (bench/README.md).
 */
export const IMPORT_TEXT_LIMIT = 8 * 1024 * 1024;

// Characters of the Windows code page's bytes 0x80 to 0x9F (five of them are unassigned
// and stand for themselves). Some engines (Node among them) decode the label as Latin-1,
// which has control characters there; putting these back gives the same text everywhere.
const WINDOWS_1252_HIGH = "€\u0081‚ƒ„…†‡ˆ‰Š‹Œ\u008DŽ\u008F\u0090‘’“”•–—˜™š›œ\u009DžŸ";

/**
 * The valid multi-byte UTF-8 sequences of a text and the bytes that start no valid one
 * (a stray byte, a cut sequence, an overlong form, a surrogate, a code point past U+10FFFF).
 */
export function utf8Census(bytes: Uint8Array): { valid: number; invalid: number } {
  let valid = 0;
  let invalid = 0;
  const n = bytes.length;
  const cont = (k: number) => k < n && (bytes[k]! & 0xc0) === 0x80;
  for (let i = 0; i < n; ) {
    const b = bytes[i]!;
    if (b < 0x80) {
      i++;
      continue;
    }
    let length = 0;
    if (b >= 0xc2 && b <= 0xdf) length = 2;
    else if (b >= 0xe0 && b <= 0xef) length = 3;
    else if (b >= 0xf0 && b <= 0xf4) length = 4;
    let ok = length > 0;
    for (let k = 1; ok && k < length; k++) ok = cont(i + k);
    if (ok && length >= 3) {
      const second = bytes[i + 1]!;
      // No overlong forms, no surrogates, nothing past U+10FFFF.
      if (b === 0xe0 && second < 0xa0) ok = false;
      else if (b === 0xed && second > 0x9f) ok = false;
      else if (b === 0xf0 && second < 0x90) ok = false;
      else if (b === 0xf4 && second > 0x8f) ok = false;
    }
    if (ok) {
      valid++;
      i += length;
    } else {
      invalid++;
      i++;
    }
  }
  return { valid, invalid };
}

/**
 * The text of a file's bytes (a byte-order mark is dropped). UTF-8 as a rule, a stray byte
 * becoming U+FFFD, so that one bad byte does not garble every accent of the file; the
 * Windows code page in which French text is commonly saved when the bytes are not UTF-8
 * at all: no valid multi-byte sequence, or more bytes that fit none than sequences that do.
 */
export function decodeText(bytes: ArrayBuffer | Uint8Array): string {
  const view = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  const { valid, invalid } = utf8Census(view);
  if (invalid === 0 || invalid <= valid) return new TextDecoder("utf-8").decode(view);
  return new TextDecoder("windows-1252")
    .decode(view)
    .replace(/[\u0080-\u009f]/g, (c) => WINDOWS_1252_HIGH[c.charCodeAt(0) - 0x80]!);
}

async function docxHtml(bytes: Uint8Array): Promise<string> {
  // Inflated here, under bounds: the converter then only reads parts stored as they are.
  const archive = boundedDocx(bytes);
  // The converter is large and only a Word import needs it: it is set up on first use, not
  // while the page starts.
  const { default: mammoth } = await import("mammoth");
  // Pictures are left out of the text: nothing of them is read or kept.
  const noPictures = mammoth.images.imgElement(() => Promise.resolve({ src: "" }));
  // The converter's browser build reads `arrayBuffer`, its Node build (the unit tests)
  // `buffer`; both take the same bytes. Its messages (unknown styles...) are not used.
  const buffer = archive.buffer.slice(archive.byteOffset, archive.byteOffset + archive.byteLength);
  const input = { arrayBuffer: buffer, buffer: archive } as unknown as Parameters<typeof mammoth.convertToHtml>[0];
  try {
    const result = await mammoth.convertToHtml(input, { convertImage: noPictures });
    return result.value;
  } catch (err) {
    // The archive opened: what the converter stumbles on is inside the document.
    throw new DocxRefused(`${DAMAGED_WORD} : ${failureText(err)}`);
  }
}

function tooMuchText(size: number): Error {
  return new Error(
    `${IMPORT_FAILED}${TOO_LARGE} : ${megabytes(size)} de texte, au plus ${megabytes(IMPORT_TEXT_LIMIT)} — découpez-le en plusieurs fichiers`,
  );
}

/**
 * The chapters of a Word, text or Markdown file; never an empty list. Rejects with a French
 * sentence and the cause when the file cannot be read or converted (a damaged or
 * mislabelled .docx), or when it holds more text than the window can take at once.
 */
export async function readImportFile(file: File): Promise<ImportedChapter[]> {
  const title = defaultChapterTitle(file.name);
  const isDocx = file.name.toLowerCase().endsWith(".docx");
  // A text file's bytes are its text: past the bound it is not even read.
  if (!isDocx && file.size > IMPORT_TEXT_LIMIT) throw tooMuchText(file.size);
  let bytes: Uint8Array;
  let html: string | null = null;
  try {
    bytes = new Uint8Array(await file.arrayBuffer());
    if (isDocx) html = await docxHtml(bytes);
  } catch (err) {
    throw new Error(IMPORT_FAILED + failureText(err));
  }
  if (html === null) return splitTextChapters(decodeText(bytes), title);
  // The text of a Word document is known once it is converted.
  if (html.length > IMPORT_TEXT_LIMIT) throw tooMuchText(html.length);
  return splitDocxChapters(html, title);
}
