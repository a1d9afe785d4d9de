// Embedding vectors as the coherence reader stores and compares them: L2-normalised, kept as
// the Base64 text of their little-endian 32-bit floats, and compared by dot product (their
// cosine similarity, both sides being normalised).

/** What a stored vector that cannot be read fails with, before the cause. */
export const VECTOR_UNREADABLE = "vecteur enregistré illisible";

// Bytes handed to String.fromCharCode at once: a long vector never becomes one oversized
// argument list.
const SLICE = 8192;

// Stored vectors are little-endian: on a little-endian machine (all the application runs on)
// the floats' own bytes are the stored bytes, and nothing is copied value by value.
const LITTLE_ENDIAN = new Uint8Array(Float32Array.of(1).buffer)[3] === 0x3f;

function lengthOf(v: ArrayLike<number>): number {
  let s = 0;
  for (let i = 0; i < v.length; i++) s += v[i] * v[i];
  return Math.sqrt(s);
}

/** The vector divided by its length; a zero vector stays zero. */
export function normalizeVector(v: readonly number[]): number[] {
  const n = lengthOf(v);
  return n > 0 ? v.map((x) => x / n) : [...v];
}

/** The normalised vector as 32-bit floats, the form every comparison works on. */
export function queryVector(v: readonly number[]): Float32Array {
  const n = lengthOf(v);
  const out = new Float32Array(v.length);
  for (let i = 0; i < v.length; i++) out[i] = n > 0 ? v[i] / n : v[i];
  return out;
}

/** Base64 (padded, no line breaks) of the normalised vector's little-endian 32-bit floats. */
export function encodeVector(v: readonly number[]): string {
  const floats = queryVector(v);
  let bytes = new Uint8Array(floats.buffer);
  if (!LITTLE_ENDIAN) {
    bytes = new Uint8Array(floats.length * 4);
    const view = new DataView(bytes.buffer);
    for (let i = 0; i < floats.length; i++) view.setFloat32(i * 4, floats[i], true);
  }
  let binary = "";
  for (let i = 0; i < bytes.length; i += SLICE) {
    binary += String.fromCharCode.apply(null, bytes.subarray(i, i + SLICE) as unknown as number[]);
  }
  return btoa(binary);
}

/** The floats of a stored vector; throws when the text is not Base64 of whole floats. */
export function decodeVector(text: string): Float32Array {
  let binary: string;
  try {
    binary = atob(text);
  } catch {
    throw new Error(`${VECTOR_UNREADABLE} : ce n'est pas du Base64`);
  }
  if (binary.length % 4 !== 0) {
    throw new Error(`${VECTOR_UNREADABLE} : ${binary.length} octets, pas un multiple de 4`);
  }
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  if (LITTLE_ENDIAN) return new Float32Array(bytes.buffer);
  const view = new DataView(bytes.buffer);
  const out = new Float32Array(bytes.length / 4);
  for (let i = 0; i < out.length; i++) out[i] = view.getFloat32(i * 4, true);
  return out;
}

/** The sum of the products over the shorter length, in double precision. */
export function dotProduct(a: ArrayLike<number>, b: ArrayLike<number>): number {
  const n = Math.min(a.length, b.length);
  let s = 0;
  for (let i = 0; i < n; i++) s += a[i] * b[i];
  return s;
}
