// Saving a built export: inside the desktop application, the native save dialog and then
// `write_export`; in a browser, a download.

import { save } from "../shell/dialog";
import { inDesktopShell, invoke } from "../shell/ipc";

/** A kind of exported file: its extension (no dot), the save dialog's filter name, the download's type. */
export interface ExportFormat {
  extension: string;
  label: string;
  mime: string;
}

export const TEXT_FORMAT: ExportFormat = { extension: "txt", label: "Texte brut", mime: "text/plain" };
export const EPUB_FORMAT: ExportFormat = { extension: "epub", label: "Livre numérique", mime: "application/epub+zip" };
export const DOCX_FORMAT: ExportFormat = {
  extension: "docx",
  label: "Document Word",
  mime: "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
};

/** The base name of an exported file: the title's ASCII letters and digits in lower case, other runs as "-". */
export function fileSlug(title: string): string {
  const slug = title
    .normalize("NFD")
    .replace(/[^A-Za-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "")
    .toLowerCase();
  return slug || "manuscrit";
}

/** The path with the format's extension added when its file name has none. */
export function withExtension(path: string, format: ExportFormat): string {
  const name = path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
  return name.lastIndexOf(".") > 0 ? path : `${path}.${format.extension}`;
}

/** A plain text as a file's bytes: UTF-8 without a byte-order mark, lines ending with a line feed alone. */
export function textFileBytes(text: string): Uint8Array {
  return new TextEncoder().encode(text.replace(/^\uFEFF/, "").replace(/\r\n?/g, "\n"));
}

/**
 * Saves a built file as SLUG.EXTENSION. Answers true once the file is written (or the
 * download started), false when the writer cancelled the save dialog. A failure of the
 * dialog or of the write rejects with its text.
 */
export async function saveExport(slug: string, format: ExportFormat, bytes: Uint8Array): Promise<boolean> {
  const fileName = `${slug}.${format.extension}`;
  if (inDesktopShell()) {
    const chosen = await save({
      defaultPath: fileName,
      filters: [{ name: format.label, extensions: [format.extension] }],
    });
    if (chosen === null) return false;
    await invoke("write_export", { path: withExtension(chosen, format), data: Array.from(bytes) });
    return true;
  }
  const url = URL.createObjectURL(new Blob([bytes as Uint8Array<ArrayBuffer>], { type: format.mime }));
  const link = document.createElement("a");
  link.href = url;
  link.download = fileName;
  link.click();
  URL.revokeObjectURL(url);
  return true;
}
