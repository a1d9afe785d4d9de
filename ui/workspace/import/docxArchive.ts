// A Word document is a ZIP archive. Its parts are inflated here, under bounds, before the
// DOCX-to-HTML converter sees them: the sizes the archive declares are read first, and the
// inflating itself counts what it writes, so a small file that claims little and inflates
// to gigabytes is stopped at the bound instead of filling the memory.

import { Inflate, zipSync } from "fflate";
import { formatCount } from "../../widgets/format";

const MIB = 1024 * 1024;

/** What all the parts of a Word document may inflate to together: far above any novel. */
export const DOCX_INFLATED_LIMIT = 200 * MIB;

/**
 * What one XML part (the document's text above all) may inflate to. The fixture novel's
 * text part is under 1 MB; the converter holds a part whole, several times over.
 */
export const DOCX_PART_LIMIT = 64 * MIB;

/** A Word document that the import refuses, with the French sentence that says why. */
export class DocxRefused extends Error {}

/** The start of the sentence of a file too large to import. */
export const TOO_LARGE = "fichier trop volumineux";
export const NOT_WORD = "ce fichier n'est pas un document Word (.docx)";
export const DAMAGED_WORD = "document Word endommagé";
export const EMPTY_FILE = "le fichier est vide";

/** Megabytes as the writer reads them, rounded up. */
export function megabytes(bytes: number): string {
  return `${formatCount(Math.ceil(bytes / MIB))} Mo`;
}

function tooLarge(what: string, bytes: number, limit: number): DocxRefused {
  return new DocxRefused(`${TOO_LARGE} : ${what} ${megabytes(bytes)}, au plus ${megabytes(limit)}`);
}

function damaged(cause: string): DocxRefused {
  return new DocxRefused(`${DAMAGED_WORD} : ${cause}`);
}

interface Entry {
  name: string;
  method: number;
  compressed: number;
  size: number;
  offset: number;
}

const EOCD = 0x06054b50;
const ZIP64_LOCATOR = 0x07064b50;
const ZIP64_EOCD = 0x06064b50;
const CENTRAL = 0x02014b50;
const LOCAL = 0x04034b50;
/** Pieces of compressed data given to the inflater at a time: at most about 1,000 times as much comes out. */
const SLICE = 4096;

class Reader {
  private readonly view: DataView;
  constructor(readonly bytes: Uint8Array) {
    this.view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  }
  private check(at: number, length: number): void {
    if (at < 0 || at + length > this.bytes.length) throw damaged("l'archive est tronquée");
  }
  u16(at: number): number {
    this.check(at, 2);
    return this.view.getUint16(at, true);
  }
  u32(at: number): number {
    this.check(at, 4);
    return this.view.getUint32(at, true);
  }
  u64(at: number): number {
    const low = this.u32(at);
    const high = this.u32(at + 4);
    // Beyond 2^53 bytes nothing is real: such a figure is refused by the bounds anyway.
    return high * 2 ** 32 + low;
  }
  slice(at: number, length: number): Uint8Array {
    this.check(at, length);
    return this.bytes.subarray(at, at + length);
  }
}

/** Where the central directory lies and how many entries it holds. */
function findDirectory(r: Reader): { offset: number; size: number; count: number } {
  const bytes = r.bytes;
  // The end record is 22 bytes and may be followed by a comment of up to 65,535 bytes.
  const lowest = Math.max(0, bytes.length - 22 - 0xffff);
  for (let at = bytes.length - 22; at >= lowest; at--) {
    if (bytes[at] !== 0x50 || r.u32(at) !== EOCD) continue;
    let count = r.u16(at + 10);
    let size = r.u32(at + 12);
    let offset = r.u32(at + 16);
    if ((count === 0xffff || size === 0xffffffff || offset === 0xffffffff) && at >= 20 && r.u32(at - 20) === ZIP64_LOCATOR) {
      const end = r.u64(at - 20 + 8);
      if (r.u32(end) !== ZIP64_EOCD) throw damaged("fin d'archive ZIP64 introuvable");
      count = r.u64(end + 32);
      size = r.u64(end + 40);
      offset = r.u64(end + 48);
    }
    return { offset, size, count };
  }
  // The start of an archive without its end: a Word file cut short.
  if (bytes.length >= 4 && r.u32(0) === LOCAL) throw damaged("l'archive est tronquée");
  throw new DocxRefused(NOT_WORD);
}

