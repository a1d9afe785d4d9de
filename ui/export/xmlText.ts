// Text bound for an XML file: the EPUB's documents and the parts of a Word package. XML 1.0
// forbids the C0 controls other than tab, line feed and carriage return, the non-characters
// U+FFFE and U+FFFF, and unpaired surrogates; a single one anywhere makes a reader refuse the
// whole file. An imported text can carry them (a form feed between pages, a stray control
// code), so they are dropped from everything the exporters write.

const FORBIDDEN = /[\u0000-\u0008\u000B\u000C\u000E-\u001F\uFFFE\uFFFF]|\p{Cs}/gu;

/** The text without the characters XML forbids. */
export function xmlChars(text: string): string {
  return text.replace(FORBIDDEN, "");
}

/**
 * The text ready to stand in an XML document: forbidden characters dropped, and "&", "<",
 * ">", the double quote and the apostrophe written as character references.
 */
export function escapeXml(text: string): string {
  return xmlChars(text)
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;")
    .replace(/'/g, "&apos;");
}
