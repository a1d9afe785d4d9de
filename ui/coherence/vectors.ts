// Embedding vectors as the coherence reader stores and compares them: L2-normalised, kept as
// the Base64 text of their little-endian 32-bit floats, and compared by dot product (their
// cosine similarity, both sides being normalised).

/** What a stored vector that cannot be read fails with, before the cause. */
export const VECTOR_UNREADABLE = "vecteur enregistré illisible";

// Bytes handed to String.fromCharCode at once: a long vector never becomes one oversized
// argument list.
const SLICE = 8192;

/** The vector divided by its length; a zero vector stays zero. */
export function normalizeVector(v: readonly number[]): number[] {
  let s = 0;
  for (const x of v) s += x * x;
  const n = Math.sqrt(s);
  return n > 0 ? v.map((x) => x / n) : [...v];
}

/** The normalised vector as 32-bit floats, the form every comparison works on. */
export function queryVector(v: readonly number[]): Float32Array {
  return Float32Array.from(normalizeVector(v));
}

/** Base64 (padded, no line breaks) of the normalised vector's little-endian 32-bit floats. */
export function encodeVector(v: readonly number[]): string {
  const values = normalizeVector(v);
  const bytes = new Uint8Array(values.length * 4);
  const view = new DataView(bytes.buffer);
  for (let i = 0; i < values.length; i++) view.setFloat32(i * 4, values[i], true);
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