function readEntries(r: Reader): Entry[] {
  const { offset, size, count } = findDirectory(r);
  if (offset + size > r.bytes.length) throw damaged("l'archive est tronquée");
  const entries: Entry[] = [];
  let at = offset;
  for (let i = 0; i < count; i++) {
    if (r.u32(at) !== CENTRAL) throw damaged("répertoire de l'archive illisible");
    const flags = r.u16(at + 8);
    const method = r.u16(at + 10);
    let compressed = r.u32(at + 20);
    let size = r.u32(at + 24);
    const nameLength = r.u16(at + 28);
    const extraLength = r.u16(at + 30);
    const commentLength = r.u16(at + 32);
    let local = r.u32(at + 42);
    const name = new TextDecoder().decode(r.slice(at + 46, nameLength));
    // ZIP64: the figures that did not fit stand in the extra field, in this order.
    const extra = at + 46 + nameLength;
    for (let e = extra; e + 4 <= extra + extraLength; ) {
      const id = r.u16(e);
      const length = r.u16(e + 2);
      if (id === 0x0001) {
        let f = e + 4;
        if (size === 0xffffffff) (size = r.u64(f)), (f += 8);
        if (compressed === 0xffffffff) (compressed = r.u64(f)), (f += 8);
        if (local === 0xffffffff) local = r.u64(f);
      }
      e += 4 + length;
    }
    if (flags & 1) throw new DocxRefused("document Word chiffré : illisible sans son mot de passe");
    if (method !== 0 && method !== 8) throw damaged(`méthode de compression ${method} inconnue (${name})`);
    entries.push({ name, method, compressed, size, offset: local });
    at += 46 + nameLength + extraLength + commentLength;
  }
  return entries;
}

const isXml = (name: string) => /\.(xml|rels)$/i.test(name);

/**
 * Inflates one part, stopping as soon as it writes more than the bounds allow, whatever
 * size it declared; a part that ends at another size than it declared is damaged.
 */
function inflate(r: Reader, entry: Entry, already: number): Uint8Array {
  if (r.u32(entry.offset) !== LOCAL) throw damaged(`partie ${entry.name} introuvable`);
  const start = entry.offset + 30 + r.u16(entry.offset + 26) + r.u16(entry.offset + 28);
  const data = r.slice(start, entry.compressed);
  if (entry.method === 0) {
    if (data.length !== entry.size) throw damaged(`taille de la partie ${entry.name} incohérente`);
    return data;
  }
  const pieces: Uint8Array[] = [];
  let written = 0;
  let ended = false;
  const inflater = new Inflate((chunk, final) => {
    written += chunk.length;
    if (already + written > DOCX_INFLATED_LIMIT) throw tooLarge("le document décompressé dépasse", already + written, DOCX_INFLATED_LIMIT);
    if (isXml(entry.name) && written > DOCX_PART_LIMIT) throw tooLarge(`le texte du document dépasse`, written, DOCX_PART_LIMIT);
    pieces.push(chunk);
    if (final) ended = true;
  });
  try {
    for (let at = 0; at < data.length; at += SLICE) {
      inflater.push(data.subarray(at, Math.min(at + SLICE, data.length)), at + SLICE >= data.length);
    }
    if (data.length === 0) inflater.push(new Uint8Array(0), true);
  } catch (err) {
    if (err instanceof DocxRefused) throw err;
    throw damaged(`${entry.name} : ${err instanceof Error ? err.message : String(err)}`);
  }
  if (!ended || written !== entry.size) throw damaged(`la partie ${entry.name} est incomplète`);
  const out = new Uint8Array(written);
  let at = 0;
  for (const piece of pieces) {
    out.set(piece, at);
    at += piece.length;
  }
  return out;
}

/**
 * The parts of a Word document, inflated under the bounds and written again as an archive
 * without compression, which the converter reads without inflating anything itself.
 * Throws `DocxRefused` with a French sentence for a file that is empty, not an archive,
 * damaged, or too large.
 */
export function boundedDocx(bytes: Uint8Array): Uint8Array {
  if (bytes.length === 0) throw new DocxRefused(EMPTY_FILE);
  const r = new Reader(bytes);
  const entries = readEntries(r);
  const declared = entries.reduce((sum, e) => sum + e.size, 0);
  if (declared > DOCX_INFLATED_LIMIT) throw tooLarge("le document décompressé ferait", declared, DOCX_INFLATED_LIMIT);
  for (const e of entries) {
    if (isXml(e.name) && e.size > DOCX_PART_LIMIT) throw tooLarge("le texte du document ferait", e.size, DOCX_PART_LIMIT);
  }
  const parts: Record<string, [Uint8Array, { level: 0 }]> = {};
  let total = 0;
  for (const e of entries) {
    if (e.name.endsWith("/")) continue;
    const part = inflate(r, e, total);
    total += part.length;
    parts[e.name] = [part, { level: 0 }];
  }
  return zipSync(parts, { level: 0 });
}
