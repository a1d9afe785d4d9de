import { describe, expect, it } from "vitest";
import { decodeVector, dotProduct, encodeVector, normalizeVector, queryVector, VECTOR_UNREADABLE } from "./vectors";

/** A deterministic vector of `d` values, not normalised. */
const vector = (d: number, seed = 1) => Array.from({ length: d }, (_, i) => Math.sin(seed * (i + 1)) * 3);

describe("encodeVector and decodeVector", () => {
  it.each([
    ["3, 4 as the floats 0.6 and 0.8", [3, 4], "mpkZP83MTD8="],
    ["the zero vector as zeros", [0, 0, 0], "AAAAAAAAAAAAAAAA"],
    ["the empty vector as nothing", [], ""],
  ])("stores %s", (_name, v, text) => {
    expect(encodeVector(v)).toBe(text);
    expect(Array.from(decodeVector(text))).toEqual(Array.from(Float32Array.from(normalizeVector(v))));
  });

  it.each([64, 768, 3000])("gives back the normalised floats of %i values, little-endian", (d) => {
    const v = vector(d);
    const text = encodeVector(v);
    const bytes = Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
    expect(bytes.length).toBe(4 * d);
    expect(new DataView(bytes.buffer).getFloat32(0, true)).toBe(Math.fround(normalizeVector(v)[0]));
    expect(decodeVector(text)).toEqual(queryVector(v));
  });

  it.each([
    ["a byte count that is not a multiple of 4", btoa("abcdefg"), "7 octets, pas un multiple de 4"],
    ["text that is not Base64", "@@@@", "ce n'est pas du Base64"],
  ])("refuses %s", (_name, text, cause) => {
    expect(() => decodeVector(text)).toThrow(`${VECTOR_UNREADABLE} : ${cause}`);
  });
});

describe("normalizeVector, queryVector and dotProduct", () => {
  it("normalises to length 1 and leaves the zero vector alone", () => {
    expect(normalizeVector([3, 4])).toEqual([0.6, 0.8]);
    expect(normalizeVector([0, 0])).toEqual([0, 0]);
    const q = queryVector([3, 4]);
    expect(q).toBeInstanceOf(Float32Array);
    expect(Array.from(q)).toEqual([Math.fround(0.6), Math.fround(0.8)]);
  });

  it("gives the cosine of two stored vectors and 0 against the zero vector", () => {
    const a = decodeVector(encodeVector([1, 0]));
    const b = decodeVector(encodeVector([1, 1]));
    expect(dotProduct(a, b)).toBeCloseTo(Math.SQRT1_2, 6);
    expect(dotProduct(a, a)).toBeCloseTo(1, 6);
    expect(dotProduct(decodeVector(encodeVector([0, 0])), b)).toBe(0);
  });

  it("runs over the shorter of the two", () => {
    expect(dotProduct([1, 2, 3], [4, 5])).toBe(14);
    expect(dotProduct([], [1])).toBe(0);
  });
});
